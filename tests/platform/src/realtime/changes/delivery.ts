// Delivering one recorded change to the channels subscribed to it, each only
// if its caller may select the row under the table's row policies. The check
// is made on the row as the change left it (the deleted row for a delete):
// inside a transaction that is rolled back, that row image takes the place of
// whatever the table holds under its key now (with triggers and foreign keys
// off), and each caller reads it by primary key with the subscription's
// filter, under its own role and claims. So a caller hears of exactly the
// rows it could have read, with the content each change gave them.

import type { Pool, PoolClient } from "pg";
import type { JoinedChannel } from "../channel.ts";
import type { CallerIdentity } from "../identity.ts";
import { actAs, inRolledBackTransaction, quoteIdent } from "../sql.ts";
import { conditionsSql, type ColumnCondition } from "./filter.ts";
import { coversChange, type ChangeOperation, type ChangeSubscription } from "./subscriptions.ts";

export interface RecordedChange {
  id: string;
  relation: string;
  schema: string;
  table: string;
  operation: ChangeOperation;
  record: Record<string, unknown> | null;
  oldRecord: Record<string, unknown> | null;
  committedAt: Date;
}

interface TableShape {
  columns: { name: string; type: string; generated: boolean }[];
  primaryKey: string[];
  rowSecurity: boolean;
  replicaIdentityFull: boolean;
}

interface Target {
  channel: JoinedChannel;
  subscriptions: ChangeSubscription[];
}

interface Visible {
  ids: number[];
  record: Record<string, unknown>;
}

export async function readChange(pool: Pool, id: string): Promise<RecordedChange | null> {
  const result = await pool.query(
    `select id::text, relation::text, schema_name, table_name, operation, record, old_record, committed_at
       from _realtime.changes where id = $1`,
    [id],
  );
  const row = result.rows[0];
  if (!row) return null;
  return {
    id: row.id,
    relation: row.relation,
    schema: row.schema_name,
    table: row.table_name,
    operation: row.operation,
    record: row.record,
    oldRecord: row.old_record,
    committedAt: row.committed_at,
  };
}

export async function deliverRecordedChange(
  pool: Pool,
  change: RecordedChange,
  channels: JoinedChannel[],
  log: (message: string) => void,
): Promise<void> {
  const targets = targetsOf(change, channels);
  if (targets.length === 0) return;
  const shape = await tableShape(pool, change.relation);
  if (!shape) return; // the table is gone
  if (shape.primaryKey.length === 0) {
    log(`changes of ${change.schema}.${change.table} are not delivered: the table has no primary key to check rows by`);
    return;
  }
  const visible = await visibleTo(pool, change, shape, targets, log);
  for (const [channel, { ids, record }] of visible) {
    channel.deliverChange(ids, changeData(change, shape, record));
  }
}

function targetsOf(change: RecordedChange, channels: JoinedChannel[]): Target[] {
  const targets: Target[] = [];
  for (const channel of channels) {
    const subscriptions = channel.changeSubscriptions.filter((s) => coversChange(s, change.schema, change.table, change.operation));
    if (subscriptions.length > 0) targets.push({ channel, subscriptions });
  }
  return targets;
}

async function tableShape(pool: Pool, relation: string): Promise<TableShape | null> {
  const result = await pool.query(
    `select c.relrowsecurity as row_security,
            c.relreplident = 'f' as identity_full,
            coalesce((select jsonb_agg(jsonb_build_object('name', a.attname, 'type', ty.typname,
                                                          'generated', a.attgenerated <> '') order by a.attnum)
                        from pg_catalog.pg_attribute a
                        join pg_catalog.pg_type ty on ty.oid = a.atttypid
                       where a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped), '[]') as columns,
            coalesce((select jsonb_agg(a.attname order by array_position(i.indkey::int2[], a.attnum))
                        from pg_catalog.pg_index i
                        join pg_catalog.pg_attribute a on a.attrelid = i.indrelid and a.attnum = any(i.indkey)
                       where i.indrelid = c.oid and i.indisprimary), '[]') as primary_key
       from pg_catalog.pg_class c
      where c.oid = $1::oid`,
    [relation],
  );
  const row = result.rows[0];
  if (!row) return null;
  return { columns: row.columns, primaryKey: row.primary_key, rowSecurity: row.row_security, replicaIdentityFull: row.identity_full };
}

