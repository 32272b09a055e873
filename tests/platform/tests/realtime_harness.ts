// A realtime service on a throw-away database of the test PostgreSQL
// (CORVANE_TEST_POSTGRES; scripts/with_test_postgres.sh starts one), behind
// a loopback HTTP server, with ES256 user tokens signed here, and supabase-js
// clients that talk to it as the application does.

import { randomBytes, randomUUID } from "node:crypto";
import { readFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { createClient, type RealtimeChannel, type SupabaseClient } from "@supabase/supabase-js";
import { generateKeyPair, jwtVerify, SignJWT } from "jose";
import pg, { type ClientConfig } from "pg";
import WebSocket from "ws";
import type { PlatformContext } from "../src/context.ts";
import { createRealtime, type RealtimeOptions, type RealtimeService } from "../src/realtime/index.ts";

const SUPABASE_DATABASE = readFileSync(new URL("../../doubles/supabase_database.sql", import.meta.url), "utf8");
const ISSUER = "http://127.0.0.1/auth/v1";

export interface Harness {
  url: string;
  publishableKey: string;
  secretKey: string;
  realtime: RealtimeService;
  /** Superuser connections to the test database. */
  db: pg.Pool;
  /** Lines the service logged. */
  logs: string[];
  /** A signed access token of an authenticated user. */
  tokenFor(userId: string, expiresInSeconds?: number): Promise<string>;
  /**
   * A supabase-js client whose realtime uses `token()` (the publishable key
   * when it gives null), with the token already handed to realtime, as the
   * platform's guide asks before private channels are joined.
   */
  client(token?: () => string | null): Promise<SupabaseClient>;
  /** A raw socket to the endpoint (query defaults to a valid key and protocol 2.0.0). */
  rawSocket(query?: Record<string, string>): WebSocket;
  close(): Promise<void>;
}

export async function startHarness(fixtureSql = "", options: RealtimeOptions = {}): Promise<Harness> {
  const database = await createDatabase(fixtureSql);
  const { publicKey, privateKey } = await generateKeyPair("ES256");
  const kid = randomUUID();
  const publishableKey = `sb_publishable_${randomBytes(12).toString("base64url")}`;
  const secretKey = `sb_secret_${randomBytes(12).toString("base64url")}`;
  const logs: string[] = [];
  const db = new pg.Pool({ ...database.config, max: 4 });

  const ctx: PlatformContext = {
    publicUrl: "",
    adminPool: db,
    databaseConnection: database.config,
    publishableKey,
    secretKey,
    apiKeyRole: (key) => (key === publishableKey ? "anon" : key === secretKey ? "service_role" : null),
    async verifyAccessToken(token) {
      try {
        return (await jwtVerify(token, publicKey, { algorithms: ["ES256"], issuer: ISSUER })).payload;
      } catch {
        return null;
      }
    },
    log: (service, message) => {
      logs.push(`${service}: ${message}`);
      if (process.env.CORVANE_PLATFORM_DEBUG) console.error(`[${service}] ${message}`);
    },
  };

  const realtime = createRealtime(ctx, options);
  const server = createServer((request, response) => {
    realtime.handle(request, response).then((handled) => {
      if (!handled) response.writeHead(404).end();
    });
  });
  realtime.attach(server);
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  ctx.publicUrl = url;
  await realtime.ready();

  const clients: SupabaseClient[] = [];
  const sockets: WebSocket[] = [];
  return {
    url,
    publishableKey,
    secretKey,
    realtime,
    db,
    logs,
    tokenFor(userId, expiresInSeconds = 3600) {
      return new SignJWT({ role: "authenticated", aud: "authenticated", session_id: randomUUID(), aal: "aal1" })
        .setProtectedHeader({ alg: "ES256", kid })
        .setSubject(userId)
        .setIssuer(ISSUER)
        .setIssuedAt()
        .setExpirationTime(Math.floor(Date.now() / 1000) + expiresInSeconds)
        .sign(privateKey);
    },
    async client(token = () => null) {
      const client = createClient(url, publishableKey, {
        accessToken: async () => token() ?? publishableKey,
        realtime: { transport: WebSocket as never },
      });
      clients.push(client);
      await client.realtime.setAuth();
      return client;
    },
    rawSocket(query = {}) {
      const params = new URLSearchParams({ apikey: publishableKey, vsn: "2.0.0", ...query });
      const socket = new WebSocket(`${url.replace("http", "ws")}/realtime/v1/websocket?${params}`);
      socket.on("error", () => undefined); // refusals are what some tests expect
      sockets.push(socket);
      return socket;
    },
    async close() {
      await Promise.all(clients.map((client) => client.removeAllChannels()));
      for (const socket of sockets) socket.terminate();
      await realtime.close();
      await new Promise<void>((resolve) => server.close(() => resolve()));
      await db.end();
      await database.drop();
    },
  };
}

/** Subscribes and resolves with the first status the channel reports. */
export function subscribed(channel: RealtimeChannel): Promise<{ status: string; error?: Error }> {
  return new Promise((resolve) => {
    channel.subscribe((status, error) => resolve({ status, error }));
  });
}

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
      if (left <= 0) throw new Error(`nothing matching arrived within ${timeoutMs} ms; got ${JSON.stringify(this.items)}`);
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

async function createDatabase(fixtureSql: string): Promise<{ config: ClientConfig; drop(): Promise<void> }> {
  const base = testPostgres();
  const name = `corvane_realtime_${randomBytes(6).toString("hex")}`;
  const admin = new pg.Client({ ...base, database: "postgres" });
  await admin.connect();
  try {
    await admin.query(`create database ${name}`);
  } finally {
    await admin.end();
  }
  const config = { ...base, database: name };
  const drop = async () => {
    const client = new pg.Client({ ...base, database: "postgres" });
    await client.connect();
    try {
      await client.query(`drop database if exists ${name} with (force)`);
    } finally {
      await client.end();
    }
  };
  const setup = new pg.Client(config);
  try {
    await setup.connect();
    await setup.query(SUPABASE_DATABASE);
    if (fixtureSql) await setup.query(fixtureSql);
  } catch (error) {
    await setup.end().catch(() => undefined);
    await drop();
    throw error;
  }
  await setup.end();
  return { config, drop };
}

// CORVANE_TEST_POSTGRES is a libpq keyword string such as
// "host=/tmp/corvane-pg.X port=5432 user=postgres dbname=postgres".
function testPostgres(): ClientConfig {
  const conninfo = process.env.CORVANE_TEST_POSTGRES;
  if (!conninfo) {
    throw new Error("CORVANE_TEST_POSTGRES is not set; run the tests through scripts/with_test_postgres.sh");
  }
  const config: ClientConfig = {};
  for (const pair of conninfo.trim().split(/\s+/)) {
    const [key, value] = pair.split("=", 2);
    if (key === "host") config.host = value;
    else if (key === "port") config.port = Number(value);
    else if (key === "user") config.user = value;
    else if (key === "password") config.password = value;
  }
  return config;
}
