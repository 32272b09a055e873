// The `filter` of a database-change subscription, as the realtime client
// writes it: conditions `column=operator.value` joined by commas (all must
// hold), an operator optionally preceded by `not.`, values that contain
// `,()"\` or outer spaces in double quotes with backslash escapes, and lists
// for `in` as `in.(a,b,"c,d")`.

export type FilterOperator =
  | "eq" | "neq" | "gt" | "gte" | "lt" | "lte"
  | "in" | "like" | "ilike" | "match" | "imatch" | "is" | "isdistinct";

export interface ColumnCondition {
  column: string;
  operator: FilterOperator;
  negated: boolean;
  /** A text for most operators, a list for `in`, a keyword for `is`. */
  value: string | string[];
}

export class FilterError extends Error {}

const OPERATORS = new Set<string>(["eq", "neq", "gt", "gte", "lt", "lte", "in", "like", "ilike", "match", "imatch", "is", "isdistinct"]);
const IS_VALUES = new Set(["null", "true", "false", "unknown"]);

export function parseFilter(text: string): ColumnCondition[] {
  if (text.trim() === "") return [];
  return splitOutsideQuotes(text, ",", true).map(parseCondition);
}

function parseCondition(text: string): ColumnCondition {
  const equals = text.indexOf("=");
  if (equals <= 0) throw new FilterError(`"${text}" is not of the form column=operator.value`);
  const column = text.slice(0, equals).trim();
  let rest = text.slice(equals + 1);
  let negated = false;
  if (rest.startsWith("not.")) {
    negated = true;
    rest = rest.slice(4);
  }
  const dot = rest.indexOf(".");
  const operator = dot < 0 ? rest : rest.slice(0, dot);
  if (!OPERATORS.has(operator)) throw new FilterError(`unknown filter operator "${operator}"`);
  if (dot < 0) throw new FilterError(`the filter on "${column}" has no value`);
  const raw = rest.slice(dot + 1);
  return { column, operator: operator as FilterOperator, negated, value: parseValue(operator as FilterOperator, raw) };
}

function parseValue(operator: FilterOperator, raw: string): string | string[] {
  if (operator === "in") {
    if (!raw.startsWith("(") || !raw.endsWith(")")) throw new FilterError("an in filter needs a list in parentheses");
    const items = splitOutsideQuotes(raw.slice(1, -1), ",", false).map(unquote);
    if (items.length === 0 || (items.length === 1 && items[0] === "")) throw new FilterError("an in filter needs at least one value");
    return items;
  }
  if (operator === "is") {
    const keyword = raw.toLowerCase();
    if (!IS_VALUES.has(keyword)) throw new FilterError("an is filter takes null, true, false or unknown");
    return keyword;
  }
  return unquote(raw);
}

// Splits on a separator that is not inside double quotes (nor, at the top
// level of a filter, inside the parentheses of an in list).
function splitOutsideQuotes(text: string, separator: string, respectParentheses: boolean): string[] {
  const parts: string[] = [];
  let current = "";
  let quoted = false;
  let depth = 0;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (quoted && ch === "\\" && i + 1 < text.length) {
      current += ch + text[++i];
      continue;
    }
    if (ch === '"') quoted = !quoted;
    else if (!quoted && respectParentheses && ch === "(") depth++;
    else if (!quoted && respectParentheses && ch === ")") depth--;
    if (!quoted && depth === 0 && ch === separator) {
      parts.push(current);
      current = "";
      continue;
    }
    current += ch;
  }
  if (quoted) throw new FilterError("a quoted filter value is not closed");
  if (depth !== 0) throw new FilterError("the parentheses of a filter do not match");
  parts.push(current);
  return parts;
}

function unquote(value: string): string {
  if (!(value.length >= 2 && value.startsWith('"') && value.endsWith('"'))) return value;
  return value.slice(1, -1).replace(/\\(.)/g, "$1");
}

/**
 * The conditions as SQL over the row alias `t`, with their values appended
 * to `params` (never written into the text). Columns must be checked against
 * the table first; they are quoted by `quote`.
 */
export function conditionsSql(conditions: ColumnCondition[], params: unknown[], quote: (name: string) => string): string {
  if (conditions.length === 0) return "true";
  return conditions.map((condition) => conditionSql(condition, params, quote)).join(" and ");
}

function conditionSql(condition: ColumnCondition, params: unknown[], quote: (name: string) => string): string {
  const column = `t.${quote(condition.column)}`;
  const param = (value: unknown) => {
    params.push(value);
    return `$${params.length}`;
  };
  let sql: string;
  switch (condition.operator) {
    case "eq": sql = `${column} = ${param(condition.value)}`; break;
    case "neq": sql = `${column} <> ${param(condition.value)}`; break;
    case "gt": sql = `${column} > ${param(condition.value)}`; break;
    case "gte": sql = `${column} >= ${param(condition.value)}`; break;
    case "lt": sql = `${column} < ${param(condition.value)}`; break;
    case "lte": sql = `${column} <= ${param(condition.value)}`; break;
    case "in": sql = `${column} = any(${param(condition.value)})`; break;
    case "like": sql = `${column}::text like ${param(condition.value)}`; break;
    case "ilike": sql = `${column}::text ilike ${param(condition.value)}`; break;
    case "match": sql = `${column}::text ~ ${param(condition.value)}`; break;
    case "imatch": sql = `${column}::text ~* ${param(condition.value)}`; break;
    case "isdistinct": sql = `${column} is distinct from ${param(condition.value)}`; break;
    case "is": sql = `${column} is ${isKeyword(condition.value)}`; break;
  }
  return condition.negated ? `not (${sql})` : `(${sql})`;
}

function isKeyword(value: string | string[]): string {
  if (typeof value !== "string" || !IS_VALUES.has(value)) throw new FilterError("an is filter takes null, true, false or unknown");
  return value;
}
