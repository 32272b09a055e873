// /rpc/<function>: POST with named arguments in a JSON object, GET and HEAD
// with them in the query string. Arguments travel as one JSON parameter and
// are typed by json_to_record with the argument types from the catalog, as
// the Data API does, so arrays, composites and json arrive whole.

import type { PoolClient } from "pg";
import { findFunctions, type DatabaseFunction, type FunctionArgument } from "./catalog.ts";
import { pgrstError, RestError } from "./errors.ts";
import { contentRange, EXPOSED_SCHEMA } from "./negotiation.ts";
import { inTransaction, isReadMethod, rangeHeaderOf, type RestRequest } from "./request.ts";
import { onlyElement, parseResourceRequest, readAnswer, readRows, type Answer, type ResourceRequest } from "./resource.ts";
import { Params, quoteIdent, renderWindow, ROW_ALIAS } from "./sql.ts";

/** Query-string keys that never name an argument on GET. */
const NOT_ARGUMENTS = new Set(["select", "order", "limit", "offset", "columns", "on_conflict", "and", "or", "not.and", "not.or", "apikey"]);

/** The arguments as sent: a JSON object's members (POST) or the query string's values (GET). */
interface SentArguments {
  keys: Set<string>;
  /** POST: the body as sent (numbers keep every digit); GET: built from the query string. */
  json: string;
  /** False for a POST body that is not a JSON object: only a single unnamed json argument takes it. */
  isObject: boolean;
}

function sentArguments(request: RestRequest): SentArguments {
  if (isReadMethod(request.method)) {
    const values: Record<string, string | string[]> = {};
    for (const [key, value] of request.query) {
      if (NOT_ARGUMENTS.has(key)) continue;
      const previous = values[key];
      // A repeated key is a variadic argument's list.
      values[key] = previous === undefined ? value : [...(Array.isArray(previous) ? previous : [previous]), value];
    }
    return { keys: new Set(Object.keys(values)), json: JSON.stringify(values), isObject: true };
  }
  const text = request.body.trim() === "" ? "{}" : request.body;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw pgrstError("PGRST102", "Empty or invalid json");
  }
  const isObject = typeof parsed === "object" && parsed !== null && !Array.isArray(parsed);
  return { keys: new Set(isObject ? Object.keys(parsed as object) : []), json: text, isObject };
}

const isSingleJsonArgument = (fn: DatabaseFunction): boolean =>
  fn.arguments.length === 1 && fn.arguments[0]!.name === "" && ["pg_catalog.json", "pg_catalog.jsonb"].includes(fn.arguments[0]!.type);

/** Whether `fn` can take the sent keys (on GET, keys that are not its arguments are filters). */
function accepts(fn: DatabaseFunction, keys: Set<string>, strict: boolean): boolean {
  const names = new Set(fn.arguments.map((argument) => argument.name));
  if (fn.arguments.some((argument) => argument.name === "" && !argument.hasDefault)) return false;
  if (fn.arguments.some((argument) => !argument.hasDefault && !keys.has(argument.name))) return false;
  return !strict || [...keys].every((key) => names.has(key));
}

interface Chosen {
  fn: DatabaseFunction;
  /** The sent arguments that are the function's. */
  arguments: FunctionArgument[];
  singleJson: boolean;
}

/** Picks the overload for the sent keys, as the Data API does. */
function chooseFunction(request: RestRequest, overloads: DatabaseFunction[], sent: SentArguments): Chosen {
  const strict = !isReadMethod(request.method);
  const candidates = sent.isObject ? overloads.filter((fn) => !isSingleJsonArgument(fn) && accepts(fn, sent.keys, strict)) : [];
  const matched = (fn: DatabaseFunction) => fn.arguments.filter((argument) => sent.keys.has(argument.name));
  if (candidates.length > 0) {
    const most = Math.max(...candidates.map((fn) => matched(fn).length));
    const best = candidates.filter((fn) => matched(fn).length === most);
    if (best.length > 1) {
      const signatures = best.map((fn) => `${fn.qualified}(${fn.arguments.map((a) => `${a.name} => ${a.type}`).join(", ")})`);
      throw pgrstError("PGRST203", `Could not choose the best candidate function between: ${signatures.join(", ")}`, null,
        "Try renaming the parameters or the function itself in the database so function overloading can be resolved");
    }
    return { fn: best[0]!, arguments: matched(best[0]!), singleJson: false };
  }
  const jsonFunction = strict ? overloads.find(isSingleJsonArgument) : undefined;
  if (jsonFunction) return { fn: jsonFunction, arguments: [], singleJson: true };
  throw functionNotFound(request.resource, sent.keys);
}

function functionNotFound(name: string, keys: Set<string>): RestError {
  const qualified = `${EXPOSED_SCHEMA}.${name}`;
  const list = [...keys].sort().join(", ");
  return keys.size === 0
    ? pgrstError("PGRST202", `Could not find the function ${qualified} without parameters in the schema cache`,
        `Searched for the function ${qualified} without parameters or with a single unnamed json/jsonb parameter, but no matches were found in the schema cache.`)
    : pgrstError("PGRST202", `Could not find the function ${qualified}(${list}) in the schema cache`,
        `Searched for the function ${qualified} with parameters ${list} or with a single unnamed json/jsonb parameter, but no matches were found in the schema cache.`);
}

