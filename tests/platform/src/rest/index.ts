// The Data API at /rest/v1: the subset of PostgREST that supabase-js emits,
// each request run in one transaction as the caller's database role so that
// the database's grants and row rules decide. See README.md beside this file.

import type { IncomingMessage, ServerResponse } from "node:http";
import type { ApiRole, HttpService, PlatformContext } from "../context.ts";
import { fromDatabaseError, isDatabaseError, pgrstError, RestError } from "./errors.ts";
import { checkContentType, errorAnswer, readBody, writeAnswer } from "./http.ts";
import { identifyCaller } from "./identity.ts";
import { checkSchema, negotiateRepresentation, parsePreferences } from "./negotiation.ts";
import { readRelation } from "./read.ts";
import type { RestRequest } from "./request.ts";
import type { Answer } from "./resource.ts";
import { callFunction } from "./rpc.ts";
import { deleteRows, insertRows, updateRows } from "./write.ts";

export interface RestOptions {
  /** Largest request body accepted (413 beyond). */
  maxBodyBytes?: number;
  /** Longest request target (path and query) accepted (414 beyond). */
  maxUrlBytes?: number;
  /** Each request's statement_timeout. */
  statementTimeoutMs?: number;
}

const PREFIX = "/rest/v1";
const DEFAULTS: Required<RestOptions> = { maxBodyBytes: 1024 * 1024, maxUrlBytes: 16 * 1024, statementTimeoutMs: 8000 };

type Route = { kind: "table"; name: string } | { kind: "rpc"; name: string };

function route(pathname: string): Route {
  const rest = pathname.slice(PREFIX.length);
  if (rest === "" || rest === "/") {
    throw pgrstError("PGRST126", "The root of the Data API (its OpenAPI description) is not served here");
  }
  let segments: string[];
  try {
    segments = rest.slice(1).split("/").map(decodeURIComponent);
  } catch {
    throw pgrstError("PGRST125", `Invalid path specified in request URL`);
  }
  if (segments.length === 1 && segments[0] !== "") return { kind: "table", name: segments[0]! };
  if (segments.length === 2 && segments[0] === "rpc" && segments[1] !== "") return { kind: "rpc", name: segments[1]! };
  throw pgrstError("PGRST125", "Invalid path specified in request URL");
}

function dispatch(target: Route, request: RestRequest): Promise<Answer> {
  if (target.kind === "rpc") return callFunction(request);
  switch (request.method) {
    case "GET":
    case "HEAD":
      return readRelation(request);
    case "POST":
      return insertRows(request);
    case "PATCH":
      return updateRows(request);
    case "DELETE":
      return deleteRows(request);
    default:
      throw pgrstError("PGRST117", `Unsupported HTTP method: ${request.method}`);
  }
}

export function createRest(ctx: PlatformContext, options: RestOptions = {}): HttpService {
  const settings = { ...DEFAULTS, ...options };

  /** `judged.role` is who errors are judged for (42501 is 401 for anon, 403 otherwise). */
  async function serve(request: IncomingMessage, pathname: string, judged: { role: ApiRole }): Promise<Answer> {
    const method = (request.method ?? "GET").toUpperCase();
    if ((request.url ?? "").length > settings.maxUrlBytes) {
      throw new RestError(414, { message: `The request URL is longer than the limit of ${settings.maxUrlBytes} bytes` });
    }
    const target = route(pathname);
    // The methods a resource takes; what the caller may do there is the database's to say.
    if (method === "OPTIONS") return { status: 200, headers: { Allow: target.kind === "rpc" ? "OPTIONS,GET,HEAD,POST" : "OPTIONS,GET,HEAD,POST,PATCH,DELETE" }, body: null };
    checkSchema(method, request.headers);
    const url = new URL(request.url ?? "/", "http://localhost");
    const caller = await identifyCaller(ctx, request.headers, url.searchParams.get("apikey"));
    judged.role = caller.role;
    const hasBody = method === "POST" || method === "PATCH";
    if (hasBody) checkContentType(request);
    const body = hasBody ? await readBody(request, settings.maxBodyBytes) : "";
    const restRequest: RestRequest = {
      method,
      resource: target.name,
      apiPath: target.kind === "rpc" ? `/rpc/${target.name}` : `/${target.name}`,
      query: url.searchParams,
      headers: request.headers,
      caller,
      preferences: parsePreferences(request.headers.prefer),
      representation: negotiateRepresentation(request.headers.accept),
      body,
      pool: ctx.adminPool,
      statementTimeoutMs: settings.statementTimeoutMs,
      applied: [],
    };
    const answer = await dispatch(target, restRequest);
    if (restRequest.applied.length > 0) answer.headers["Preference-Applied"] = [...new Set(restRequest.applied)].join(", ");
    return answer;
  }

  function answerForError(request: IncomingMessage, error: unknown, role: ApiRole): Answer {
    if (error instanceof RestError) return errorAnswer(error);
    if (isDatabaseError(error)) return errorAnswer(fromDatabaseError(error, role));
    ctx.log("rest", `internal error on ${request.method} ${request.url?.split("?")[0]}: ${error instanceof Error ? error.message : String(error)}`);
    return errorAnswer(pgrstError("PGRSTX00", "Internal server error"));
  }

  return {
    async handle(request: IncomingMessage, response: ServerResponse): Promise<boolean> {
      const pathname = (request.url ?? "").split("?")[0]!;
      if (pathname !== PREFIX && !pathname.startsWith(`${PREFIX}/`)) return false;
      const judged: { role: ApiRole } = { role: "anon" };
      let answer: Answer;
      try {
        answer = await serve(request, pathname, judged);
      } catch (error) {
        answer = answerForError(request, error, judged.role);
      }
      writeAnswer(request, response, answer);
      return true;
    },
  };
}
