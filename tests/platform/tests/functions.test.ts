// The functions gateway with small functions written here, run in real Deno
// as deployed bundles are.

import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import type { Platform } from "../src/platform.ts";
import { caFetch, platformClient, startTestPlatform } from "./support.ts";

// Answers by the last part of its path; /stream holds its second event until /release is called.
const PROBE = `
import postgres from "npm:postgres@3.4.7";

let release;
const released = new Promise((resolve) => (release = resolve));
const names = ["SUPABASE_URL", "SUPABASE_DB_URL", "SUPABASE_PUBLISHABLE_KEYS", "SUPABASE_SECRET_KEYS",
  "SUPABASE_ANON_KEY", "SUPABASE_SERVICE_ROLE_KEY", "SUPABASE_JWKS", "CORVANE_EXTRA", "HOME_SECRET"];

Deno.serve(async (request) => {
  const url = new URL(request.url);
  const action = url.pathname.split("/").pop();
  if (action === "env") {
    const env = Object.fromEntries(names.map((name) => [name, Deno.env.get(name) ?? null]));
    const headers = Object.fromEntries(request.headers);
    return Response.json({ url: request.url, method: request.method, env, headers, pid: Deno.pid });
  }
  if (action === "echo") {
    return new Response(await request.text(), { status: 201, headers: { "x-probe": "yes", "content-type": "text/plain" } });
  }
  if (action === "stream") {
    const encoder = new TextEncoder();
    const body = new ReadableStream({
      async start(controller) {
        controller.enqueue(encoder.encode("data: one\\n\\n"));
        await released;
        controller.enqueue(encoder.encode("data: two\\n\\n"));
        controller.close();
      },
    });
    return new Response(body, { headers: { "content-type": "text/event-stream" } });
  }
  if (action === "release") {
    release();
    return new Response(null, { status: 204 });
  }
  if (action === "database") {
    const sql = postgres(Deno.env.get("SUPABASE_DB_URL"), { max: 1 });
    try {
      const [row] = await sql\`select current_database() as name, count(*)::int as users from auth.users\`;
      return Response.json(row);
    } finally {
      await sql.end();
    }
  }
  if (action === "auth") {
    const keys = JSON.parse(Deno.env.get("SUPABASE_PUBLISHABLE_KEYS"));
    const answer = await fetch(Deno.env.get("SUPABASE_URL") + "/auth/v1/settings", { headers: { apikey: keys.default } });
    return Response.json({ status: answer.status, settings: await answer.json() });
  }
  if (action === "crash") Deno.exit(3);
  if (action === "write") {
    try {
      Deno.writeTextFileSync("/tmp/corvane-function-write-test", "x");
      return Response.json({ wrote: true });
    } catch (error) {
      return Response.json({ wrote: false, error: error.name });
    }
  }
  return new Response(null, { status: request.method === "OPTIONS" ? 204 : 404 });
});
`;

const BROKEN = `throw new Error("this function cannot load");\n`;

let platform: Platform;
let fetchPlatform: typeof fetch;
let functionsDir: string;

function call(pathAndQuery: string, init: RequestInit = {}) {
  return fetchPlatform(`${platform.url}/functions/v1/${pathAndQuery}`, init);
}

before(async () => {
  functionsDir = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-functions-test-"));
  for (const [name, source] of [["probe", PROBE], ["broken", BROKEN]]) {
    fs.mkdirSync(path.join(functionsDir, name));
    fs.writeFileSync(path.join(functionsDir, name, "index.js"), source);
  }
  platform = await startTestPlatform({ functionsDir, functionEnv: { CORVANE_EXTRA: "extra-value" } });
  fetchPlatform = caFetch(platform.caPem);
});
after(async () => {
  await platform?.close();
  fs.rmSync(functionsDir, { recursive: true, force: true });
});

