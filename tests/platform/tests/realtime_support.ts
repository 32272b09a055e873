// What the realtime tests share: waiting for what channels and sockets
// receive, supabase-js clients whose web socket trusts the platform's
// certificate authority, and raw sockets for what supabase-js never sends.

import { createClient, type RealtimeChannel, type SupabaseClient } from "@supabase/supabase-js";
import WebSocket from "ws";

import { caFetch } from "./support.ts";

/** Everything a callback receives, with a way to wait for what is still to come. */
export class Inbox<T> {
  readonly items: T[] = [];
  private waiters: Array<() => void> = [];

  readonly take = (item: T): void => {
    this.items.push(item);
    for (const waiter of this.waiters.splice(0)) waiter();
  };

  /** Resolves with the first item `match` accepts, waiting up to `timeoutMs`. */
  async next(match: (item: T) => boolean = () => true, timeoutMs = 5000): Promise<T> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const found = this.items.find(match);
      if (found !== undefined) return found;
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`nothing matching arrived within ${timeoutMs} ms; got ${JSON.stringify(this.items).slice(0, 500)}`);
      await new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, left);
        this.waiters.push(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
  }
}

/** Subscribes and resolves with the first status the channel reports. */
export function subscribed(channel: RealtimeChannel): Promise<{ status: string; error?: Error }> {
  return new Promise((resolve) => {
    channel.subscribe((status, error) => resolve({ status, error }));
  });
}

/** Subscribes and records every status the channel reports. */
export function statusesOf(channel: RealtimeChannel): Inbox<string> {
  const statuses = new Inbox<string>();
  channel.subscribe((status) => statuses.take(status));
  return statuses;
}

/** The broadcasts a channel hears (register before subscribing). */
export interface Broadcast {
  event: string;
  payload: Record<string, unknown>;
}

export function broadcastsOf(channel: RealtimeChannel, event = "*"): Inbox<Broadcast> {
  const inbox = new Inbox<Broadcast>();
  channel.on("broadcast", { event }, (message) => inbox.take(message as unknown as Broadcast));
  return inbox;
}

/** A web socket class for realtime-js that trusts `caPem` (Node 20 has no WebSocket of its own). */
export function trustingWebSocket(caPem?: string) {
  return class TrustingWebSocket extends WebSocket {
    constructor(address: string | URL, protocols?: string | string[]) {
      super(address, protocols, caPem ? { ca: caPem } : {});
    }
  };
}

/** A supabase-js client as the application makes it: sessions in memory, realtime over the trusted socket. */
export function realtimeClient(url: string, key: string, caPem?: string): SupabaseClient {
  return createClient(url, key, {
    global: caPem ? { fetch: caFetch(caPem) } : {},
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: trustingWebSocket(caPem) as never },
  });
}

/** A client whose realtime presents `token()` as its access token (as with a third-party auth provider). */
export function tokenClient(
  url: string,
  key: string,
  token: () => string,
  options: { caPem?: string; heartbeatIntervalMs?: number } = {},
): SupabaseClient {
  return createClient(url, key, {
    accessToken: async () => token(),
    global: options.caPem ? { fetch: caFetch(options.caPem) } : {},
    realtime: { transport: trustingWebSocket(options.caPem) as never, heartbeatIntervalMs: options.heartbeatIntervalMs },
  });
}

/** A raw socket to the realtime endpoint of `url` (query: apikey and vsn). */
export function rawSocket(url: string, query: Record<string, string>, caPem?: string): WebSocket {
  const address = `${url.replace(/^http/, "ws")}/realtime/v1/websocket?${new URLSearchParams(query)}`;
  const socket = new WebSocket(address, caPem ? { ca: caPem } : {});
  socket.on("error", () => undefined); // refusals are what some tests expect
  return socket;
}

/** The frames a raw socket receives, decoded from protocol 2.0.0 JSON arrays. */
export function frameInbox(socket: WebSocket): Inbox<unknown[]> {
  const inbox = new Inbox<unknown[]>();
  socket.on("message", (data, isBinary) => {
    if (!isBinary) inbox.take(JSON.parse(data.toString()));
  });
  return inbox;
}

export function opened(socket: WebSocket): Promise<void> {
  return new Promise((resolve, reject) => {
    socket.once("open", () => resolve());
    socket.once("unexpected-response", (_request, response) => reject(new Error(`refused with ${response.statusCode}`)));
  });
}

export function closed(socket: WebSocket): Promise<{ code: number; reason: string }> {
  return new Promise((resolve) => socket.once("close", (code, reason) => resolve({ code, reason: reason.toString() })));
}

/** Disconnects clients; realtime-js leaves its own 10 s disconnect timer behind, which delays the process's exit only. */
export async function disconnectAll(clients: SupabaseClient[]): Promise<void> {
  await Promise.all(clients.map((client) => client.removeAllChannels()));
}