/** The call expression, and the FROM item that types the arguments (if any). */
function renderCall(chosen: Chosen, sent: SentArguments, params: Params): { call: string; argumentsFrom: string | null } {
  const { fn } = chosen;
  if (chosen.singleJson) return { call: `${fn.qualified}(${params.add(sent.json)}::${fn.arguments[0]!.type})`, argumentsFrom: null };
  if (chosen.arguments.length === 0) return { call: `${fn.qualified}()`, argumentsFrom: null };
  const definitions = chosen.arguments.map((argument) => `${quoteIdent(argument.name)} ${argument.type}`).join(", ");
  const named = chosen.arguments
    .map((argument) => `${argument.variadic ? "variadic " : ""}${quoteIdent(argument.name)} => pgrst_args.${quoteIdent(argument.name)}`)
    .join(", ");
  return {
    call: `${fn.qualified}(${named})`,
    argumentsFrom: `pg_catalog.json_to_record(${params.add(sent.json)}::pg_catalog.json) as pgrst_args(${definitions})`,
  };
}

export async function callFunction(request: RestRequest): Promise<Answer> {
  if (!["GET", "HEAD", "POST"].includes(request.method)) {
    throw pgrstError("PGRST101", `Cannot use the ${request.method} method on RPC`);
  }
  const sent = sentArguments(request);
  // GET and HEAD never write; a POST learns whether it may once the function is known.
  return inTransaction(request, isReadMethod(request.method), async (client) => {
    const overloads = await findFunctions(client, EXPOSED_SCHEMA, request.resource);
    const chosen = chooseFunction(request, overloads, sent);
    if (!isReadMethod(request.method) && chosen.fn.volatility !== "volatile") await client.query("set transaction read only");
    // On GET the query string holds the arguments and the filters; on POST only filters.
    const argumentKeys = isReadMethod(request.method) ? new Set(chosen.arguments.map((argument) => argument.name)) : new Set<string>();
    const resourceRequest = parseResourceRequest(request.query, rangeHeaderOf(request), argumentKeys);
    return runCall(client, request, chosen, sent, resourceRequest);
  });
}

async function runCall(client: PoolClient, request: RestRequest, chosen: Chosen, sent: SentArguments, resourceRequest: ResourceRequest): Promise<Answer> {
  const params = new Params();
  const { call, argumentsFrom } = renderCall(chosen, sent, params);
  const from = argumentsFrom === null ? "" : `from ${argumentsFrom}`;
  const { returns } = chosen.fn;
  const noBody = request.method === "HEAD" || request.preferences.return === "minimal";

  if (returns.kind === "composite") {
    // Materialized, so that counting the rows does not call the function twice.
    const lateral = argumentsFrom === null ? "" : `${argumentsFrom}, lateral `;
    const source = {
      scope: { label: chosen.fn.name, columns: returns.columns },
      with: `pgrst_call as materialized (select pgrst_f.* from ${lateral}${call} pgrst_f)`,
      from: `pgrst_call ${ROW_ALIAS}`,
    };
    const result = await readRows(client, source, resourceRequest, {
      count: request.preferences.count !== null,
      body: noBody ? { kind: "none" } : { kind: "json", stripNulls: request.representation.stripNulls },
    }, params);
    const answer = readAnswer(result, resourceRequest.window, request);
    if (noBody) return { ...answer, status: request.method === "HEAD" ? answer.status : 204, body: null };
    // A function returning one row (not a set) answers with that row itself.
    if (!chosen.fn.returnsSet && !request.representation.singular && answer.body !== null) {
      return { ...answer, body: result.rows === 1 ? onlyElement(answer.body) : "null" };
    }
    return answer;
  }

  if (resourceRequest.filters.length > 0) {
    throw pgrstError("PGRST100", `"failed to parse filter" (line 1, column 1)`, `The function ${chosen.fn.name} does not return rows with columns to filter`);
  }
  const json = { "Content-Type": "application/json; charset=utf-8" };
  if (returns.kind === "void") {
    await client.query(`select ${call} ${from}`, params.values);
    return { status: 204, headers: {}, body: null };
  }
  if (!chosen.fn.returnsSet) {
    const { rows } = await client.query(`select pg_catalog.to_json(${call})::pg_catalog.text as body ${from}`, params.values);
    return { status: 200, headers: json, body: noBody ? null : (rows[0]?.body ?? "null") };
  }
  const lateral = argumentsFrom === null ? "" : `${argumentsFrom}, lateral `;
  const window = renderWindow(resourceRequest.window, params);
  const { rows } = await client.query(
    `select pg_catalog.count(*)::pg_catalog.text as page_total,
            coalesce(pg_catalog.json_agg(pgrst_values.pgrst_scalar), '[]')::pg_catalog.text as body
       from (select pgrst_f.pgrst_scalar from ${lateral}${call} as pgrst_f(pgrst_scalar) ${window}) pgrst_values`,
    params.values,
  );
  const count = Number(rows[0].page_total);
  return {
    status: 200,
    headers: { ...json, "Content-Range": contentRange(resourceRequest.window.offset, count, null) },
    body: noBody ? null : rows[0].body,
  };
}