test("a function sees the platform's environment, its own path and the caller's headers", async () => {
  const response = await call("probe/sub/env?x=1", { headers: { authorization: "Bearer caller-token", "x-client-info": "test" } });
  assert.equal(response.status, 200);
  const seen = await response.json();
  assert.equal(new URL(seen.url).pathname, "/probe/sub/env");
  assert.equal(new URL(seen.url).search, "?x=1");
  assert.equal(seen.headers.authorization, "Bearer caller-token");
  assert.equal(seen.headers["x-client-info"], "test");
  assert.equal(seen.headers["x-forwarded-proto"], "https");
  const env = seen.env;
  assert.match(env.SUPABASE_URL, /^http:\/\/127\.0\.0\.1:\d+$/);
  assert.notEqual(env.SUPABASE_URL, platform.url);
  assert.deepEqual(JSON.parse(env.SUPABASE_PUBLISHABLE_KEYS), { default: platform.publishableKey });
  assert.deepEqual(JSON.parse(env.SUPABASE_SECRET_KEYS), { default: platform.secretKey });
  assert.equal(env.SUPABASE_ANON_KEY, platform.publishableKey);
  assert.equal(env.SUPABASE_SERVICE_ROLE_KEY, platform.secretKey);
  assert.equal(env.SUPABASE_DB_URL, platform.databaseUrl);
  assert.match(env.SUPABASE_DB_URL, /^postgresql:\/\/postgres:[^@]+@127\.0\.0\.1:\d+\//);
  assert.equal(JSON.parse(env.SUPABASE_JWKS).keys[0].alg, "ES256");
  assert.equal(env.CORVANE_EXTRA, "extra-value");
});

test("a function reaches the database with SUPABASE_DB_URL (postgres.js) and the services at SUPABASE_URL", async () => {
  const database = await (await call("probe/database")).json();
  assert.equal(database.name, platform.databaseName);
  const auth = await (await call("probe/auth")).json();
  assert.equal(auth.status, 200);
  assert.equal(auth.settings.disable_signup, true);
});

test("the database port refuses a wrong password", async () => {
  const url = new URL(platform.databaseUrl);
  url.password = "wrong";
  const { default: postgres } = await import("postgres");
  const sql = postgres(url.href, { max: 1, connect_timeout: 5 });
  await assert.rejects(sql`select 1`, (error: { code?: string }) => error.code === "28P01");
  await sql.end();
});

test("status, headers and bodies pass unchanged; supabase-js invokes a function", async () => {
  const echoed = await call("probe/echo", { method: "PUT", body: "hello body" });
  assert.equal(echoed.status, 201);
  assert.equal(echoed.headers.get("x-probe"), "yes");
  assert.equal(await echoed.text(), "hello body");

  const preflight = await call("probe/anything", { method: "OPTIONS", headers: { origin: "corvane://localhost", "access-control-request-method": "POST" } });
  assert.equal(preflight.status, 204);
  assert.equal(preflight.headers.get("access-control-allow-origin"), null, "CORS is the function's own business");

  const { data, error } = await platformClient(platform).functions.invoke("probe/env", { body: { a: 1 } });
  assert.equal(error, null);
  assert.equal(data.method, "POST");
  assert.equal(data.headers.apikey, platform.publishableKey);
});

test("an event stream reaches the caller as it is written", async () => {
  const response = await call("probe/stream");
  assert.equal(response.headers.get("content-type"), "text/event-stream");
  const reader = response.body!.getReader();
  const first = new TextDecoder().decode((await reader.read()).value);
  assert.equal(first, "data: one\n\n", "the first event arrives while the function still holds the second");
  await call("probe/release");
  let rest = "";
  for (let chunk = await reader.read(); !chunk.done; chunk = await reader.read()) rest += new TextDecoder().decode(chunk.value);
  assert.equal(rest, "data: two\n\n");
});

test("a crashed function answers 502 for that call and runs fresh on the next", async () => {
  const before = (await (await call("probe/env")).json()).pid;
  const crashed = await call("probe/crash");
  assert.equal(crashed.status, 502);
  const again = await call("probe/env");
  assert.equal(again.status, 200);
  assert.notEqual((await again.json()).pid, before);
  assert.match(platform.functionLogs("probe"), /exited with code 3/);
});

test("unknown and unloadable functions, and the permissions functions run with", async () => {
  const unknown = await call("nothing-here");
  assert.equal(unknown.status, 404);
  assert.deepEqual(await unknown.json(), { code: "NOT_FOUND", message: "Requested function was not found" });
  const broken = await call("broken");
  assert.equal(broken.status, 503);
  assert.match(platform.functionLogs("broken"), /this function cannot load/);
  const write = await (await call("probe/write")).json();
  assert.deepEqual(write, { wrote: false, error: "NotCapable" });
});
