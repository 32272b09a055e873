// The URL grammar of the Data API: select lists, filters (with and/or trees),
// order and the names in them, parsed into plain values. Nothing here knows
// SQL; names are checked against the catalog and values become parameters
// later (sql.ts).

import { pgrstError } from "./errors.ts";

export interface JsonStep {
  arrow: "->" | "->>";
  key: string;
}

/** A column, optionally followed by a JSON path (`data->a->>b`). */
export interface Field {
  column: string;
  path: JsonStep[];
}

export type SelectItem =
  | { kind: "star" }
  | { kind: "field"; field: Field; alias: string | null; cast: string | null }
  | { kind: "embed"; relation: string }
  | { kind: "aggregate" };

export const OPERATORS = [
  "eq", "neq", "gt", "gte", "lt", "lte", "like", "ilike", "match", "imatch", "in", "is", "isdistinct",
  "cs", "cd", "ov", "sl", "sr", "nxr", "nxl", "adj", "fts", "plfts", "phfts", "wfts",
] as const;
export type Operator = (typeof OPERATORS)[number];

export const FULL_TEXT_OPERATORS: ReadonlySet<Operator> = new Set(["fts", "plfts", "phfts", "wfts"]);
/** Operators that take `(any)` or `(all)` with a `{…}` list. */
const QUANTIFIABLE: ReadonlySet<Operator> = new Set(["eq", "gt", "gte", "lt", "lte", "like", "ilike", "match", "imatch"]);
const IS_VALUES = new Set(["null", "true", "false", "unknown"]);

export interface Condition {
  kind: "condition";
  field: Field;
  negate: boolean;
  operator: Operator;
  quantifier: "any" | "all" | null;
  ftsConfig: string | null;
  /** The operand as sent; for `in` the parsed list is in `list`. */
  value: string;
  list: string[] | null;
}

export interface Logic {
  kind: "logic";
  operator: "and" | "or";
  negate: boolean;
  children: Filter[];
}

export type Filter = Condition | Logic;

export interface OrderTerm {
  field: Field;
  direction: "asc" | "desc" | null;
  nulls: "first" | "last" | null;
}

// Characters that end an unquoted name.
const RESERVED = new Set([",", ".", ":", "(", ")", "!", '"']);

/** A position in one query-string value, failing with PostgREST's parse error. */
class Cursor {
  pos = 0;
  constructor(
    readonly text: string,
    readonly what: string,
  ) {}

  get done(): boolean {
    return this.pos >= this.text.length;
  }
  peek(length = 1): string {
    return this.text.slice(this.pos, this.pos + length);
  }
  eat(token: string): boolean {
    if (!this.text.startsWith(token, this.pos)) return false;
    this.pos += token.length;
    return true;
  }
  expect(token: string): void {
    if (!this.eat(token)) this.fail(`expecting "${token}"`);
  }
  fail(expecting: string): never {
    const found = this.done ? "end of input" : `"${this.peek()}"`;
    throw pgrstError(
      "PGRST100",
      `"failed to parse ${this.what} (${this.text})" (line 1, column ${this.pos + 1})`,
      `unexpected ${found} ${expecting}`,
    );
  }
}

function readQuoted(cursor: Cursor): string {
  cursor.expect('"');
  let out = "";
  while (!cursor.done) {
    const ch = cursor.peek();
    cursor.pos += 1;
    if (ch === "\\" && !cursor.done) {
      out += cursor.peek();
      cursor.pos += 1;
    } else if (ch === '"') {
      return out;
    } else {
      out += ch;
    }
  }
  return cursor.fail('expecting closing "\\""');
}

function readName(cursor: Cursor, expecting = "expecting a name"): string {
  if (cursor.peek() === '"') return readQuoted(cursor);
  const start = cursor.pos;
  while (!cursor.done && !RESERVED.has(cursor.peek()) && cursor.peek(2) !== "->") cursor.pos += 1;
  if (cursor.pos === start) cursor.fail(expecting);
  return cursor.text.slice(start, cursor.pos);
}

function readField(cursor: Cursor): Field {
  const column = readName(cursor, "expecting a column name");
  const path: JsonStep[] = [];
  for (;;) {
    const arrow = cursor.eat("->>") ? "->>" : cursor.eat("->") ? "->" : null;
    if (!arrow) break;
    path.push({ arrow, key: readName(cursor, "expecting a JSON key") });
  }
  return { column, path };
}

function expectEnd(cursor: Cursor): void {
  if (!cursor.done) cursor.fail('expecting "," or end of input');
}