async function visibleTo(
  pool: Pool,
  change: RecordedChange,
  shape: TableShape,
  targets: Target[],
  log: (message: string) => void,
): Promise<Map<JoinedChannel, Visible>> {
  const image = change.operation === "DELETE" ? change.oldRecord : change.record;
  const visible = new Map<JoinedChannel, Visible>();
  if (!image) return visible;
  await inRolledBackTransaction(pool, async (client) => {
    if (!(await putImageInPlace(client, change, shape, image, log))) return;
    for (const { channel, subscriptions } of targets) {
      for (const subscription of subscriptions) {
        const record = await readAs(client, channel.identity, change, shape, image, subscription.conditions, log);
        if (!record) continue;
        const entry = visible.get(channel) ?? { ids: [], record };
        entry.ids.push(subscription.id);
        visible.set(channel, entry);
      }
    }
  });
  return visible;
}

async function readAs(
  client: PoolClient,
  identity: CallerIdentity,
  change: RecordedChange,
  shape: TableShape,
  image: Record<string, unknown>,
  conditions: ColumnCondition[],
  log: (message: string) => void,
): Promise<Record<string, unknown> | null> {
  const params: unknown[] = [];
  const where = `${primaryKeySql(shape, image, params)} and ${conditionsSql(conditions, params, quoteIdent)}`;
  await client.query("savepoint row_check");
  try {
    await actAs(client, identity);
    const result = await client.query<{ record: Record<string, unknown> }>(
      `select to_jsonb(t) as record from ${tableName(change)} t where ${where}`,
      params,
    );
    await client.query("release savepoint row_check");
    return result.rows[0]?.record ?? null;
  } catch (error) {
    // A missing grant, or a policy that fails: the caller does not get the row.
    if ((error as { code?: string }).code !== "42501") log(`row check on ${change.schema}.${change.table} failed: ${(error as Error).message}`);
    await client.query("rollback to savepoint row_check");
    return null;
  }
}

// The row image goes in under its key, replacing the row that holds the key
// now, if any. With session_replication_role = replica no trigger or foreign
// key acts on either; all of it is rolled back.
async function putImageInPlace(
  client: PoolClient,
  change: RecordedChange,
  shape: TableShape,
  image: Record<string, unknown>,
  log: (message: string) => void,
): Promise<boolean> {
  const columns = shape.columns.filter((c) => !c.generated).map((c) => quoteIdent(c.name));
  const params: unknown[] = [];
  const keyWhere = primaryKeySql(shape, image, params);
  await client.query("savepoint place_image");
  try {
    await client.query("set local session_replication_role = replica");
    await client.query(`delete from ${tableName(change)} t where ${keyWhere}`, params);
    await client.query(
      `insert into ${tableName(change)} (${columns.join(", ")}) overriding system value
       select ${columns.join(", ")} from jsonb_populate_record(null::${tableName(change)}, $1::jsonb)`,
      [JSON.stringify(image)],
    );
    await client.query("release savepoint place_image");
    return true;
  } catch (error) {
    log(`a change of ${change.schema}.${change.table} is not delivered: its row cannot be checked (${(error as Error).message})`);
    await client.query("rollback to savepoint place_image");
    return false;
  }
}

function primaryKeySql(shape: TableShape, image: Record<string, unknown>, params: unknown[]): string {
  return shape.primaryKey
    .map((column) => {
      const value = image[column];
      params.push(typeof value === "string" ? value : JSON.stringify(value));
      return `t.${quoteIdent(column)} = $${params.length}`;
    })
    .join(" and ");
}

function tableName(change: RecordedChange): string {
  return `${quoteIdent(change.schema)}.${quoteIdent(change.table)}`;
}

// The payload the client expects: `record` for inserts and updates,
// `old_record` for updates and deletes. The old row goes out whole only for a
// table with replica identity full and no row security; otherwise its
// primary key alone, as the platform does.
function changeData(change: RecordedChange, shape: TableShape, record: Record<string, unknown>): Record<string, unknown> {
  const data: Record<string, unknown> = {
    schema: change.schema,
    table: change.table,
    commit_timestamp: change.committedAt.toISOString(),
    type: change.operation,
    columns: shape.columns.map(({ name, type }) => ({ name, type })),
    errors: null,
  };
  if (change.operation !== "DELETE") data.record = record;
  if (change.operation !== "INSERT") {
    const old = change.oldRecord ?? {};
    data.old_record =
      shape.replicaIdentityFull && !shape.rowSecurity
        ? old
        : Object.fromEntries(shape.primaryKey.map((column) => [column, old[column]]));
  }
  return data;
}
