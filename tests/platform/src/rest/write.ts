// POST (insert, upsert), PATCH and DELETE on a table or view. The statement
// runs as the caller's role, so grants and row rules refuse what the caller
// may not write; the service only checks that the names exist.

import type { PoolClient } from "pg";
import type { Relation } from "./catalog.ts";
import { pgrstError } from "./errors.ts";
import { parseNameList } from "./grammar.ts";
import { contentRange } from "./negotiation.ts";
import { requireRelation, scopeOf } from "./read.ts";
import { inTransaction, type RestRequest } from "./request.ts";
import { onlyElement, parseResourceRequest, resolveCasts, checkSelectable, rowsResult, singularRefusal, type Answer, type RowsResult } from "./resource.ts";
import { Params, quoteIdent, renderAggregate, renderOrder, renderSelectList, renderWhere, ROW_ALIAS } from "./sql.ts";

function parseJsonBody(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    throw pgrstError("PGRST102", "Empty or invalid json");
  }
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function missingColumn(relation: Relation, column: string) {
  return pgrstError("PGRST204", `Could not find the '${column}' column of '${relation.name}' in the schema cache`);
}

function checkColumns(relation: Relation, columns: string[]): void {
  for (const column of columns) if (!relation.columns.has(column)) throw missingColumn(relation, column);
}

/** The payload's columns: `columns=` when given, else the keys every object must share. */
function payloadColumns(request: RestRequest, rows: Record<string, unknown>[]): string[] {
  const listed = request.query.get("columns");
  if (listed !== null) return parseNameList(listed, "columns");
  const first = Object.keys(rows[0] ?? {});
  const same = (row: Record<string, unknown>) => {
    const keys = Object.keys(row);
    return keys.length === first.length && keys.every((key) => first.includes(key));
  };
  if (!rows.every(same)) throw pgrstError("PGRST102", "All object keys must match");
  return first;
}

/**
 * Runs a data-changing statement. With return=representation it reports the
 * changed rows through the select list; otherwise only how many there were.
 */
async function runChange(
  client: PoolClient,
  request: RestRequest,
  relation: Relation,
  statement: string,
  params: Params,
): Promise<RowsResult> {
  const representation = request.preferences.return === "representation";
  if (!representation) {
    const { rowCount } = await client.query(statement, params.values);
    return { total: null, rows: rowCount ?? 0, body: null };
  }
  const resourceRequest = parseResourceRequest(request.query, undefined);
  checkSelectable(relation.name, resourceRequest.select);
  const casts = await resolveCasts(client, resourceRequest.select);
  const scope = scopeOf(relation);
  const select = renderSelectList(scope, resourceRequest.select, casts, params);
  const order = renderOrder(scope, resourceRequest.order, params);
  const sql = `with pgrst_source as (${statement} returning ${ROW_ALIAS}.*)
    ${renderAggregate({ kind: "json", stripNulls: request.representation.stripNulls }, null)}
    from (select ${select} from pgrst_source ${ROW_ALIAS} ${order}) _postgrest_t`;
  const { rows } = await client.query(sql, params.values);
  return rowsResult(rows[0]);
}

/** The answer to a change: singular checked inside the transaction so that a wrong count rolls back. */
function checkSingular(request: RestRequest, result: RowsResult): RowsResult {
  if (request.representation.singular && result.rows !== 1) throw singularRefusal(result.rows);
  return result;
}

function changeAnswer(request: RestRequest, result: RowsResult, created: boolean): Answer {
  const representation = request.preferences.return === "representation";
  const total = request.preferences.count ? result.rows : null;
  const headers: Record<string, string> = { "Content-Range": contentRange(0, result.rows, total) };
  if (request.preferences.count) request.applied.push(`count=${request.preferences.count}`);
  if (request.preferences.return) request.applied.push(`return=${request.preferences.return}`);
  if (!representation || result.body === null) return { status: created ? 201 : 204, headers, body: null };
  headers["Content-Type"] = request.representation.contentType;
  const body = request.representation.singular ? onlyElement(result.body) : result.body;
  return { status: created ? 201 : 200, headers, body };
}

