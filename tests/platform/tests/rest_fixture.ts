// The platform for the Data API's tests: startPlatform on the test
// PostgreSQL (through the gateway, with auth issuing real sessions), helpers
// for users and for tokens auth would refuse, and a second Data API with
// small limits over the same database for the limit tests.

import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { decodeJwt, exportJWK, generateKeyPair, SignJWT, type CryptoKey, type JWK } from "jose";
import pg from "pg";
import type { SupabaseClient } from "@supabase/supabase-js";

import { connectionConfig } from "../src/database/connection.ts";
import type { Platform } from "../src/platform.ts";
import { createRest, type RestOptions } from "../src/rest/index.ts";
import { caFetch, platformClient, startTestPlatform, testPostgres } from "./support.ts";

export interface SignedInUser {
  id: string;
  accessToken: string;
  client: SupabaseClient;
}

export interface RestFixture {
  platform: Platform;
  /** A fetch that trusts the platform's certificate. */
  fetch: typeof fetch;
  /** Superuser SQL on the platform's database: the rows of the last statement. */
  query<Row = Record<string, unknown>>(sql: string, params?: unknown[]): Promise<Row[]>;
  client(key?: string): SupabaseClient;
  /** Creates a confirmed user through the admin API and signs them in. */
  signUp(email: string): Promise<SignedInUser>;
  /** A token's claims signed again with the platform's key, already expired. */
  expired(accessToken: string): Promise<string>;
  /** A token's claims signed with a key the platform does not know. */
  foreign(accessToken: string): Promise<string>;
  /** A Data API with its own limits over the platform's database, on loopback HTTP; keys only. */
  limitedRest(options: RestOptions): Promise<{ url: string; close(): Promise<void> }>;
  /** What the platform logged, as "service: message". */
  logs: string[];
  close(): Promise<void>;
}

const PASSWORD = "Correct-horse-42";

async function newSigningJwk(kid: string): Promise<{ jwk: JWK; key: CryptoKey }> {
  const pair = await generateKeyPair("ES256", { extractable: true });
  return { jwk: { ...(await exportJWK(pair.privateKey)), kid }, key: pair.privateKey };
}

function resign(accessToken: string, key: CryptoKey, kid: string, changes: Record<string, unknown>): Promise<string> {
  return new SignJWT({ ...decodeJwt(accessToken), ...changes }).setProtectedHeader({ alg: "ES256", kid, typ: "JWT" }).sign(key);
}

export async function startRestFixture(): Promise<RestFixture> {
  const kid = "rest-tests";
  const signing = await newSigningJwk(kid);
  const stranger = await newSigningJwk(kid);
  const logs: string[] = [];
  const platform = await startTestPlatform({ jwtPrivateJwk: signing.jwk, log: (service, message) => logs.push(`${service}: ${message}`) });
  const fetchPlatform = caFetch(platform.caPem);
  const service = platformClient(platform, platform.secretKey);
  const extras: Array<() => Promise<void>> = [];

  return {
    platform,
    fetch: fetchPlatform,
    query: (sql, params) => platform.query(sql, params),
    client: (key = platform.publishableKey) => platformClient(platform, key),
    async signUp(email) {
      const created = await service.auth.admin.createUser({ email, password: PASSWORD, email_confirm: true });
      if (created.error) throw created.error;
      const client = platformClient(platform);
      const { data, error } = await client.auth.signInWithPassword({ email, password: PASSWORD });
      if (error) throw error;
      return { id: created.data.user.id, accessToken: data.session.access_token, client };
    },
    expired: (accessToken) => {
      const now = Math.floor(Date.now() / 1000);
      return resign(accessToken, signing.key, kid, { iat: now - 7200, exp: now - 3600 });
    },
    foreign: (accessToken) => resign(accessToken, stranger.key, kid, {}),
    async limitedRest(options) {
      const pool = new pg.Pool({ ...connectionConfig(testPostgres()), database: platform.databaseName, max: 2 });
      const rest = createRest(
        {
          publicUrl: platform.url,
          adminPool: pool,
          databaseConnection: { ...connectionConfig(testPostgres()), database: platform.databaseName },
          publishableKey: platform.publishableKey,
          secretKey: platform.secretKey,
          apiKeyRole: (key) => (key === platform.publishableKey ? "anon" : key === platform.secretKey ? "service_role" : null),
          verifyAccessToken: async () => null,
          log: (service, message) => logs.push(`${service}: ${message}`),
        },
        options,
      );
      const server = createServer((request, response) => {
        void rest.handle(request, response).then((handled) => {
          if (!handled) response.writeHead(404).end();
        });
      });
      await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
      let closed = false;
      const close = async () => {
        if (closed) return;
        closed = true;
        server.closeAllConnections();
        await new Promise<void>((resolve) => server.close(() => resolve()));
        await pool.end();
      };
      extras.push(close);
      return { url: `http://127.0.0.1:${(server.address() as AddressInfo).port}`, close };
    },
    logs,
    async close() {
      for (const close of extras) await close().catch(() => undefined);
      await platform.close();
    },
  };
}