/** The `select` parameter. An empty value selects no columns. */
export function parseSelect(text: string): SelectItem[] {
  if (text === "") return [];
  const cursor = new Cursor(text, "select");
  const items: SelectItem[] = [];
  do items.push(readSelectItem(cursor));
  while (cursor.eat(","));
  expectEnd(cursor);
  return items;
}

/** Reads past `!hint` and a parenthesised select list of an embedding. */
function embedding(cursor: Cursor, relation: string): SelectItem {
  while (cursor.eat("!")) readName(cursor);
  if (cursor.peek() !== "(") cursor.fail('expecting "("');
  let depth = 0;
  let quoted = false;
  do {
    const ch = cursor.peek();
    if (ch === "") cursor.fail('expecting ")"');
    if (quoted) {
      if (ch === "\\") cursor.pos += 1;
      else if (ch === '"') quoted = false;
    } else if (ch === '"') quoted = true;
    else if (ch === "(") depth += 1;
    else if (ch === ")") depth -= 1;
    cursor.pos += 1;
  } while (depth > 0 || quoted);
  return { kind: "embed", relation };
}

/** Reads past an aggregate such as `count()` or `amount.sum()::int` up to the next item. */
function aggregate(cursor: Cursor): SelectItem {
  let depth = 0;
  while (!cursor.done && !(depth === 0 && cursor.peek() === ",")) {
    if (cursor.peek() === "(") depth += 1;
    else if (cursor.peek() === ")") depth -= 1;
    cursor.pos += 1;
  }
  return { kind: "aggregate" };
}

function readSelectItem(cursor: Cursor): SelectItem {
  if (cursor.eat("*")) return { kind: "star" };
  if (cursor.eat("...")) return embedding(cursor, readName(cursor));
  const start = cursor.pos;
  let alias: string | null = readName(cursor);
  if (cursor.peek() === ":" && cursor.peek(2) !== "::") {
    cursor.pos += 1;
    if (cursor.eat("...")) return embedding(cursor, readName(cursor));
  } else {
    cursor.pos = start;
    alias = null;
  }
  if (cursor.text.startsWith("count()", cursor.pos)) return aggregate(cursor);
  const field = readField(cursor);
  if (cursor.peek() === "(" || cursor.peek() === "!") return embedding(cursor, field.column);
  if (cursor.peek() === ".") return aggregate(cursor); // col.sum() and the like
  let cast: string | null = null;
  if (cursor.eat("::")) {
    const from = cursor.pos;
    while (!cursor.done && cursor.peek() !== ",") cursor.pos += 1;
    cast = cursor.text.slice(from, cursor.pos);
    if (!/^[A-Za-z_][A-Za-z0-9_ ]*(\[\])*$/.test(cast)) cursor.fail("expecting a type name");
  }
  return { kind: "field", field, alias, cast };
}

/** The `order` parameter: `col.desc.nullslast,other`. */
export function parseOrder(text: string): OrderTerm[] {
  const cursor = new Cursor(text, "order");
  const terms: OrderTerm[] = [];
  do {
    const field = readField(cursor);
    const term: OrderTerm = { field, direction: null, nulls: null };
    while (cursor.eat(".")) {
      const word = readName(cursor, "expecting asc, desc, nullsfirst or nullslast");
      if (word === "asc" || word === "desc") term.direction = word;
      else if (word === "nullsfirst") term.nulls = "first";
      else if (word === "nullslast") term.nulls = "last";
      else cursor.fail("expecting asc, desc, nullsfirst or nullslast");
    }
    terms.push(term);
  } while (cursor.eat(","));
  expectEnd(cursor);
  return terms;
}

/** A query-string key naming a column to filter on (`age`, `data->>kind`). */
export function parseFilterKey(key: string): Field | { embedded: string } {
  const cursor = new Cursor(key, "filter");
  const field = readField(cursor);
  if (cursor.peek() === ".") return { embedded: field.column };
  expectEnd(cursor);
  return field;
}

/** A list of names such as `columns` or `on_conflict`: `a,"b c"`. */
export function parseNameList(text: string, what: string): string[] {
  const cursor = new Cursor(text, what);
  const names: string[] = [];
  do names.push(readName(cursor));
  while (cursor.eat(","));
  expectEnd(cursor);
  return names;
}

/**
 * The operation of a filter: `[not.]op[(any|all|config)].value`. Inside a
 * logic tree a quoted operand is unquoted, as there `,` and `)` are reserved.
 */
