// SQL text for a parsed request. Identifiers reach the text only after they
// were found in the catalog, and then quoted; type names only as the catalog
// spells them; operators only from the fixed tables below. Every value from
// the request is a bind parameter, cast to the type it is compared with.

import type { Column } from "./catalog.ts";
import { RestError } from "./errors.ts";
import { FULL_TEXT_OPERATORS, type Condition, type Field, type Filter, type OrderTerm, type SelectItem } from "./grammar.ts";
import type { PageWindow } from "./negotiation.ts";

/** The alias of the resource's rows in every query. */
export const ROW_ALIAS = "pgrst_t";

export const quoteIdent = (name: string): string => `"${name.replace(/"/g, '""')}"`;

/** Bind parameters in the order they appear as $1, $2, … */
export class Params {
  readonly values: unknown[] = [];
  add(value: unknown): string {
    this.values.push(value);
    return `$${this.values.length}`;
  }
}

/** The rows a request reads or writes: their columns and a name for messages. */
export interface Scope {
  label: string;
  columns: Map<string, Column>;
}

const TEXT = "pg_catalog.text";
const JSONB = "pg_catalog.jsonb";

export function unknownColumn(scope: Scope, column: string): RestError {
  return new RestError(400, { code: "42703", message: `column ${scope.label}.${column} does not exist` });
}

export function columnOf(scope: Scope, name: string): Column {
  const column = scope.columns.get(name);
  if (!column) throw unknownColumn(scope, name);
  return column;
}

/** A field as an SQL expression with its type. */
function renderField(scope: Scope, field: Field, params: Params): { sql: string; type: string } {
  const column = columnOf(scope, field.column);
  let sql = `${ROW_ALIAS}.${quoteIdent(column.name)}`;
  if (field.path.length === 0) return { sql, type: column.type };
  sql = `pg_catalog.to_jsonb(${sql})`;
  for (const step of field.path) {
    const key = /^-?[0-9]{1,9}$/.test(step.key) ? `${params.add(Number(step.key))}::pg_catalog.int4` : `${params.add(step.key)}::${TEXT}`;
    sql = `${sql} ${step.arrow} ${key}`;
  }
  return { sql: `(${sql})`, type: field.path.at(-1)!.arrow === "->>" ? TEXT : JSONB };
}

const COMPARISON: Partial<Record<Condition["operator"], string>> = {
  eq: "=", neq: "<>", gt: ">", gte: ">=", lt: "<", lte: "<=",
  isdistinct: "is distinct from",
  cs: "@>", cd: "<@", ov: "&&", sl: "<<", sr: ">>", nxr: "&<", nxl: "&>", adj: "-|-",
};
const PATTERN: Partial<Record<Condition["operator"], string>> = { like: "like", ilike: "ilike", match: "~", imatch: "~*" };
const IS_KEYWORD: Record<string, string> = { null: "null", true: "true", false: "false", unknown: "unknown" };
const TS_QUERY: Record<string, string> = {
  fts: "pg_catalog.to_tsquery", plfts: "pg_catalog.plainto_tsquery", phfts: "pg_catalog.phraseto_tsquery", wfts: "pg_catalog.websearch_to_tsquery",
};
const QUANTIFIER = { any: "any", all: "all" } as const;

function renderCondition(scope: Scope, condition: Condition, params: Params): string {
  const field = renderField(scope, condition.field, params);
  const sql = renderTest(field, condition, params);
  return condition.negate ? `not (${sql})` : sql;
}

