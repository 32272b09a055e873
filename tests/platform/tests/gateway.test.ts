// The gateway's API-key gate and CORS, the self-hosted SQL endpoint
// /pg/query, and a platform taken away and brought back.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import type { Platform } from "../src/platform.ts";
import { caFetch, startTestPlatform } from "./support.ts";

let platform: Platform;
let fetchPlatform: typeof fetch;

before(async () => {
  platform = await startTestPlatform();
  fetchPlatform = caFetch(platform.caPem);
});
after(() => platform?.close());

describe("API keys", () => {
  test("API paths need one of the platform's keys; functions are not gated", async () => {
    const cases: Array<{ path: string; headers: Record<string, string>; status: number; message?: string }> = [
      { path: "/auth/v1/settings", headers: {}, status: 401, message: "No API key found in request" },
      { path: "/auth/v1/settings", headers: { apikey: "sb_publishable_unknown" }, status: 401, message: "Invalid API key" },
      { path: "/rest/v1/anything", headers: { apikey: "sb_secret_unknown" }, status: 401, message: "Invalid API key" },
      { path: "/pg/query", headers: {}, status: 401, message: "No API key found in request" },
      { path: "/storage/v1/bucket", headers: {}, status: 401, message: "No API key found in request" },
      { path: "/realtime/v1/api/broadcast", headers: {}, status: 401, message: "No API key found in request" },
      { path: "/auth/v1/settings", headers: { apikey: platform.publishableKey }, status: 200 },
      { path: "/auth/v1/settings", headers: { apikey: platform.secretKey }, status: 200 },
      { path: "/functions/v1/missing", headers: {}, status: 404 },
      { path: "/elsewhere", headers: { apikey: platform.publishableKey }, status: 404, message: "no Route matched with those values" },
    ];
    for (const { path, headers, status, message } of cases) {
      const response = await fetchPlatform(`${platform.url}${path}`, { headers });
      assert.equal(response.status, status, path);
      const body = await response.json();
      if (message) assert.equal(body.message, message, path);
    }
    const inQuery = await fetchPlatform(`${platform.url}/auth/v1/settings?apikey=${platform.publishableKey}`);
    assert.equal(inQuery.status, 200, "web sockets carry the key as a query parameter");
  });

  test("public objects and signed download addresses are read without a key; everything else in storage needs one", async () => {
    const secret = { apikey: platform.secretKey, authorization: `Bearer ${platform.secretKey}` };
    await platform.query("insert into storage.buckets (id, name, public) values ('open-logos', 'open-logos', true)");
    const put = await fetchPlatform(`${platform.url}/storage/v1/object/open-logos/logo.png`, {
      method: "POST",
      headers: { ...secret, "content-type": "image/png" },
      body: new Uint8Array([137, 80, 78, 71]),
    });
    assert.equal(put.status, 200, await put.clone().text());

    const open = await fetchPlatform(`${platform.url}/storage/v1/object/public/open-logos/logo.png`);
    assert.equal(open.status, 200);
    assert.deepEqual([...new Uint8Array(await open.arrayBuffer())], [137, 80, 78, 71]);

    const signed = await fetchPlatform(`${platform.url}/storage/v1/object/sign/open-logos/logo.png`, {
      method: "POST",
      headers: { ...secret, "content-type": "application/json" },
      body: JSON.stringify({ expiresIn: 60 }),
    });
    const { signedURL } = await signed.json();
    const viaSigned = await fetchPlatform(`${platform.url}/storage/v1${signedURL}`);
    assert.equal(viaSigned.status, 200, "a signed address needs no key");

    for (const [method, path] of [["GET", "/storage/v1/object/open-logos/logo.png"], ["POST", "/storage/v1/object/public/open-logos/logo.png"]]) {
      const refused = await fetchPlatform(`${platform.url}${path}`, { method });
      assert.equal(refused.status, 401, `${method} ${path}`);
      await refused.body?.cancel();
    }
  });

  test("browsers' preflights for the APIs are answered without a key, and answers allow any origin", async () => {
    const preflight = await fetchPlatform(`${platform.url}/rest/v1/profiles`, {
      method: "OPTIONS",
      headers: { origin: "corvane://localhost", "access-control-request-method": "GET", "access-control-request-headers": "apikey, authorization" },
    });
    assert.equal(preflight.status, 204);
    assert.equal(preflight.headers.get("access-control-allow-origin"), "*");
    assert.equal(preflight.headers.get("access-control-allow-headers"), "apikey, authorization");
    const answer = await fetchPlatform(`${platform.url}/auth/v1/settings`, { headers: { apikey: platform.publishableKey } });
    assert.equal(answer.headers.get("access-control-allow-origin"), "*");
  });
});

