// The platform's database: an existing database on the cluster, or a fresh
// one shaped like a new Supabase project's (tests/doubles/supabase_database.sql)
// that is dropped again on close. The platform reaches it as the superuser of
// the connection string; functions reach it through a postgres:// URL.

import { randomBytes } from "node:crypto";
import fs from "node:fs";
import pg from "pg";
import type { ClientConfig, Pool } from "pg";

import { connectionConfig, databaseAddress, postgresUrl } from "./connection.ts";
import { startDatabaseForwarder, type DatabaseForwarder } from "./forwarder.ts";

const SUPABASE_SHAPE_FILE = new URL("../../../doubles/supabase_database.sql", import.meta.url);

// The tables of the auth service that the platform writes.
const AUTH_TABLES = ["users", "sessions", "refresh_tokens", "mfa_amr_claims", "mfa_factors", "mfa_challenges"];

export interface PlatformDatabase {
  name: string;
  /** A libpq connection string of the platform's database, as superuser. */
  connectionString: string;
  config: ClientConfig;
  pool: Pool;
  /** The URL functions get as SUPABASE_DB_URL. */
  functionsUrl: string;
  close(): Promise<void>;
}

async function withClient<T>(config: ClientConfig, work: (client: pg.Client) => Promise<T>): Promise<T> {
  const client = new pg.Client(config);
  await client.connect();
  try {
    return await work(client);
  } finally {
    await client.end().catch(() => undefined);
  }
}

function libpqString(config: ClientConfig): string {
  const quote = (value: string) => `'${value.replace(/\\/g, "\\\\").replace(/'/g, "\\'")}'`;
  const parts: string[] = [];
  if (config.host) parts.push(`host=${quote(config.host)}`);
  if (config.port) parts.push(`port=${config.port}`);
  if (config.user) parts.push(`user=${quote(config.user)}`);
  if (typeof config.password === "string") parts.push(`password=${quote(config.password)}`);
  if (config.database) parts.push(`dbname=${quote(config.database)}`);
  return parts.join(" ");
}

async function createFreshDatabase(base: ClientConfig): Promise<string> {
  const name = `corvane_platform_${randomBytes(6).toString("hex")}`;
  await withClient(base, (admin) => admin.query(`create database ${admin.escapeIdentifier(name)}`));
  try {
    const shape = fs.readFileSync(SUPABASE_SHAPE_FILE, "utf8");
    await withClient({ ...base, database: name }, (client) => client.query(shape));
  } catch (error) {
    await dropDatabase(base, name).catch(() => undefined);
    throw error;
  }
  return name;
}

async function dropDatabase(base: ClientConfig, name: string): Promise<void> {
  await withClient(base, (admin) => admin.query(`drop database if exists ${admin.escapeIdentifier(name)} with (force)`));
}

async function checkAuthTables(pool: Pool, name: string): Promise<void> {
  const { rows } = await pool.query<{ table_name: string }>(
    "select table_name from information_schema.tables where table_schema = 'auth' and table_name = any($1)",
    [AUTH_TABLES],
  );
  const present = new Set(rows.map((row) => row.table_name));
  const missing = AUTH_TABLES.filter((table) => !present.has(table));
  if (missing.length) {
    throw new Error(
      `the database ${name} lacks the auth tables ${missing.map((t) => `auth.${t}`).join(", ")}; ` +
        "make it from tests/doubles/supabase_database.sql",
    );
  }
}

/** Opens (or creates) the platform's database. */
export async function openPlatformDatabase(options: { postgres: string; database?: string }): Promise<PlatformDatabase> {
  const base = connectionConfig(options.postgres);
  const created = options.database === undefined;
  const name = options.database ?? (await createFreshDatabase(base));
  const config: ClientConfig = { ...base, database: name };
  const pool = new pg.Pool({ ...config, max: 10 });
  // An idle connection the server ends (a dropped database, a restart) is no failure of the platform.
  pool.on("error", () => undefined);
  let forwarder: DatabaseForwarder | null = null;
  const release = async () => {
    await pool.end().catch(() => undefined);
    await forwarder?.close();
    if (created) await dropDatabase(base, name);
  };
  try {
    await checkAuthTables(pool, name);
    const address = databaseAddress(config);
    const user = config.user ?? process.env.PGUSER ?? "postgres";
    let functionsUrl: string;
    if ("socketPath" in address) {
      forwarder = await startDatabaseForwarder(address.socketPath);
      functionsUrl = postgresUrl({ host: "127.0.0.1", port: forwarder.port, user, password: forwarder.password, database: name });
    } else {
      const password = typeof config.password === "string" ? config.password : undefined;
      functionsUrl = postgresUrl({ host: address.host, port: address.port, user, password, database: name });
    }
    return { name, connectionString: libpqString(config), config, pool, functionsUrl, close: release };
  } catch (error) {
    await release().catch(() => undefined);
    throw error;
  }
}
