// One client socket: its channels, heartbeats and idle time-out, and the
// channel events (join, leave, access_token, broadcast). Frames of one socket
// are handled one after another; heartbeats are answered at once.

import type { WebSocket } from "ws";
import type { PlatformContext } from "../context.ts";
import { TOPIC_PREFIX, JoinedChannel, type ChannelOutput, type ChannelSettings } from "./channel.ts";
import { authorizePrivateChannel, canJoin, PUBLIC_CHANNEL_PERMISSIONS, type ChannelPermissions } from "./channel_authorization.ts";
import type { ChangeFeed } from "./changes/feed.ts";
import { SubscriptionError, type ChangeSubscription } from "./changes/subscriptions.ts";
import type { ChannelHub } from "./hub.ts";
import { identityOf, type CallerIdentity } from "./identity.ts";
import { broadcastBody, isRecord, ProtocolError, type FrameCodec, type PhoenixMessage } from "./protocol.ts";
import { SerialWork } from "./serial_work.ts";

export interface ConnectionLimits {
  /** A socket that sends nothing (not even a heartbeat) for this long is closed. */
  idleTimeoutMs: number;
  maxChannels: number;
  /** How long a join waits for the database to be reachable. */
  databaseWaitMs: number;
}

export interface ConnectionServices {
  ctx: PlatformContext;
  hub: ChannelHub;
  changes: ChangeFeed;
  databaseListening(timeoutMs: number): Promise<boolean>;
  limits: ConnectionLimits;
  log(message: string): void;
}

/** A refusal answered to the client as the reason of an error reply. */
class Refusal extends Error {}

// WebSocket close codes.
const CLOSE_NORMAL = 1000;
const CLOSE_INVALID_DATA = 1007;
const CLOSE_INTERNAL_ERROR = 1011;

export class RealtimeConnection implements ChannelOutput {
  private readonly channels = new Map<string, JoinedChannel>();
  private readonly frames: SerialWork;
  private idleTimer: NodeJS.Timeout | undefined;

  constructor(
    private readonly socket: WebSocket,
    private readonly codec: FrameCodec,
    private readonly keyRole: "anon" | "service_role",
    private readonly services: ConnectionServices,
  ) {
    this.frames = new SerialWork((error) => services.log(`socket frame failed: ${(error as Error).message}`));
    socket.on("message", (data, isBinary) => this.onFrame(asBuffer(data), isBinary));
    socket.on("close", () => this.onClosed());
    socket.on("error", (error) => services.log(`socket error: ${error.message}`));
    this.resetIdleTimer();
  }

  send(message: PhoenixMessage): void {
    if (this.socket.readyState === this.socket.OPEN) this.socket.send(this.codec.encode(message));
  }

  sendBinaryBroadcast(topic: string, event: string, bytes: Uint8Array): void {
    const frame = this.codec.encodeBinaryBroadcast(topic, event, bytes);
    if (!frame) {
      this.services.log(`a binary broadcast on ${topic} cannot be sent with protocol ${this.codec.version}`);
      return;
    }
    if (this.socket.readyState === this.socket.OPEN) this.socket.send(frame);
  }

  close(code: number, reason: string): void {
    // A close reason holds at most 123 bytes.
    let text = reason;
    while (Buffer.byteLength(text) > 123) text = text.slice(0, -1);
    this.socket.close(code, text);
  }

  private onFrame(data: Buffer, isBinary: boolean): void {
    this.resetIdleTimer();
    let message: PhoenixMessage;
    try {
      message = this.codec.decode(data, isBinary);
    } catch (error) {
      // Whatever a frame holds, only its own socket pays for it.
      const unreadable = error instanceof ProtocolError;
      this.services.log(`closing a socket whose frame could not be read: ${(error as Error).message}`);
      this.close(unreadable ? CLOSE_INVALID_DATA : CLOSE_INTERNAL_ERROR, unreadable ? (error as Error).message : "internal error");
      return;
    }
    if (message.topic === "phoenix") {
      this.onSocketEvent(message);
      return;
    }
    this.frames.push(() => this.onChannelEvent(message));
  }