describe("/pg/query", () => {
  function pgQuery(body: unknown, key: string | null = platform.secretKey, bearer: string | null = key) {
    const headers: Record<string, string> = { "content-type": "application/json" };
    if (key !== null) headers.apikey = key;
    if (bearer !== null) headers.authorization = `Bearer ${bearer}`;
    return fetchPlatform(`${platform.url}/pg/query`, { method: "POST", headers, body: typeof body === "string" ? body : JSON.stringify(body) });
  }

  test("answers the rows of the last statement", async () => {
    const response = await pgQuery({ query: "create temporary table t (n int); insert into t values (1), (2); select n, n * 2 as twice from t order by n;" });
    assert.equal(response.status, 200);
    assert.deepEqual(await response.json(), [{ n: 1, twice: 2 }, { n: 2, twice: 4 }]);
    const empty = await pgQuery({ query: "select 1 where false;" });
    assert.deepEqual(await empty.json(), []);
  });

  test("a database error is 400 with its code and the formatted error", async () => {
    const response = await pgQuery({ query: "select * from no_such_table;" });
    assert.equal(response.status, 400);
    const body = await response.json();
    assert.equal(body.code, "42P01");
    assert.match(body.message, /no_such_table/);
    assert.equal(body.formattedError, `ERROR:  42P01: ${body.message}\n`);
  });

  test("a session changed by one query does not reach the next", async () => {
    await pgQuery({ query: "set role service_role; begin; select 1;" });
    for (let i = 0; i < 12; i++) {
      const [row] = await (await pgQuery({ query: "select current_user as who;" })).json();
      assert.equal(row.who, "postgres");
    }
  });

  test("only the secret key as apikey and bearer may use it; bad bodies are refused", async () => {
    const cases = [
      { key: platform.publishableKey, bearer: platform.publishableKey, body: { query: "select 1" }, status: 403 },
      { key: platform.secretKey, bearer: null, body: { query: "select 1" }, status: 401 },
      { key: platform.secretKey, bearer: platform.publishableKey, body: { query: "select 1" }, status: 401 },
      { key: platform.secretKey, bearer: platform.secretKey, body: "not json", status: 400 },
      { key: platform.secretKey, bearer: platform.secretKey, body: { query: "  " }, status: 400 },
      { key: platform.secretKey, bearer: platform.secretKey, body: { sql: "select 1" }, status: 400 },
    ];
    for (const { key, bearer, body, status } of cases) {
      const response = await pgQuery(body, key, bearer);
      assert.equal(response.status, status, JSON.stringify({ bearer: bearer === key, body }));
    }
  });
});

test("stop takes the listener away and start brings it back on the same address with the same state", async () => {
  const settings = () => fetchPlatform(`${platform.url}/auth/v1/settings`, { headers: { apikey: platform.publishableKey } });
  await platform.query("create table public.kept (n int); insert into public.kept values (7);");
  await platform.stop();
  await assert.rejects(settings());
  await platform.start();
  assert.equal((await settings()).status, 200);
  assert.deepEqual(await platform.query("select n from public.kept"), [{ n: 7 }]);
});
