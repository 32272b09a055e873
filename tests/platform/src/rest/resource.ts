// Reading rows of a resource (a table, a view or the rows a function
// returns): the query-string parts shared by every method, the read query,
// and its answer with Content-Range, counts and the singular form.

import type { PoolClient } from "pg";
import { resolveTypeName } from "./catalog.ts";
import { pgrstError, RestError } from "./errors.ts";
import {
  parseFilterKey, parseLogicTree, parseOperation, parseOrder, parseSelect,
  type Filter, type OrderTerm, type SelectItem,
} from "./grammar.ts";
import { contentRange, pageWindow, type PageWindow, type Preferences, type Representation } from "./negotiation.ts";
import {
  Params, renderAggregate, renderOrder, renderSelectList, renderWhere, renderWindow,
  ROW_ALIAS, type BodyShape, type Scope,
} from "./sql.ts";

/** Query-string keys that are not filters (`apikey` is the gateway's). */
const RESERVED_KEYS = new Set(["select", "order", "limit", "offset", "columns", "on_conflict", "apikey"]);
const LOGIC_KEYS: Record<string, { operator: "and" | "or"; negate: boolean }> = {
  and: { operator: "and", negate: false },
  or: { operator: "or", negate: false },
  "not.and": { operator: "and", negate: true },
  "not.or": { operator: "or", negate: true },
};

export interface ResourceRequest {
  select: SelectItem[];
  filters: Filter[];
  order: OrderTerm[];
  window: PageWindow;
}

/**
 * The select list, filters, order and rows of the query string. Keys in
 * `argumentKeys` (a function's arguments on GET) are not filters.
 */
export function parseResourceRequest(
  query: URLSearchParams,
  rangeHeader: string | undefined,
  argumentKeys: ReadonlySet<string> = new Set(),
): ResourceRequest {
  const filters: Filter[] = [];
  for (const [key, value] of query) {
    if (RESERVED_KEYS.has(key) || argumentKeys.has(key)) continue;
    const logic = LOGIC_KEYS[key];
    if (logic) {
      filters.push(parseLogicTree(logic.operator, logic.negate, value));
      continue;
    }
    const field = parseFilterKey(key);
    if ("embedded" in field) {
      throw pgrstError("PGRST108", `'${field.embedded}' is not an embedded resource in this request`, null,
        `Verify that '${field.embedded}' is included in the 'select' query parameter.`);
    }
    filters.push(parseOperation(value, field, false));
  }
  const order = query.get("order");
  return {
    select: parseSelect(query.get("select") ?? "*"),
    filters,
    order: order === null ? [] : parseOrder(order),
    window: pageWindow(rangeHeader, query.get("limit"), query.get("offset")),
  };
}

/** Refuses what the select list asks for beyond the resource's own columns. */
export function checkSelectable(label: string, items: SelectItem[]): void {
  for (const item of items) {
    if (item.kind === "embed") {
      throw pgrstError(
        "PGRST200",
        `Could not find a relationship between '${label}' and '${item.relation}' in the schema cache`,
        `Searched for a foreign key relationship between '${label}' and '${item.relation}' in the schema 'public', but no matches were found.`,
      );
    }
    if (item.kind === "aggregate") throw pgrstError("PGRST123", "Use of aggregate functions is not allowed");
  }
}

/** The SQL name of each type the select list casts to. */
export async function resolveCasts(client: PoolClient, items: SelectItem[]): Promise<Map<string, string>> {
  const casts = new Map<string, string>();
  for (const item of items) {
    if (item.kind !== "field" || item.cast === null || casts.has(item.cast)) continue;
    const type = await resolveTypeName(client, item.cast);
    if (type === null) throw new RestError(400, { code: "42704", message: `type "${item.cast}" does not exist` });
    casts.set(item.cast, type);
  }
  return casts;
}

/** Where the rows come from: `from` names them as ROW_ALIAS; `with` runs first. */
export interface RowSource {
  scope: Scope;
  from: string;
  with?: string;
}

export interface RowsResult {
  total: number | null;
  rows: number;
  body: string | null;
}

export function rowsResult(row: { total: string | null; page_total: string; body: string | null }): RowsResult {
  return { total: row.total === null ? null : Number(row.total), rows: Number(row.page_total), body: row.body };
}

/** Runs the read of a resource and counts it when asked; `params` may already hold the source's own. */
export async function readRows(
  client: PoolClient,
  source: RowSource,
  request: ResourceRequest,
  options: { count: boolean; body: BodyShape },
  params = new Params(),
): Promise<RowsResult> {
  checkSelectable(source.scope.label, request.select);
  const casts = await resolveCasts(client, request.select);
  const where = renderWhere(source.scope, request.filters, params);
  const select = renderSelectList(source.scope, request.select, casts, params);
  const order = renderOrder(source.scope, request.order, params);
  const window = renderWindow(request.window, params);
  const total = options.count ? `(select pg_catalog.count(*) from ${source.from} ${where})` : null;
  const sql = `${source.with ? `with ${source.with} ` : ""}${renderAggregate(options.body, total)}
    from (select ${select} from ${source.from} ${where} ${order} ${window}) _postgrest_t`;
  const { rows } = await client.query(sql, params.values);
  return rowsResult(rows[0]);
}

export interface Answer {
  status: number;
  headers: Record<string, string>;
  /** Null for no body (HEAD, 204, return=minimal). */
  body: string | null;
}

export function singularRefusal(rows: number): RestError {
  return pgrstError("PGRST116", "Cannot coerce the result to a single JSON object", `The result contains ${rows} rows`);
}

/** The single element of a JSON array that has exactly one. */
export function onlyElement(arrayJson: string): string {
  // json_agg writes one element as "[" + element + "]".
  return arrayJson.trim().slice(1, -1).trim();
}

/** The answer to a read: 200, 206 for part of a counted set, 416 past its end. */
export function readAnswer(
  result: RowsResult,
  window: PageWindow,
  request: { representation: Representation; preferences: Preferences; applied: string[] },
): Answer {
  const { representation } = request;
  const headers: Record<string, string> = {
    "Content-Type": representation.contentType,
    "Content-Range": contentRange(window.offset, result.rows, result.total),
  };
  if (request.preferences.count) request.applied.push(`count=${request.preferences.count}`);
  const { total } = result;
  if (total !== null && window.offset > 0 && window.offset >= total) {
    const error = pgrstError("PGRST103", "Requested range not satisfiable",
      `An offset of ${window.offset} was requested, but there are only ${total} rows.`);
    throw new RestError(error.status, error.body, { "Content-Range": `*/${total}` });
  }
  if (representation.singular) {
    if (result.rows !== 1) throw singularRefusal(result.rows);
    return { status: 200, headers, body: result.body === null ? null : onlyElement(result.body) };
  }
  const partial = total !== null && (window.offset > 0 || window.offset + result.rows < total);
  return { status: partial ? 206 : 200, headers, body: result.body };
}

export { ROW_ALIAS };
