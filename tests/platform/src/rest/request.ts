// One Data API request once its route, caller and headers are known: what
// the handlers of tables and functions receive.

import type { IncomingHttpHeaders } from "node:http";
import type { Pool, PoolClient } from "pg";
import type { Caller } from "./identity.ts";
import type { Preferences, Representation } from "./negotiation.ts";
import { inRequestTransaction } from "./transaction.ts";

export interface RestRequest {
  method: string;
  /** The table, view or function named by the path. */
  resource: string;
  /** The path as the Data API sees it (`/notes`, `/rpc/fn`), for request.path. */
  apiPath: string;
  query: URLSearchParams;
  headers: IncomingHttpHeaders;
  caller: Caller;
  preferences: Preferences;
  representation: Representation;
  /** The request body as text; empty without one. */
  body: string;
  pool: Pool;
  statementTimeoutMs: number;
  /** Preferences honoured, for the Preference-Applied header. */
  applied: string[];
}

export const isReadMethod = (method: string): boolean => method === "GET" || method === "HEAD";

/** The `Range` header, which only reads honour. */
export function rangeHeaderOf(request: RestRequest): string | undefined {
  const range = request.headers.range;
  return isReadMethod(request.method) ? range : undefined;
}

export async function inTransaction<T>(
  request: RestRequest,
  readOnly: boolean,
  work: (client: PoolClient) => Promise<T>,
): Promise<T> {
  const outcome = await inRequestTransaction(
    request.pool,
    {
      caller: request.caller,
      readOnly,
      method: request.method,
      path: request.apiPath,
      headers: request.headers,
      statementTimeoutMs: request.statementTimeoutMs,
      timezone: request.preferences.timezone,
    },
    work,
  );
  if (outcome.timezoneApplied) request.applied.push(`timezone=${request.preferences.timezone}`);
  return outcome.result;
}
