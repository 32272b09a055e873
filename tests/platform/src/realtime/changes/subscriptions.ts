// A channel's `postgres_changes` config: each entry names an event (`*`,
// INSERT, UPDATE, DELETE), a schema (or `*`), optionally a table (or `*`)
// and a filter. Entries are checked against the publication supabase_realtime
// when the channel is joined, and the capture trigger is installed on every
// table they cover.

import type { Pool } from "pg";
import { isRecord } from "../protocol.ts";
import { quoteIdent } from "../sql.ts";
import { captureChangesOf, PUBLICATION, type CapturedTable } from "./capture.ts";
import { conditionsSql, FilterError, parseFilter, type ColumnCondition } from "./filter.ts";

export type ChangeOperation = "INSERT" | "UPDATE" | "DELETE";
const EVENTS = new Set(["*", "INSERT", "UPDATE", "DELETE"]);

export interface ChangeSubscription {
  id: number;
  operation: ChangeOperation | "*";
  schema: string;
  /** null for every table of the schema. */
  table: string | null;
  conditions: ColumnCondition[];
  /** The entry as the client sent it, with the id the client routes by. */
  reply: Record<string, unknown>;
}

export class SubscriptionError extends Error {}

let lastSubscriptionId = 0;

export function coversChange(subscription: ChangeSubscription, schema: string, table: string, operation: ChangeOperation): boolean {
  return (
    (subscription.operation === "*" || subscription.operation === operation) &&
    (subscription.schema === "*" || subscription.schema === schema) &&
    (subscription.table === null || subscription.table === table)
  );
}

/** Validates the entries and installs capture on the tables they cover. */
export async function subscribeToChanges(pool: Pool, entries: unknown, installed: Set<string>): Promise<ChangeSubscription[]> {
  if (entries === undefined || entries === null) return [];
  if (!Array.isArray(entries)) throw new SubscriptionError("postgres_changes must be a list");
  const subscriptions: ChangeSubscription[] = [];
  for (const entry of entries) {
    const subscription = parseEntry(entry);
    const tables = await publishedTables(pool, subscription);
    if (tables.length === 0) throw new SubscriptionError(await whyNoTables(pool, subscription, entry));
    if (subscription.conditions.length > 0) await checkConditions(pool, tables[0], subscription.conditions);
    await captureChangesOf(pool, tables, installed);
    subscriptions.push(subscription);
  }
  return subscriptions;
}

function parseEntry(entry: unknown): ChangeSubscription {
  if (!isRecord(entry)) throw new SubscriptionError("each postgres_changes entry must be an object");
  const { event, schema, table, filter } = entry;
  if (typeof event !== "string" || !EVENTS.has(event.toUpperCase())) {
    throw new SubscriptionError("postgres_changes event must be *, INSERT, UPDATE or DELETE");
  }
  if (typeof schema !== "string" || schema === "") throw new SubscriptionError("postgres_changes needs a schema");
  if (table !== undefined && table !== null && (typeof table !== "string" || table === "")) {
    throw new SubscriptionError("postgres_changes table must be a name");
  }
  if (filter !== undefined && filter !== null && typeof filter !== "string") {
    throw new SubscriptionError("postgres_changes filter must be text");
  }
  const tableName = typeof table === "string" && table !== "*" ? table : null;
  let conditions: ColumnCondition[] = [];
  try {
    conditions = typeof filter === "string" ? parseFilter(filter) : [];
  } catch (error) {
    if (error instanceof FilterError) throw new SubscriptionError(`Error parsing \`filter\` params: ${error.message}`);
    throw error;
  }
  if (conditions.length > 0 && (tableName === null || schema === "*")) {
    throw new SubscriptionError("a postgres_changes filter needs one schema and one table");
  }
  const id = ++lastSubscriptionId;
  const reply: Record<string, unknown> = { id, event, schema };
  if (table !== undefined) reply.table = table;
  if (filter !== undefined) reply.filter = filter;
  return { id, operation: event.toUpperCase() as ChangeSubscription["operation"], schema, table: tableName, conditions, reply };
}

async function publishedTables(pool: Pool, subscription: ChangeSubscription): Promise<CapturedTable[]> {
  const result = await pool.query<{ relation: string; schema: string; table: string }>(
    `select c.oid::text as relation, t.schemaname as schema, t.tablename as table
       from pg_catalog.pg_publication_tables t
       join pg_catalog.pg_namespace n on n.nspname = t.schemaname
       join pg_catalog.pg_class c on c.relnamespace = n.oid and c.relname = t.tablename
      where t.pubname = $1
        and ($2 = '*' or t.schemaname = $2)
        and ($3::text is null or t.tablename = $3)
      order by 2, 3`,
    [PUBLICATION, subscription.schema, subscription.table],
  );
  return result.rows;
}

async function whyNoTables(pool: Pool, subscription: ChangeSubscription, entry: unknown): Promise<string> {
  if (subscription.table !== null && subscription.schema !== "*") {
    const exists = await pool.query("select to_regclass($1) is not null as found", [
      `${quoteIdent(subscription.schema)}.${quoteIdent(subscription.table)}`,
    ]);
    if (!exists.rows[0]?.found) {
      return `Unable to subscribe to changes: the table ${subscription.schema}.${subscription.table} does not exist`;
    }
  }
  return (
    "Unable to subscribe to changes with given parameters. Please check Realtime is enabled for the given " +
    `connect parameters: ${JSON.stringify(entry)} (no table of the publication ${PUBLICATION} matches)`
  );
}

// Unknown columns and values the column's type cannot take are refused now,
// not at the first change: the conditions are tried once on no rows.
async function checkConditions(pool: Pool, table: CapturedTable, conditions: ColumnCondition[]): Promise<void> {
  const columns = await pool.query<{ name: string }>(
    "select attname as name from pg_catalog.pg_attribute where attrelid = $1::oid and attnum > 0 and not attisdropped",
    [table.relation],
  );
  const known = new Set(columns.rows.map((row) => row.name));
  for (const condition of conditions) {
    if (!known.has(condition.column)) {
      throw new SubscriptionError(`Error parsing \`filter\` params: ${table.schema}.${table.table} has no column "${condition.column}"`);
    }
  }
  const params: unknown[] = [];
  const where = conditionsSql(conditions, params, quoteIdent);
  try {
    await pool.query(`select 1 from ${quoteIdent(table.schema)}.${quoteIdent(table.table)} t where false and ${where}`, params);
  } catch (error) {
    const code = (error as { code?: string }).code ?? "";
    // data exceptions (class 22) and operators the column's type lacks (42883)
    if (code.startsWith("22") || code === "42883" || code === "42804") {
      throw new SubscriptionError(`Error parsing \`filter\` params: ${(error as Error).message}`);
    }
    throw error;
  }
}
