// Records, storage and scheduling in tests: records written straight into the
// tables at chosen times, files put into storage, and a company server in the
// database pg_cron runs its jobs in.

import fs from "node:fs";
import { randomUUID } from "node:crypto";
import pg from "pg";

import { connectionConfig } from "../../../tests/platform/src/database/connection.ts";
import { startCompanyServer, type CompanyServer } from "./company_server.ts";

const SUPABASE_SHAPE = new URL("../../../tests/doubles/supabase_database.sql", import.meta.url);

async function onCluster<T>(database: string, work: (client: pg.Client) => Promise<T>): Promise<T> {
  const client = new pg.Client({ ...connectionConfig(process.env.CORVANE_TEST_POSTGRES!), database });
  await client.connect();
  try {
    return await work(client);
  } finally {
    await client.end().catch(() => undefined);
  }
}

/**
 * A company server provisioned into the database pg_cron runs its jobs in
 * (cron.database_name): made afresh, shaped like a new Supabase project's,
 * then migrated as any other. pg_cron can be created only there, so this is
 * the one server of a test run whose clean-up jobs are really scheduled.
 */
export async function startCronCompanyServer(): Promise<CompanyServer> {
  const name = await onCluster("postgres", async (c) =>
    (await c.query<{ name: string | null }>("select current_setting('cron.database_name', true) as name")).rows[0].name);
  if (!name) {
    throw new Error("pg_cron is not loaded in the test PostgreSQL: run through scripts/with_test_postgres.sh, " +
      "which installs postgresql-15-cron and preloads it.");
  }
  await onCluster("postgres", async (c) => {
    await c.query(`drop database if exists ${c.escapeIdentifier(name)} with (force)`);
    await c.query(`create database ${c.escapeIdentifier(name)}`);
  });
  await onCluster(name, (c) => c.query(fs.readFileSync(SUPABASE_SHAPE, "utf8")));
  return startCompanyServer({ database: name });
}

/**
 * Runs statements as `role` (SET LOCAL ROLE; null: the owner) in one
 * transaction that is rolled back; answers the first error's SQLSTATE, or null.
 */
export async function sqlStateAs(server: CompanyServer, role: string | null, statements: [string, unknown[]?][]) {
  const client = new pg.Client({ ...connectionConfig(process.env.CORVANE_TEST_POSTGRES!), database: server.platform.databaseName });
  await client.connect();
  try {
    await client.query("begin");
    if (role) await client.query(`set local role ${client.escapeIdentifier(role)}`);
    for (const [sql, params] of statements) await client.query(sql, params ?? []);
    await client.query("rollback");
    return null;
  } catch (error) {
    await client.query("rollback").catch(() => undefined);
    return (error as { code?: string }).code ?? "unknown";
  } finally {
    await client.end().catch(() => undefined);
  }
}

export interface RecordOwner {
  userId: string;
  domainId: string | null;
}

/** One record of each deletable kind for `owner` at `at`; answers their ids by table. */
export async function recordsAt(server: CompanyServer, owner: RecordOwner, at: Date, options: { upload?: string } = {}) {
  const ids = {
    login_events: randomUUID(), prompt_log: randomUUID(), upload_log: randomUUID(), export_log: randomUUID(),
    usage_daily: randomUUID(), notifications: randomUUID(),
  };
  const when = at.toISOString();
  await server.query(
    `insert into public.login_events (id, created_at, user_id, username_attempted, domain_id, event)
     values ($1, $2, $3, 'someone', $4, 'success')`, [ids.login_events, when, owner.userId, owner.domainId]);
  await server.query(
    `insert into public.prompt_log (id, created_at, user_id, domain_id, role, prompt_text, decision)
     values ($1, $2, $3, $4, 'user', 'How is a pump primed?', 'allowed')`,
    [ids.prompt_log, when, owner.userId, owner.domainId]);
  await server.query(
    `insert into public.prompt_result (prompt_id, created_at, status) values ($1, $2, 'ok')`, [ids.prompt_log, when]);
  await server.query(
    `insert into public.answer_store (prompt_id, created_at, answer_text, answer_sha256)
     values ($1, $2, 'Open the vent.', repeat('a', 64))`, [ids.prompt_log, when]);
  await server.query(
    `insert into public.upload_log (id, created_at, user_id, domain_id, file_name, mime_type, size_bytes, sha256,
                                   storage_path, reason, description)
     values ($1, $2, $3, $4, 'plan.txt', 'text/plain', 5, repeat('b', 64), $5, 'For the review', 'The plan')`,
    [ids.upload_log, when, owner.userId, owner.domainId, options.upload ?? `${owner.userId}/${ids.upload_log}/plan.txt`]);
  await server.query(
    `insert into public.export_log (id, created_at, user_id, domain_id, export_type, file_name, sha256)
     values ($1, $2, $3, $4, 'pdf', 'answer.pdf', repeat('c', 64))`, [ids.export_log, when, owner.userId, owner.domainId]);
  await server.query(
    `insert into public.usage_daily (id, day, user_id, domain_id, model, kind, requests)
     values ($1::uuid, private.ist_day($2::timestamptz), $3, $4, 'model-' || $1::text, 'main', 1)`, [ids.usage_daily, when, owner.userId, owner.domainId]);
  await server.query(
    `insert into public.notifications (id, created_at, type, title) values ($1, $2, 'upload', 'New upload')`,
    [ids.notifications, when]);
  return ids;
}

/** Whether each id is still in its table. */
export async function present(server: CompanyServer, table: string, ids: string[]): Promise<boolean[]> {
  const key = table === "answer_store" || table === "prompt_result" ? "prompt_id" : "id";
  const rows = await server.query<{ id: string }>(`select ${key}::text as id from public.${table} where ${key} = any($1::uuid[])`, [ids]);
  const found = new Set(rows.map((r) => r.id));
  return ids.map((id) => found.has(id));
}

/** Puts bytes into a bucket with the secret key, as the storage API stores them. */
export async function putObject(server: CompanyServer, bucket: string, path: string, bytes: Uint8Array, contentType: string) {
  const response = await fetch(`${server.url}/storage/v1/object/${bucket}/${path}`, {
    method: "POST",
    headers: {
      apikey: server.platform.secretKey, authorization: `Bearer ${server.platform.secretKey}`,
      "content-type": contentType, "x-upsert": "true",
    },
    body: bytes,
  });
  if (!response.ok) throw new Error(`storing ${bucket}/${path} failed: ${response.status} ${await response.text()}`);
}

export async function objectExists(server: CompanyServer, bucket: string, path: string): Promise<boolean> {
  const rows = await server.query("select 1 from storage.objects where bucket_id = $1 and name = $2", [bucket, path]);
  return rows.length === 1;
}