/** The conflict clause of an upsert (`Prefer: resolution=…`). */
function conflictClause(request: RestRequest, relation: Relation, columns: string[]): string {
  const resolution = request.preferences.resolution;
  if (resolution === null) return "";
  const onConflict = request.query.get("on_conflict");
  const target = onConflict === null ? relation.primaryKey : parseNameList(onConflict, "on_conflict");
  checkColumns(relation, target);
  if (target.length === 0) {
    throw pgrstError("PGRST127", "Feature not implemented", `An upsert on '${relation.name}' needs a primary key or on_conflict`);
  }
  request.applied.push(`resolution=${resolution}`);
  const conflict = `on conflict (${target.map(quoteIdent).join(", ")})`;
  if (resolution === "ignore-duplicates" || columns.length === 0) return `${conflict} do nothing`;
  return `${conflict} do update set ${columns.map((c) => `${quoteIdent(c)} = excluded.${quoteIdent(c)}`).join(", ")}`;
}

export async function insertRows(request: RestRequest): Promise<Answer> {
  const payload = parseJsonBody(request.body);
  const rows = Array.isArray(payload) ? payload : [payload];
  if (!rows.every(isObject)) throw pgrstError("PGRST102", "Empty or invalid json", "The body must be a JSON object or an array of objects");
  const columns = payloadColumns(request, rows);
  // The body goes to the database as sent, so numbers keep every digit.
  const text = request.body.trim();
  const rowsJson = Array.isArray(payload) ? text : `[${text}]`;

  const result = await inTransaction(request, false, async (client) => {
    const relation = await requireRelation(client, request.resource);
    checkColumns(relation, columns);
    const params = new Params();
    const records = `pg_catalog.json_populate_recordset(null::${relation.qualified}, ${params.add(rowsJson)}::pg_catalog.json) pgrst_body`;
    const target = columns.map(quoteIdent).join(", ");
    const values = columns.map((c) => `pgrst_body.${quoteIdent(c)}`).join(", ");
    // With no columns every row takes the defaults.
    const statement = columns.length > 0
      ? `insert into ${relation.qualified} as ${ROW_ALIAS} (${target}) select ${values} from ${records} ${conflictClause(request, relation, columns)}`
      : `insert into ${relation.qualified} as ${ROW_ALIAS} select from ${records} ${conflictClause(request, relation, columns)}`;
    return checkSingular(request, await runChange(client, request, relation, statement, params));
  });
  return changeAnswer(request, result, true);
}

/** PATCH and DELETE take filters but not limit/offset, which would need an order to be safe. */
function filtersOnly(request: RestRequest) {
  const resourceRequest = parseResourceRequest(request.query, undefined);
  if (request.query.has("limit") || request.query.has("offset")) {
    throw pgrstError("PGRST127", "Feature not implemented", "limit and offset on PATCH and DELETE are not supported");
  }
  return resourceRequest.filters;
}

export async function updateRows(request: RestRequest): Promise<Answer> {
  const payload = parseJsonBody(request.body);
  if (!isObject(payload)) throw pgrstError("PGRST102", "Empty or invalid json", "The body of PATCH must be a JSON object");
  const filters = filtersOnly(request);
  const columns = Object.keys(payload);

  const result = await inTransaction(request, false, async (client) => {
    const relation = await requireRelation(client, request.resource);
    checkColumns(relation, columns);
    // Nothing to set changes nothing.
    if (columns.length === 0) return checkSingular(request, { total: null, rows: 0, body: "[]" });
    const params = new Params();
    const body = `(select * from pg_catalog.json_populate_record(null::${relation.qualified}, ${params.add(request.body)}::pg_catalog.json)) pgrst_body`;
    const assignments = columns.map((c) => `${quoteIdent(c)} = pgrst_body.${quoteIdent(c)}`).join(", ");
    const where = renderWhere(scopeOf(relation), filters, params);
    const statement = `update ${relation.qualified} as ${ROW_ALIAS} set ${assignments} from ${body} ${where}`;
    return checkSingular(request, await runChange(client, request, relation, statement, params));
  });
  return changeAnswer(request, result, false);
}

export async function deleteRows(request: RestRequest): Promise<Answer> {
  const filters = filtersOnly(request);
  const result = await inTransaction(request, false, async (client) => {
    const relation = await requireRelation(client, request.resource);
    const params = new Params();
    const statement = `delete from ${relation.qualified} as ${ROW_ALIAS} ${renderWhere(scopeOf(relation), filters, params)}`;
    return checkSingular(request, await runChange(client, request, relation, statement, params));
  });
  return changeAnswer(request, result, false);
}
