// A small platform for the Data API's tests: a fresh database on the test
// PostgreSQL (made like a new Supabase project's, then given the test's own
// schema), ES256 user tokens made with jose, two API keys, and the Data API
// served on a loopback HTTP server. Run under scripts/with_test_postgres.sh.

import { randomBytes } from "node:crypto";
import { readFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { generateKeyPair, jwtVerify, SignJWT, type CryptoKey, type JWTPayload } from "jose";
import pg from "pg";
import type { PlatformContext } from "../src/context.ts";
import { createRest, type RestOptions } from "../src/rest/index.ts";

const SUPABASE_DATABASE = readFileSync(new URL("../../doubles/supabase_database.sql", import.meta.url), "utf8");

/** The libpq key=value string of CORVANE_TEST_POSTGRES as a node-postgres configuration. */
export function testPostgresConfig(database: string): pg.ClientConfig {
  const conninfo = process.env.CORVANE_TEST_POSTGRES;
  if (!conninfo) throw new Error("CORVANE_TEST_POSTGRES is not set: run the tests through scripts/with_test_postgres.sh");
  const settings = Object.fromEntries(
    conninfo.trim().split(/\s+/).map((pair) => {
      const at = pair.indexOf("=");
      return [pair.slice(0, at), pair.slice(at + 1)];
    }),
  );
  return { host: settings.host, port: settings.port ? Number(settings.port) : undefined, user: settings.user, database };
}

async function onMaintenanceDatabase(sql: string): Promise<void> {
  const client = new pg.Client(testPostgresConfig("postgres"));
  await client.connect();
  try {
    await client.query(sql);
  } finally {
    await client.end();
  }
}

export interface RestFixture {
  url: string;
  publishableKey: string;
  secretKey: string;
  /** Superuser connections to the fixture's database. */
  pool: pg.Pool;
  /** A signed access token for a user; `expiresInSeconds` may be negative. */
  tokenFor(userId: string, expiresInSeconds?: number): Promise<string>;
  /** A token signed with a key the platform does not know. */
  foreignToken(userId: string): Promise<string>;
  logs: string[];
  close(): Promise<void>;
}

async function signToken(key: CryptoKey, kid: string, userId: string, expiresInSeconds: number): Promise<string> {
  const now = Math.floor(Date.now() / 1000);
  return new SignJWT({ role: "authenticated", aal: "aal1", amr: [{ method: "password", timestamp: now }], session_id: randomBytes(8).toString("hex"), is_anonymous: false })
    .setProtectedHeader({ alg: "ES256", kid, typ: "JWT" })
    .setIssuer("http://127.0.0.1/auth/v1")
    .setSubject(userId)
    .setAudience("authenticated")
    .setIssuedAt(now - 60)
    .setExpirationTime(now + expiresInSeconds)
    .sign(key);
}

/** Starts the Data API over a new database prepared with `schemaSql`. */
export async function startRestFixture(schemaSql: string, options: RestOptions = {}): Promise<RestFixture> {
  const database = `corvane_rest_${randomBytes(6).toString("hex")}`;
  await onMaintenanceDatabase(`create database ${database}`);
  // The platform's databases run in UTC, which fixes how times serialise.
  await onMaintenanceDatabase(`alter database ${database} set timezone to 'UTC'`);
  const connection = testPostgresConfig(database);
  const pool = new pg.Pool({ ...connection, max: 4 });
  await pool.query(SUPABASE_DATABASE);
  await pool.query(schemaSql);

  const signing = await generateKeyPair("ES256");
  const kid = randomBytes(4).toString("hex");
  const publishableKey = `sb_publishable_${randomBytes(12).toString("base64url")}`;
  const secretKey = `sb_secret_${randomBytes(12).toString("base64url")}`;
  const logs: string[] = [];

  const ctx: PlatformContext = {
    publicUrl: "",
    adminPool: pool,
    databaseConnection: connection,
    publishableKey,
    secretKey,
    apiKeyRole: (key) => (key === publishableKey ? "anon" : key === secretKey ? "service_role" : null),
    async verifyAccessToken(token: string): Promise<JWTPayload | null> {
      try {
        return (await jwtVerify(token, signing.publicKey, { algorithms: ["ES256"] })).payload;
      } catch {
        return null;
      }
    },
    log: (service, message) => logs.push(`${service}: ${message}`),
  };

  const rest = createRest(ctx, options);
  const server: Server = createServer((request, response) => {
    rest.handle(request, response).then((handled) => {
      if (!handled) response.writeHead(404).end();
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  ctx.publicUrl = url;
  const foreign = await generateKeyPair("ES256");

  return {
    url,
    publishableKey,
    secretKey,
    pool,
    logs,
    tokenFor: (userId, expiresInSeconds = 3600) => signToken(signing.privateKey, kid, userId, expiresInSeconds),
    foreignToken: (userId) => signToken(foreign.privateKey, kid, userId, 3600),
    async close() {
      server.closeAllConnections();
      await new Promise<void>((resolve) => server.close(() => resolve()));
      await pool.end();
      await onMaintenanceDatabase(`drop database if exists ${database} with (force)`);
    },
  };
}