function renderTest(field: { sql: string; type: string }, condition: Condition, params: Params): string {
  const { operator, value } = condition;
  if (operator === "is") return `${field.sql} is ${IS_KEYWORD[value]}`;
  if (operator === "in") return `${field.sql} = any(${params.add(condition.list)}::${field.type}[])`;
  if (FULL_TEXT_OPERATORS.has(operator)) {
    const config = condition.ftsConfig === null ? "" : `${params.add(condition.ftsConfig)}::pg_catalog.regconfig, `;
    const document = field.type === "pg_catalog.tsvector" ? field.sql : `pg_catalog.to_tsvector(${config}${field.sql})`;
    return `${document} @@ ${TS_QUERY[operator]}(${config}${params.add(value)}::${TEXT})`;
  }
  const pattern = PATTERN[operator];
  if (pattern) {
    // `*` stands for `%` so that patterns need no percent-encoding.
    const text = operator === "like" || operator === "ilike" ? value.replace(/\*/g, "%") : value;
    if (condition.quantifier) return `${field.sql} ${pattern} ${QUANTIFIER[condition.quantifier]}(${params.add(text)}::${TEXT}[])`;
    return `${field.sql} ${pattern} ${params.add(text)}::${TEXT}`;
  }
  const comparison = COMPARISON[operator]!;
  if (condition.quantifier) {
    return `${field.sql} ${comparison} ${QUANTIFIER[condition.quantifier]}(${params.add(value)}::${field.type}[])`;
  }
  return `${field.sql} ${comparison} ${params.add(value)}::${field.type}`;
}

export function renderFilter(scope: Scope, filter: Filter, params: Params): string {
  if (filter.kind === "condition") return renderCondition(scope, filter, params);
  const joined = filter.children.map((child) => renderFilter(scope, child, params)).join(` ${filter.operator} `);
  return filter.negate ? `not (${joined})` : `(${joined})`;
}

/** `where …` for the filters, or nothing. */
export function renderWhere(scope: Scope, filters: Filter[], params: Params): string {
  if (filters.length === 0) return "";
  return `where ${filters.map((filter) => renderFilter(scope, filter, params)).join(" and ")}`;
}

export function renderOrder(scope: Scope, terms: OrderTerm[], params: Params): string {
  if (terms.length === 0) return "";
  const rendered = terms.map((term) => {
    const nulls = term.nulls === null ? "" : term.nulls === "first" ? " nulls first" : " nulls last";
    return `${renderField(scope, term.field, params).sql} ${term.direction === "desc" ? "desc" : "asc"}${nulls}`;
  });
  return `order by ${rendered.join(", ")}`;
}

/**
 * The select list. `casts` maps each cast named in the request to the type's
 * SQL name as the catalog gives it.
 */
export function renderSelectList(scope: Scope, items: SelectItem[], casts: Map<string, string>, params: Params): string {
  return items
    .map((item) => {
      if (item.kind === "star") return `${ROW_ALIAS}.*`;
      if (item.kind !== "field") throw new Error("embedded resources and aggregates are refused before rendering");
      const field = renderField(scope, item.field, params);
      const name = item.alias ?? item.field.path.at(-1)?.key ?? item.field.column;
      const sql = item.cast === null ? field.sql : `(${field.sql})::${casts.get(item.cast)}`;
      return `${sql} as ${quoteIdent(name)}`;
    })
    .join(", ");
}

export function renderWindow(window: PageWindow, params: Params): string {
  const limit = window.limit === null ? "" : `limit ${params.add(window.limit)}::pg_catalog.int8 `;
  return `${limit}offset ${params.add(window.offset)}::pg_catalog.int8`;
}

/** How the answer's rows become its body. */
export type BodyShape = { kind: "none" } | { kind: "json"; stripNulls: boolean };

/** The body, the row count and (when asked) the total, from rows named `_postgrest_t`. */
export function renderAggregate(body: BodyShape, total: string | null): string {
  const json = "coalesce(pg_catalog.json_agg(_postgrest_t), '[]')";
  const bodySql = body.kind === "none" ? "null::pg_catalog.text" : body.stripNulls ? `pg_catalog.json_strip_nulls(${json})::pg_catalog.text` : `${json}::pg_catalog.text`;
  return `select ${total ?? "null::pg_catalog.int8"}::pg_catalog.text as total,
                 pg_catalog.count(*)::pg_catalog.text as page_total,
                 ${bodySql} as body`;
}
