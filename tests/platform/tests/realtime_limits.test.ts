// The realtime service on its own, with limits small enough to reach in a
// test, over raw sockets: the idle time-out, the channel limit per socket,
// tokens that expire while a channel is joined, protocol 1.0.0, and closing
// the service.

import assert from "node:assert/strict";
import { randomBytes, randomUUID } from "node:crypto";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { after, before, describe, test } from "node:test";
import { generateKeyPair, jwtVerify, SignJWT, type CryptoKey } from "jose";

import type { PlatformContext } from "../src/context.ts";
import { openPlatformDatabase, type PlatformDatabase } from "../src/database/database.ts";
import { createRealtime, type RealtimeService } from "../src/realtime/index.ts";
import { closed, frameInbox, opened, rawSocket } from "./realtime_support.ts";
import { testPostgres } from "./support.ts";

const IDLE_TIMEOUT_MS = 400;
const MAX_CHANNELS = 2;
const publishableKey = `sb_publishable_${randomBytes(12).toString("base64url")}`;
const secretKey = `sb_secret_${randomBytes(12).toString("base64url")}`;

let database: PlatformDatabase;
let realtime: RealtimeService;
let server: Server;
let url: string;
let signingKey: CryptoKey;

before(async () => {
  database = await openPlatformDatabase({ postgres: testPostgres() });
  await database.pool.query(`create policy "hear own channel" on realtime.messages for select to authenticated
                               using ((select realtime.topic()) = 'user:' || auth.uid()::text)`);
  const { publicKey, privateKey } = await generateKeyPair("ES256");
  signingKey = privateKey;
  const ctx: PlatformContext = {
    publicUrl: "",
    adminPool: database.pool,
    databaseConnection: database.config,
    publishableKey,
    secretKey,
    apiKeyRole: (key) => (key === publishableKey ? "anon" : key === secretKey ? "service_role" : null),
    verifyAccessToken: async (token) => (await jwtVerify(token, publicKey, { algorithms: ["ES256"] }).catch(() => null))?.payload ?? null,
    log: () => undefined,
  };
  realtime = createRealtime(ctx, { idleTimeoutMs: IDLE_TIMEOUT_MS, maxChannelsPerSocket: MAX_CHANNELS });
  server = createServer((request, response) => {
    void realtime.handle(request, response).then((handled) => handled || response.writeHead(404).end());
  });
  realtime.attach(server);
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  await realtime.ready();
});

after(async () => {
  await realtime?.close();
  await new Promise((resolve) => server?.close(resolve));
  await database?.close();
});

const socket = (vsn = "2.0.0") => rawSocket(url, { apikey: publishableKey, vsn });

describe("socket limits", () => {
  test("heartbeats keep a socket open; a silent one is closed", async () => {
    const silent = socket();
    const beating = socket();
    await Promise.all([opened(silent), opened(beating)]);
    const beatingClosed = closed(beating).then(() => "closed");
    const timer = setInterval(() => beating.send(JSON.stringify([null, "hb", "phoenix", "heartbeat", {}])), IDLE_TIMEOUT_MS / 4);
    try {
      assert.equal((await closed(silent)).reason, "heartbeat timeout");
      const outcome = await Promise.race([beatingClosed, new Promise((resolve) => setTimeout(resolve, IDLE_TIMEOUT_MS * 2, "open"))]);
      assert.equal(outcome, "open");
    } finally {
      clearInterval(timer);
      beating.close();
    }
  });

  test("a socket joins no more channels than its limit; leaving makes room", async () => {
    const client = socket();
    const frames = frameInbox(client);
    await opened(client);
    const join = (ref: string, topic: string) => client.send(JSON.stringify([ref, ref, topic, "phx_join", { config: {} }]));
    const reply = async (ref: string) => (await frames.next((f) => f[1] === ref))[4] as { status: string; response: unknown };

    join("1", "realtime:a");
    join("2", "realtime:b");
    join("3", "realtime:c");
    assert.equal((await reply("1")).status, "ok");
    assert.equal((await reply("2")).status, "ok");
    assert.deepEqual(await reply("3"), { status: "error", response: { reason: "ChannelRateLimitReached: Too many channels" } });

    client.send(JSON.stringify(["1", "4", "realtime:a", "phx_leave", {}]));
    assert.equal((await reply("4")).status, "ok");
    join("5", "realtime:c");
    assert.equal((await reply("5")).status, "ok");
    client.close();
  });

  test("protocol 1.0.0 speaks JSON objects", async () => {
    const client = socket("1.0.0");
    const replies = new Map<string, unknown>();
    const answered = new Promise<void>((resolve) =>
      client.on("message", (data) => {
        const message = JSON.parse(data.toString());
        replies.set(message.ref, message);
        if (replies.size === 2) resolve();
      }),
    );
    await opened(client);
    client.send(JSON.stringify({ topic: "phoenix", event: "heartbeat", payload: {}, ref: "1", join_ref: null }));
    client.send(JSON.stringify({ topic: "realtime:room", event: "phx_join", payload: { config: {} }, ref: "2", join_ref: "2" }));
    await answered;
    assert.deepEqual(replies.get("1"), { join_ref: null, ref: "1", topic: "phoenix", event: "phx_reply", payload: { status: "ok", response: {} } });
    assert.deepEqual(replies.get("2"), {
      join_ref: "2", ref: "2", topic: "realtime:room", event: "phx_reply", payload: { status: "ok", response: { postgres_changes: [] } },
    });
    client.close();
  });
});

describe("tokens", () => {
  test("a private channel closes when its token expires, telling the client why", async () => {
    const userId = randomUUID();
    const token = await new SignJWT({ role: "authenticated", sub: userId })
      .setProtectedHeader({ alg: "ES256" })
      .setExpirationTime(Math.floor(Date.now() / 1000) + 2)
      .sign(signingKey);
    const client = socket();
    const frames = frameInbox(client);
    await opened(client);
    const heartbeats = setInterval(() => client.send(JSON.stringify([null, "hb", "phoenix", "heartbeat", {}])), IDLE_TIMEOUT_MS / 4);
    try {
      const topic = `realtime:user:${userId}`;
      client.send(JSON.stringify(["1", "1", topic, "phx_join", { config: { private: true }, access_token: token }]));
      assert.equal(((await frames.next((f) => f[1] === "1"))[4] as { status: string }).status, "ok");

      const closing = await frames.next((f) => f[2] === topic && f[3] === "phx_close", 5000);
      assert.equal(closing[0], "1", "the close names the join it ends");
      const system = frames.items.find((f) => f[3] === "system")?.[4] as { status: string; extension: string; message: string };
      assert.equal(system.status, "error");
      assert.match(system.message, /^Token has expired \d+ seconds ago$/);
    } finally {
      clearInterval(heartbeats);
      client.close();
    }
  });
});

describe("closing", () => {
  test("closing the service closes its sockets", async () => {
    const client = socket();
    await opened(client);
    const closing = closed(client);
    await realtime.close();
    assert.equal((await closing).code, 1001);
  });
});