  private onSocketEvent(message: PhoenixMessage): void {
    if (message.event === "heartbeat") this.reply(message, "ok", {});
    else this.reply(message, "error", { reason: `unknown event "${message.event}"` });
  }

  private async onChannelEvent(message: PhoenixMessage): Promise<void> {
    try {
      switch (message.event) {
        case "phx_join":
          return await this.join(message);
        case "phx_leave":
          return this.leave(message);
        case "access_token":
          return await this.updateAccessToken(message);
        case "broadcast":
          return this.relayBroadcast(message);
        case "presence":
          throw new Refusal("presence is not supported by this server");
        default:
          throw new Refusal(`unknown event "${message.event}"`);
      }
    } catch (error) {
      if (!(error instanceof Refusal)) {
        this.services.log(`${message.event} on ${message.topic} failed: ${(error as Error).message}`);
      }
      const reason = error instanceof Refusal ? error.message : `${message.event} failed on the server`;
      this.reply(message, "error", { reason });
    }
  }

  private async join(message: PhoenixMessage): Promise<void> {
    const { topic } = message;
    if (!topic.startsWith(TOPIC_PREFIX)) throw new Refusal("unmatched topic");
    const subTopic = topic.slice(TOPIC_PREFIX.length);
    if (subTopic === "") throw new Refusal("TopicNameRequired: You must provide a topic name");
    const previous = this.channels.get(topic);
    if (previous) this.drop(previous); // a join of a joined topic starts it afresh
    if (this.channels.size >= this.services.limits.maxChannels) {
      throw new Refusal("ChannelRateLimitReached: Too many channels");
    }

    const payload = isRecord(message.payload) ? message.payload : {};
    const config = isRecord(payload.config) ? payload.config : {};
    const settings = channelSettings(topic, message, config);
    const wantsChanges = Array.isArray(config.postgres_changes) && config.postgres_changes.length > 0;
    const identity = await this.identify(payload.access_token);
    await this.awaitDatabase(settings.isPrivate || wantsChanges);
    const permissions = await this.permissionsFor(subTopic, settings.isPrivate, identity);
    const subscriptions = await this.subscribe(config.postgres_changes);
    if (this.socket.readyState !== this.socket.OPEN) return; // closed while the join was checked

    const channel = new JoinedChannel(this, settings, identity, permissions, subscriptions);
    this.channels.set(topic, channel);
    this.services.hub.add(channel);
    channel.reply(message.ref, "ok", { postgres_changes: subscriptions.map((subscription) => subscription.reply) });
    if (subscriptions.length > 0) channel.sendSystem("ok", "postgres_changes", "Subscribed to PostgreSQL");
    this.watchExpiry(channel);
  }

  private leave(message: PhoenixMessage): void {
    const channel = this.channels.get(message.topic);
    if (channel) this.drop(channel);
    this.reply(message, "ok", {});
  }

  private async updateAccessToken(message: PhoenixMessage): Promise<void> {
    const channel = this.joined(message);
    const token = isRecord(message.payload) ? message.payload.access_token : undefined;
    try {
      const identity = await this.identify(token);
      const permissions = await this.permissionsFor(channel.subTopic, channel.isPrivate, identity);
      channel.identity = identity;
      channel.permissions = permissions;
      this.watchExpiry(channel);
      this.reply(message, "ok", {});
    } catch (error) {
      if (!(error instanceof Refusal)) this.services.log(`access token check on ${channel.topic} failed: ${(error as Error).message}`);
      const reason = error instanceof Refusal ? error.message : "the access token could not be checked";
      this.shut(channel, reason);
    }
  }

  private relayBroadcast(message: PhoenixMessage): void {
    const channel = this.joined(message);
    const payload = isRecord(message.payload) ? message.payload : {};
    if (typeof payload.event !== "string") throw new Refusal("a broadcast needs an event name");
    if (channel.isPrivate && !channel.permissions.write.broadcast) {
      this.services.log(`refused a broadcast on private ${channel.subTopic}: the caller may not write to it`);
      if (channel.settings.broadcastAck) {
        throw new Refusal(`Unauthorized: You do not have permissions to write to this Channel topic: ${channel.subTopic}`);
      }
      return;
    }
    this.services.hub.broadcast(
      { topic: channel.subTopic, event: payload.event, isPrivate: channel.isPrivate, body: broadcastBody(payload.payload) },
      channel,
    );
    if (channel.settings.broadcastAck) channel.reply(message.ref, "ok", {});
  }

