// Errors of the Data API in the shape PostgREST gives them: a JSON body
// {code, details, hint, message} and an HTTP status chosen from the code.

import type { ApiRole } from "../context.ts";

export interface ErrorBody {
  code: string;
  details: string | null;
  hint: string | null;
  message: string;
}

/** A refusal that becomes one HTTP answer; thrown anywhere below the router. */
export class RestError extends Error {
  readonly status: number;
  readonly body: ErrorBody;
  readonly headers: Record<string, string>;

  constructor(status: number, body: Partial<ErrorBody> & { message: string }, headers: Record<string, string> = {}) {
    super(body.message);
    this.name = "RestError";
    this.status = status;
    this.body = { code: body.code ?? "", details: body.details ?? null, hint: body.hint ?? null, message: body.message };
    this.headers = headers;
  }
}

/** A PostgREST error of its own (PGRSTxxx) with the status its table gives. */
export function pgrstError(code: PgrstCode, message: string, details: string | null = null, hint: string | null = null): RestError {
  return new RestError(PGRST_STATUS[code], { code, message, details, hint });
}

const PGRST_STATUS = {
  PGRST000: 503, // no database connection
  PGRST100: 400, // query string does not parse
  PGRST101: 405, // method not allowed on a function
  PGRST102: 400, // body is not valid JSON of the expected shape
  PGRST103: 416, // range not satisfiable
  PGRST106: 406, // schema not exposed
  PGRST107: 415, // content type not acceptable
  PGRST108: 400, // filter on a resource that is not embedded
  PGRST116: 406, // singular answer asked for, not one row
  PGRST117: 405, // method not supported
  PGRST123: 400, // aggregates disabled
  PGRST125: 404, // path not a resource
  PGRST126: 404, // root path (OpenAPI) not served
  PGRST127: 400, // feature not implemented
  PGRST200: 400, // no relationship for an embedding
  PGRST202: 404, // function not found
  PGRST203: 300, // overloaded function ambiguous
  PGRST204: 400, // column of a payload not found
  PGRST205: 404, // table not found
  PGRST301: 401, // JWT invalid
  PGRST303: 401, // JWT claims invalid (expired)
  PGRSTX00: 500, // internal
} as const;
export type PgrstCode = keyof typeof PGRST_STATUS;

/** The fields node-postgres puts on an error the server reported. */
interface DatabaseErrorLike {
  code?: unknown;
  message?: unknown;
  detail?: unknown;
  hint?: unknown;
}

const isSqlState = (code: unknown): code is string => typeof code === "string" && /^[0-9A-Z]{5}$/.test(code);

/** True when the error came from PostgreSQL with a SQLSTATE. */
export function isDatabaseError(error: unknown): error is DatabaseErrorLike & { code: string } {
  return typeof error === "object" && error !== null && isSqlState((error as DatabaseErrorLike).code);
}

/** PostgREST's mapping from a SQLSTATE to an HTTP status. */
export function statusForSqlState(code: string, role: ApiRole): number {
  if (code === "42501") return role === "anon" ? 401 : 403;
  // RAISE sqlstate 'PT402' chooses its own status.
  const custom = /^PT([1-5][0-9]{2})$/.exec(code);
  if (custom) return Number(custom[1]);
  const exact: Record<string, number> = {
    "23503": 409,
    "23505": 409,
    "25006": 405,
    "53400": 500,
    P0001: 400,
    "42883": 404,
    "42P01": 404,
    "42P17": 500,
  };
  if (code in exact) return exact[code]!;
  const byClass: Record<string, number> = {
    "08": 503, "09": 500, "0L": 403, "0P": 403, "25": 500, "28": 403, "2D": 500, "38": 500, "39": 500,
    "3B": 500, "40": 500, "53": 503, "54": 500, "55": 500, "57": 500, "58": 500, F0: 500, HV: 500, P0: 500, XX: 500,
  };
  return byClass[code.slice(0, 2)] ?? 400;
}

/** The answer for an error PostgreSQL raised while serving the request. */
export function fromDatabaseError(error: DatabaseErrorLike & { code: string }, role: ApiRole): RestError {
  const text = (value: unknown) => (typeof value === "string" && value !== "" ? value : null);
  const status = statusForSqlState(error.code, role);
  // An anonymous caller refused for want of rights is asked to authenticate.
  const headers: Record<string, string> = status === 401 ? { "WWW-Authenticate": "Bearer" } : {};
  return new RestError(
    status,
    { code: error.code, message: text(error.message) ?? "", details: text(error.detail), hint: text(error.hint) },
    headers,
  );
}
