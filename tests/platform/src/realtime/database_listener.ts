// One dedicated database connection that LISTENs for the notifications the
// realtime service acts on. A lost connection is opened again after a
// pause; `onConnected` runs after each (re)connection, before the listener
// counts as ready, so that work missed meanwhile can be caught up.

import pg, { type ClientConfig } from "pg";
import { quoteIdent } from "./sql.ts";

export interface ListenerHandlers {
  onNotification(channel: string, payload: string): void;
  onConnected(): Promise<void>;
}

const RETRY_DELAYS_MS = [500, 1000, 2000, 5000, 10000];

export class NotificationListener {
  private client: pg.Client | null = null;
  private listening = false;
  private closed = false;
  private attempts = 0;
  private retryTimer: NodeJS.Timeout | undefined;
  private waiters: Array<() => void> = [];

  constructor(
    private readonly config: ClientConfig,
    private readonly channels: string[],
    private readonly handlers: ListenerHandlers,
    private readonly log: (message: string) => void,
  ) {}

  start(): void {
    void this.connect();
  }

  /** Resolves true once notifications are heard, false if that takes longer than `timeoutMs`. */
  whenListening(timeoutMs: number): Promise<boolean> {
    if (this.listening) return Promise.resolve(true);
    if (this.closed) return Promise.resolve(false);
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((waiter) => waiter !== done);
        resolve(false);
      }, timeoutMs);
      const done = () => {
        clearTimeout(timer);
        resolve(true);
      };
      this.waiters.push(done);
    });
  }

  async close(): Promise<void> {
    this.closed = true;
    this.listening = false;
    clearTimeout(this.retryTimer);
    const client = this.client;
    this.client = null;
    await client?.end().catch(() => undefined);
  }

  private async connect(): Promise<void> {
    if (this.closed) return;
    const client = new pg.Client(this.config);
    this.client = client;
    client.on("notification", (notification) => {
      if (this.client === client) this.handlers.onNotification(notification.channel, notification.payload ?? "");
    });
    client.on("error", (error) => this.lost(client, error.message));
    client.on("end", () => this.lost(client, "the connection ended"));
    try {
      await client.connect();
      for (const channel of this.channels) await client.query(`listen ${quoteIdent(channel)}`);
      await this.handlers.onConnected();
    } catch (error) {
      this.lost(client, (error as Error).message);
      return;
    }
    if (this.client !== client) return;
    this.attempts = 0;
    this.listening = true;
    for (const waiter of this.waiters.splice(0)) waiter();
  }

  private lost(client: pg.Client, reason: string): void {
    if (this.client !== client || this.closed) return;
    this.client = null;
    this.listening = false;
    client.end().catch(() => undefined);
    const delay = RETRY_DELAYS_MS[Math.min(this.attempts++, RETRY_DELAYS_MS.length - 1)];
    this.log(`database notifications unavailable (${reason}); trying again in ${delay} ms`);
    this.retryTimer = setTimeout(() => void this.connect(), delay);
    this.retryTimer.unref();
  }
}