  private async identify(accessToken: unknown): Promise<CallerIdentity> {
    const result = await identityOf(this.services.ctx, accessToken, this.keyRole);
    if (!result.ok) throw new Refusal(result.reason);
    return result.identity;
  }

  private async awaitDatabase(needed: boolean): Promise<void> {
    const listening = await this.services.databaseListening(this.services.limits.databaseWaitMs);
    // Public broadcast channels work without the database; the rest does not.
    if (!listening && needed) throw new Refusal("DatabaseConnectionIssue: the database cannot be reached");
  }

  private async permissionsFor(subTopic: string, isPrivate: boolean, identity: CallerIdentity): Promise<ChannelPermissions> {
    if (!isPrivate) return PUBLIC_CHANNEL_PERMISSIONS;
    const permissions = await authorizePrivateChannel(this.services.ctx.adminPool, subTopic, identity);
    if (!canJoin(permissions)) {
      throw new Refusal(`Unauthorized: You do not have permissions to read from this Channel topic: ${subTopic}`);
    }
    return permissions;
  }

  private async subscribe(entries: unknown): Promise<ChangeSubscription[]> {
    try {
      return await this.services.changes.subscribe(entries);
    } catch (error) {
      if (error instanceof SubscriptionError) throw new Refusal(error.message);
      throw error;
    }
  }

  private watchExpiry(channel: JoinedChannel): void {
    channel.watchExpiry(() =>
      this.frames.push(async () => {
        const current = this.channels.get(channel.topic) === channel;
        const expiresAtMs = channel.identity.expiresAtMs;
        if (current && expiresAtMs !== null && Date.now() >= expiresAtMs) {
          this.shut(channel, `Token has expired ${Math.floor((Date.now() - expiresAtMs) / 1000)} seconds ago`);
        }
      }),
    );
  }

  private joined(message: PhoenixMessage): JoinedChannel {
    const channel = this.channels.get(message.topic);
    if (!channel) throw new Refusal("unmatched topic");
    return channel;
  }

  /** Closes a channel from the server's side, telling the client why. */
  private shut(channel: JoinedChannel, reason: string): void {
    channel.sendSystem("error", "system", reason);
    channel.sendClose();
    this.drop(channel);
  }

  private drop(channel: JoinedChannel): void {
    channel.stopWatchingExpiry();
    this.services.hub.remove(channel);
    if (this.channels.get(channel.topic) === channel) this.channels.delete(channel.topic);
  }

  private reply(message: PhoenixMessage, status: "ok" | "error", response: Record<string, unknown>): void {
    this.send({ joinRef: message.joinRef, ref: message.ref, topic: message.topic, event: "phx_reply", payload: { status, response } });
  }

  private resetIdleTimer(): void {
    clearTimeout(this.idleTimer);
    this.idleTimer = setTimeout(() => {
      this.services.log("closing a socket that sent no heartbeat in time");
      this.close(CLOSE_NORMAL, "heartbeat timeout");
    }, this.services.limits.idleTimeoutMs);
    this.idleTimer.unref();
  }

  private onClosed(): void {
    clearTimeout(this.idleTimer);
    for (const channel of [...this.channels.values()]) this.drop(channel);
  }
}

function channelSettings(topic: string, message: PhoenixMessage, config: Record<string, unknown>): ChannelSettings {
  const broadcast = isRecord(config.broadcast) ? config.broadcast : {};
  return {
    topic,
    joinRef: message.joinRef ?? message.ref,
    isPrivate: config.private === true,
    broadcastSelf: broadcast.self === true,
    broadcastAck: broadcast.ack === true,
  };
}

function asBuffer(data: Buffer | ArrayBuffer | Buffer[]): Buffer {
  if (Buffer.isBuffer(data)) return data;
  if (Array.isArray(data)) return Buffer.concat(data);
  return Buffer.from(data);
}
