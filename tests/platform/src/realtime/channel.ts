// One joined channel of one socket, and what is sent to it. A private and a
// public channel of the same name are different channels: a message sent to
// one never reaches the other.

import type { ChannelPermissions } from "./channel_authorization.ts";
import type { ChangeSubscription } from "./changes/subscriptions.ts";
import type { CallerIdentity } from "./identity.ts";
import type { BroadcastBody, PhoenixMessage } from "./protocol.ts";

export const TOPIC_PREFIX = "realtime:";

/** How a channel reaches its socket. */
export interface ChannelOutput {
  send(message: PhoenixMessage): void;
  sendBinaryBroadcast(topic: string, event: string, bytes: Uint8Array): void;
}

export interface ChannelSettings {
  topic: string;
  joinRef: string | null;
  isPrivate: boolean;
  /** Whether the sender's own broadcasts come back to it. */
  broadcastSelf: boolean;
  /** Whether the sender's broadcasts are acknowledged. */
  broadcastAck: boolean;
}

export class JoinedChannel {
  readonly subTopic: string;
  private expiryTimer: NodeJS.Timeout | undefined;

  constructor(
    private readonly output: ChannelOutput,
    readonly settings: ChannelSettings,
    public identity: CallerIdentity,
    public permissions: ChannelPermissions,
    readonly changeSubscriptions: ChangeSubscription[],
  ) {
    this.subTopic = settings.topic.slice(TOPIC_PREFIX.length);
  }

  get topic(): string {
    return this.settings.topic;
  }

  get isPrivate(): boolean {
    return this.settings.isPrivate;
  }

  /** The name under which channels hear each other. */
  get audience(): string {
    return audienceOf(this.subTopic, this.isPrivate);
  }

  deliverBroadcast(event: string, body: BroadcastBody): void {
    if (body.kind === "binary") {
      this.output.sendBinaryBroadcast(this.topic, event, body.bytes);
      return;
    }
    this.push("broadcast", { type: "broadcast", event, payload: body.value });
  }

  deliverChange(ids: number[], data: Record<string, unknown>): void {
    this.push("postgres_changes", { ids, data });
  }

  sendSystem(status: "ok" | "error", extension: string, message: string): void {
    this.push("system", { status, extension, channel: this.subTopic, message });
  }

  sendClose(): void {
    this.push("phx_close", {});
  }

  reply(ref: string | null, status: "ok" | "error", response: Record<string, unknown>): void {
    this.output.send({ joinRef: this.settings.joinRef, ref, topic: this.topic, event: "phx_reply", payload: { status, response } });
  }

  /** Calls `onExpired` when the identity's token runs out. */
  watchExpiry(onExpired: () => void): void {
    this.stopWatchingExpiry();
    const expiresAtMs = this.identity.expiresAtMs;
    if (expiresAtMs === null) return;
    // setTimeout holds at most about 24.8 days; a longer wait is re-armed.
    const delay = Math.min(Math.max(expiresAtMs - Date.now(), 0), 2 ** 31 - 1);
    this.expiryTimer = setTimeout(() => {
      if (Date.now() >= expiresAtMs) onExpired();
      else this.watchExpiry(onExpired);
    }, delay);
    this.expiryTimer.unref();
  }

  stopWatchingExpiry(): void {
    clearTimeout(this.expiryTimer);
    this.expiryTimer = undefined;
  }

  private push(event: string, payload: Record<string, unknown>): void {
    this.output.send({ joinRef: this.settings.joinRef, ref: null, topic: this.topic, event, payload });
  }
}

export function audienceOf(subTopic: string, isPrivate: boolean): string {
  return `${isPrivate ? "private" : "public"}:${subTopic}`;
}
