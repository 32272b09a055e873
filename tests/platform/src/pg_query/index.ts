// POST /pg/query: the SQL endpoint of a self-hosted stack (its database
// meta service behind the gateway), for the secret key only. The body is
// {"query": text}, run as the database's superuser; the answer is the rows of
// the last statement, or 400 {code, message, formattedError} for an error of
// the database.

import type { IncomingMessage, ServerResponse } from "node:http";
import type { Pool } from "pg";

import type { HttpService, PlatformContext } from "../context.ts";
import { bearerToken, HttpError, headerValue, isObject, readJson, requestUrl, sendJson } from "../http.ts";
import { sameText } from "../keys.ts";

const MAX_QUERY_BODY_BYTES = 8 * 1024 * 1024;
const SQLSTATE = /^[0-9A-Z]{5}$/;

function checkCaller(ctx: PlatformContext, request: IncomingMessage): void {
  const apikey = headerValue(request, "apikey");
  if (sameText(apikey, ctx.publishableKey)) throw new HttpError(403, { message: "You cannot consume this service" });
  if (!sameText(apikey, ctx.secretKey) || !sameText(bearerToken(request), ctx.secretKey)) {
    throw new HttpError(401, { message: "Invalid authentication credentials" });
  }
}

async function queryText(request: IncomingMessage): Promise<string> {
  const body = await readJson(request, MAX_QUERY_BODY_BYTES);
  if (body === null) throw new HttpError(400, { message: "The body is not JSON." });
  if (!isObject(body) || typeof body.query !== "string" || body.query.trim() === "") {
    throw new HttpError(400, { message: "The body needs a query." });
  }
  return body.query;
}

/** The rows of the last statement; a session left changed (a role, an open transaction) is not reused. */
async function runQuery(pool: Pool, text: string): Promise<unknown[]> {
  const client = await pool.connect();
  let result;
  try {
    result = await client.query(text);
  } catch (error) {
    client.release(true);
    throw error;
  }
  try {
    await client.query("discard all");
    client.release();
  } catch {
    client.release(true);
  }
  const last = Array.isArray(result) ? result[result.length - 1] : result;
  return last?.rows ?? [];
}

export function createPgQuery(ctx: PlatformContext): HttpService {
  async function handle(request: IncomingMessage, response: ServerResponse): Promise<boolean> {
    if (requestUrl(request).pathname !== "/pg/query") return false;
    try {
      checkCaller(ctx, request);
      if (request.method !== "POST") throw new HttpError(405, { message: "Use POST." });
      sendJson(response, 200, await runQuery(ctx.adminPool, await queryText(request)));
    } catch (error) {
      if (error instanceof HttpError) {
        sendJson(response, error.status, error.body);
      } else {
        const { code, message } = error as { code?: unknown; message?: string };
        if (typeof code === "string" && SQLSTATE.test(code)) {
          sendJson(response, 400, { code, message, formattedError: `ERROR:  ${code}: ${message}\n` });
        } else {
          ctx.log("pg", `a query failed without a database answer: ${message}`);
          sendJson(response, 500, { message: "The database could not be reached." });
        }
      }
    }
    return true;
  }
  return { handle };
}
