// One transaction per request, as the Data API runs them: read only for
// GET/HEAD (and for calls of stable functions), the caller's role and claims
// set locally so the database's grants and row rules decide, the request's
// method, path and headers readable by SQL, and a statement time-out.

import type { IncomingHttpHeaders } from "node:http";
import type { Pool, PoolClient } from "pg";
import { pgrstError } from "./errors.ts";
import type { Caller } from "./identity.ts";
import { EXPOSED_SCHEMA } from "./negotiation.ts";

export interface TransactionSettings {
  caller: Caller;
  readOnly: boolean;
  method: string;
  /** The path as the Data API sees it: `/notes`, `/rpc/fn`. */
  path: string;
  headers: IncomingHttpHeaders;
  statementTimeoutMs: number;
  /** A `Prefer: timezone=` value; applied only when PostgreSQL knows it. */
  timezone: string | null;
}

export interface TransactionOutcome<T> {
  result: T;
  timezoneApplied: boolean;
}

function headersJson(headers: IncomingHttpHeaders): string {
  const flat: Record<string, string> = {};
  for (const [name, value] of Object.entries(headers)) {
    if (value !== undefined) flat[name.toLowerCase()] = Array.isArray(value) ? value.join(", ") : value;
  }
  return JSON.stringify(flat);
}

function cookiesJson(header: string | undefined): string {
  const cookies: Record<string, string> = {};
  for (const part of (header ?? "").split(";")) {
    const at = part.indexOf("=");
    if (at > 0) cookies[part.slice(0, at).trim()] = part.slice(at + 1).trim();
  }
  return JSON.stringify(cookies);
}

const SETTINGS_SQL = `
  select pg_catalog.set_config('search_path', $1, true),
         pg_catalog.set_config('statement_timeout', $2, true),
         pg_catalog.set_config('request.jwt.claims', $3, true),
         pg_catalog.set_config('request.jwt.claim.sub', $4, true),
         pg_catalog.set_config('request.jwt.claim.role', $5, true),
         pg_catalog.set_config('request.method', $6, true),
         pg_catalog.set_config('request.path', $7, true),
         pg_catalog.set_config('request.headers', $8, true),
         pg_catalog.set_config('request.cookies', $9, true),
         pg_catalog.set_config('role', $5, true)`;

async function applySettings(client: PoolClient, settings: TransactionSettings): Promise<boolean> {
  const { caller } = settings;
  const sub = typeof caller.claims.sub === "string" ? caller.claims.sub : "";
  const cookie = settings.headers.cookie;
  await client.query(SETTINGS_SQL, [
    `${EXPOSED_SCHEMA}, extensions`,
    `${Math.max(1, Math.floor(settings.statementTimeoutMs))}ms`,
    JSON.stringify(caller.claims),
    sub,
    caller.role,
    settings.method,
    settings.path,
    headersJson(settings.headers),
    cookiesJson(Array.isArray(cookie) ? cookie.join("; ") : cookie),
  ]);
  if (settings.timezone === null) return false;
  const { rows } = await client.query(
    `select pg_catalog.set_config('timezone', name, true) from pg_catalog.pg_timezone_names where name = $1 limit 1`,
    [settings.timezone],
  );
  return rows.length > 0;
}

/** Runs `work` in one transaction with the caller's role; it commits unless `work` throws. */
export async function inRequestTransaction<T>(
  pool: Pool,
  settings: TransactionSettings,
  work: (client: PoolClient) => Promise<T>,
): Promise<TransactionOutcome<T>> {
  let client: PoolClient;
  try {
    client = await pool.connect();
  } catch {
    throw pgrstError("PGRST000", "Could not connect with the database");
  }
  // A connection whose rollback failed is not handed out again.
  let broken = false;
  let timezoneApplied = false;
  try {
    await client.query(settings.readOnly ? "start transaction isolation level read committed read only" : "start transaction isolation level read committed read write");
    try {
      timezoneApplied = await applySettings(client, settings);
      const result = await work(client);
      await client.query("commit");
      return { result, timezoneApplied };
    } catch (error) {
      await client.query("rollback").catch(() => (broken = true));
      throw error;
    }
  } finally {
    client.release(broken);
  }
}
