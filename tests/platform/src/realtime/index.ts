// The realtime service of the platform: Phoenix channels over
// /realtime/v1/websocket (broadcast, private channels authorised by the
// policies on realtime.messages, database changes), broadcasts from the
// database, and the HTTP broadcast API. See README.md beside this file.

import type { IncomingMessage, Server, ServerResponse } from "node:http";
import type { AttachedService, PlatformContext } from "../context.ts";
import { answerRealtimeRequest } from "./broadcast_api.ts";
import { CHANGES_CHANNEL } from "./changes/capture.ts";
import { ChangeFeed } from "./changes/feed.ts";
import type { ConnectionServices } from "./connection.ts";
import { deliverStoredMessage, MESSAGES_CHANNEL } from "./database_broadcasts.ts";
import { NotificationListener } from "./database_listener.ts";
import { ChannelHub } from "./hub.ts";
import { SerialWork } from "./serial_work.ts";
import { WebSocketEndpoint } from "./websocket_endpoint.ts";

export interface RealtimeOptions {
  /** A socket that sends nothing for this long is closed (Phoenix's socket time-out: 60 s). */
  idleTimeoutMs?: number;
  /** Channels one socket may have joined at once (the platform's limit: 100). */
  maxChannelsPerSocket?: number;
  /** Largest frame a client may send. */
  maxFrameBytes?: number;
  /** How long a join waits for the database to become reachable. */
  databaseWaitMs?: number;
}

export interface RealtimeService extends AttachedService {
  /** The topics some socket has joined now (without the "realtime:" prefix). */
  joinedTopics(): { topic: string; isPrivate: boolean }[];
  /** Resolves once the service hears the database's notifications (or rejects after `timeoutMs`). */
  ready(timeoutMs?: number): Promise<void>;
  /** Closes every socket and stops listening to the database; the context's pool stays open. */
  close(): Promise<void>;
}

const DEFAULTS: Required<RealtimeOptions> = {
  idleTimeoutMs: 60_000,
  maxChannelsPerSocket: 100,
  maxFrameBytes: 4 * 1024 * 1024,
  databaseWaitMs: 5_000,
};

export function createRealtime(ctx: PlatformContext, options: RealtimeOptions = {}): RealtimeService {
  const settings = { ...DEFAULTS, ...options };
  const log = (message: string) => ctx.log("realtime", message);
  const hub = new ChannelHub();
  const changes = new ChangeFeed(ctx.adminPool, hub, log);

  // Notifications are handled in the order the database sent them.
  const notifications = new SerialWork((error) => log(`delivery failed: ${(error as Error).message}`));
  const listener = new NotificationListener(
    ctx.databaseConnection,
    [MESSAGES_CHANNEL, CHANGES_CHANNEL],
    {
      onNotification(channel, payload) {
        if (channel === MESSAGES_CHANNEL) notifications.push(() => deliverStoredMessage(ctx.adminPool, hub, payload, log));
        else if (channel === CHANGES_CHANNEL) notifications.push(() => changes.deliver(payload));
      },
      onConnected: () =>
        notifications.run(async () => {
          await changes.setUp();
          await changes.catchUp();
        }),
    },
    log,
  );
  listener.start();

  const services: ConnectionServices = {
    ctx,
    hub,
    changes,
    databaseListening: (timeoutMs) => listener.whenListening(timeoutMs),
    limits: {
      idleTimeoutMs: settings.idleTimeoutMs,
      maxChannels: settings.maxChannelsPerSocket,
      databaseWaitMs: settings.databaseWaitMs,
    },
    log,
  };
  const endpoint = new WebSocketEndpoint(services, settings.maxFrameBytes);
  let closing: Promise<void> | null = null;

  return {
    attach(server: Server) {
      endpoint.attach(server);
    },
    handle(request: IncomingMessage, response: ServerResponse) {
      return answerRealtimeRequest(ctx, hub, request, response);
    },
    joinedTopics: () => hub.joinedTopics(),
    async ready(timeoutMs = settings.databaseWaitMs) {
      if (!(await listener.whenListening(timeoutMs))) throw new Error("realtime cannot hear the database's notifications");
    },
    close() {
      closing ??= (async () => {
        await endpoint.close();
        await listener.close();
        await notifications.idle();
      })();
      return closing;
    },
  };
}
