// How the service learns of database changes without logical replication:
// a row trigger, installed by the service on the tables that are subscribed
// to, writes each change of a table in the publication supabase_realtime to
// _realtime.changes (row images of any size) and notifies "realtime_changes"
// with the entry's id when the writing transaction commits. The service
// reads the entry, delivers it and deletes it.

import type { Pool } from "pg";
import { quoteIdent } from "../sql.ts";

export const CHANGES_CHANNEL = "realtime_changes";
export const PUBLICATION = "supabase_realtime";
const TRIGGER_NAME = "realtime_changes";

const SET_UP_SQL = `
-- Every project has the publication; a database made before it was added
-- to the new-database description gets it here.
do $$
declare
  v_level text := current_setting('client_min_messages');
begin
  if not exists (select 1 from pg_catalog.pg_publication where pubname = '${PUBLICATION}') then
    perform set_config('client_min_messages', 'error', true);
    create publication ${PUBLICATION};
    perform set_config('client_min_messages', v_level, true);
  end if;
end
$$;

create schema if not exists _realtime;
revoke all on schema _realtime from public;

create table if not exists _realtime.changes (
  id bigint generated always as identity primary key,
  relation oid not null,
  schema_name text not null,
  table_name text not null,
  operation text not null check (operation in ('INSERT', 'UPDATE', 'DELETE')),
  record jsonb,
  old_record jsonb,
  committed_at timestamptz not null default now()
);
revoke all on table _realtime.changes from public;

-- Only operations the publication carries are recorded, so adding a table to
-- the publication or removing it takes effect at once.
create or replace function _realtime.capture_change()
returns trigger
language plpgsql
security definer
set search_path = ''
as $f$
declare
  v_id bigint;
begin
  if not exists (
    select 1
      from pg_catalog.pg_publication p
      join pg_catalog.pg_publication_tables t on t.pubname = p.pubname
     where p.pubname = '${PUBLICATION}'
       and t.schemaname = TG_TABLE_SCHEMA
       and t.tablename = TG_TABLE_NAME
       and case TG_OP when 'INSERT' then p.pubinsert when 'UPDATE' then p.pubupdate else p.pubdelete end
  ) then
    return null;
  end if;
  insert into _realtime.changes (relation, schema_name, table_name, operation, record, old_record)
  values (TG_RELID, TG_TABLE_SCHEMA, TG_TABLE_NAME, TG_OP,
          case when TG_OP <> 'DELETE' then to_jsonb(NEW) end,
          case when TG_OP <> 'INSERT' then to_jsonb(OLD) end)
  returning id into v_id;
  perform pg_notify('${CHANGES_CHANNEL}', v_id::text);
  return null;
end;
$f$;
revoke all on function _realtime.capture_change() from public;
`;

/** Creates the change log and the trigger function (idempotent). */
export async function setUpCapture(pool: Pool): Promise<void> {
  const client = await pool.connect();
  try {
    await client.query("begin");
    // Two services starting at once on one database would race on the DDL.
    await client.query("select pg_advisory_xact_lock(hashtext('_realtime.set_up'))");
    await client.query(SET_UP_SQL);
    await client.query("commit");
  } catch (error) {
    await client.query("rollback").catch(() => undefined);
    throw error;
  } finally {
    client.release();
  }
}

export interface CapturedTable {
  /** The table's oid, as text. */
  relation: string;
  schema: string;
  table: string;
}

/** Installs the capture trigger on each table that lacks it. */
export async function captureChangesOf(pool: Pool, tables: CapturedTable[], installed: Set<string>): Promise<void> {
  for (const table of tables) {
    if (installed.has(table.relation)) continue;
    const existing = await pool.query("select 1 from pg_catalog.pg_trigger where tgrelid = $1::oid and tgname = $2", [
      table.relation,
      TRIGGER_NAME,
    ]);
    if (existing.rowCount === 0) {
      await pool.query(
        `create or replace trigger ${quoteIdent(TRIGGER_NAME)}
           after insert or update or delete on ${quoteIdent(table.schema)}.${quoteIdent(table.table)}
           for each row execute function _realtime.capture_change()`,
      );
    }
    installed.add(table.relation);
  }
}

/** The ids of changes recorded but not yet delivered, oldest first. */
export async function pendingChanges(pool: Pool): Promise<string[]> {
  const result = await pool.query<{ id: string }>("select id::text from _realtime.changes order by id");
  return result.rows.map((row) => row.id);
}