export function parseOperation(text: string, field: Field, inLogicTree: boolean): Condition {
  const fail = (): never => {
    throw pgrstError("PGRST100", `"failed to parse filter (${text})" (line 1, column 1)`,
      `unexpected "${text.slice(0, 1) || "end of input"}" expecting an operator such as eq, in or is`);
  };
  let rest = text;
  let negate = false;
  if (rest.startsWith("not.")) {
    negate = true;
    rest = rest.slice(4);
  }
  const match = /^([a-z]+)(?:\(([^)]*)\))?\.([\s\S]*)$/.exec(rest);
  if (!match) return fail();
  const operator = match[1] as Operator;
  const modifier = match[2];
  let value = match[3]!;
  if (!(OPERATORS as readonly string[]).includes(operator)) return fail();

  let quantifier: Condition["quantifier"] = null;
  let ftsConfig: string | null = null;
  if (modifier !== undefined) {
    if (FULL_TEXT_OPERATORS.has(operator)) ftsConfig = modifier;
    else if ((modifier === "any" || modifier === "all") && QUANTIFIABLE.has(operator)) quantifier = modifier;
    else return fail();
  }
  let list: string[] | null = null;
  if (operator === "in") {
    list = parseInList(value, text);
  } else if (operator === "is") {
    value = value.toLowerCase();
    if (!IS_VALUES.has(value)) return fail();
  } else if (inLogicTree && value.length >= 2 && value.startsWith('"') && value.endsWith('"')) {
    value = readQuoted(new Cursor(value, "filter"));
  }
  return { kind: "condition", field, negate, operator, quantifier, ftsConfig, value, list };
}

/** `(a,"b,c",d)`: the operand of `in`, with `"` quoting and `\` escapes. */
function parseInList(value: string, whole: string): string[] {
  const cursor = new Cursor(value, `filter (${whole})`);
  cursor.expect("(");
  const items: string[] = [];
  if (cursor.eat(")")) {
    expectEnd(cursor);
    return items;
  }
  do {
    if (cursor.peek() === '"') {
      items.push(readQuoted(cursor));
    } else {
      const start = cursor.pos;
      while (!cursor.done && cursor.peek() !== "," && cursor.peek() !== ")") cursor.pos += 1;
      items.push(cursor.text.slice(start, cursor.pos));
    }
  } while (cursor.eat(","));
  cursor.expect(")");
  expectEnd(cursor);
  return items;
}

// Deeper trees are refused before they can exhaust a stack here or in the database.
const MAX_LOGIC_DEPTH = 32;

/** `(a.eq.1,and(b.gt.2,not.c.is.null))`: the value of `or=` / `and=`. */
export function parseLogicTree(operator: "and" | "or", negate: boolean, text: string, depth = 1): Logic {
  const what = `logic tree (${text})`;
  if (!text.startsWith("(") || !text.endsWith(")")) new Cursor(text, what).fail('expecting "("');
  if (depth > MAX_LOGIC_DEPTH) new Cursor(text, what).fail(`(logic trees nest at most ${MAX_LOGIC_DEPTH} deep)`);
  const children = splitTopLevel(text.slice(1, -1), what).map((item) => parseLogicItem(item, what, depth));
  return { kind: "logic", operator, negate, children };
}

function parseLogicItem(item: string, what: string, depth: number): Filter {
  const nested = /^(not\.)?(and|or)(\([\s\S]*\))$/.exec(item);
  if (nested) return parseLogicTree(nested[2] as "and" | "or", nested[1] !== undefined, nested[3]!, depth + 1);
  const cursor = new Cursor(item, what);
  const field = readField(cursor);
  cursor.expect(".");
  return parseOperation(item.slice(cursor.pos), field, true);
}

/** Splits at commas outside parentheses and double quotes. */
function splitTopLevel(text: string, what: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let quoted = false;
  let start = 0;
  for (let i = 0; i < text.length; i += 1) {
    const ch = text[i];
    if (quoted) {
      if (ch === "\\") i += 1;
      else if (ch === '"') quoted = false;
    } else if (ch === '"') quoted = true;
    else if (ch === "(") depth += 1;
    else if (ch === ")") depth -= 1;
    else if (ch === "," && depth === 0) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
    if (depth < 0) new Cursor(text, what).fail('unbalanced ")"');
  }
  if (depth !== 0 || quoted) new Cursor(text, what).fail('expecting ")"');
  parts.push(text.slice(start));
  if (parts.some((part) => part === "")) new Cursor(text, what).fail("expecting a filter");
  return parts;
}
