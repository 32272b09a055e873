// What the platform's tests share: a platform on the test PostgreSQL
// (CORVANE_TEST_POSTGRES; scripts/with_test_postgres.sh starts one), a fetch
// that trusts the platform's certificate authority, and supabase-js clients
// that use it.

import https from "node:https";
import { Readable } from "node:stream";
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import WebSocket from "ws";

import { startPlatform, type Platform, type PlatformOptions } from "../src/platform.ts";

export function testPostgres(): string {
  const connection = process.env.CORVANE_TEST_POSTGRES;
  if (!connection) {
    throw new Error("CORVANE_TEST_POSTGRES is not set: run the tests through scripts/with_test_postgres.sh");
  }
  return connection;
}

export function startTestPlatform(options: Partial<PlatformOptions> = {}): Promise<Platform> {
  return startPlatform({ postgres: testPostgres(), ...options });
}

/** A fetch over HTTPS that trusts `caPem`; bodies stream both ways. */
export function caFetch(caPem: string): typeof fetch {
  const agent = new https.Agent({ ca: caPem, keepAlive: false });
  return async (input, init) => {
    const request = new Request(input, init);
    const headers: Record<string, string> = {};
    request.headers.forEach((value, name) => (headers[name] = value));
    const body = request.body ? Buffer.from(await request.arrayBuffer()) : null;
    if (body) headers["content-length"] = String(body.length);
    return new Promise<Response>((resolve, reject) => {
      const outgoing = https.request(request.url, { method: request.method, headers, agent }, (incoming) => {
        const answerHeaders = new Headers();
        for (let i = 0; i + 1 < incoming.rawHeaders.length; i += 2) answerHeaders.append(incoming.rawHeaders[i], incoming.rawHeaders[i + 1]);
        const status = incoming.statusCode ?? 500;
        const stream = status === 204 || status === 304 || request.method === "HEAD" ? null : (Readable.toWeb(incoming) as ReadableStream);
        if (!stream) incoming.resume();
        resolve(new Response(stream, { status, statusText: incoming.statusMessage, headers: answerHeaders }));
      });
      outgoing.on("error", reject);
      request.signal.addEventListener("abort", () => outgoing.destroy(new Error("aborted")));
      outgoing.end(body ?? undefined);
    });
  };
}

/** A supabase-js client of the platform with `key`, keeping its session in memory. */
export function platformClient(platform: Platform, key: string = platform.publishableKey): SupabaseClient {
  return createClient(platform.url, key, {
    global: { fetch: caFetch(platform.caPem) },
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    // Node 20 has no WebSocket of its own.
    realtime: { transport: WebSocket as never },
  });
}
