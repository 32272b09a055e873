// Sessions begin and end here: POST /token (password and refresh-token
// grants) and POST /logout.

import type { IncomingMessage, ServerResponse } from "node:http";
import type { PoolClient } from "pg";

import { isObject, readJson, requestUrl, sendEmpty, sendJson } from "../http.ts";
import { type AuthDeps, clientOf, requireUser } from "./deps.ts";
import { badJson, grantError, validationFailed } from "./errors.ts";
import { normalEmail } from "./rules.ts";
import type { SessionRow } from "./sessions.ts";
import { factorsOf, isBanned, userById, userByPassword, userJson, type UserRow } from "./users.ts";

const MAX_BODY_BYTES = 64 * 1024;

/** The session answer of every grant. */
export async function sessionAnswer(
  deps: AuthDeps,
  db: PoolClient,
  user: UserRow,
  session: SessionRow,
  refreshToken: string,
  method: string,
): Promise<Record<string, unknown>> {
  const issued = await deps.tokens.issue(db, user, session, method);
  return {
    access_token: issued.accessToken,
    token_type: "bearer",
    expires_in: issued.expiresIn,
    expires_at: issued.expiresAt,
    refresh_token: refreshToken,
    user: userJson(user, await factorsOf(db, user.id)),
  };
}

/** Runs `work` in one transaction on its own connection. */
export async function inTransaction<T>(deps: AuthDeps, work: (db: PoolClient) => Promise<T>): Promise<T> {
  const db = await deps.pool.connect();
  try {
    await db.query("begin");
    const result = await work(db);
    await db.query("commit");
    db.release();
    return result;
  } catch (error) {
    await db.query("rollback").catch(() => undefined);
    db.release(true);
    throw error;
  }
}

const invalidCredentials = () => grantError(400, "invalid_credentials", "Invalid login credentials");
const banned = () => grantError(400, "user_banned", "User is banned");

async function passwordGrant(deps: AuthDeps, request: IncomingMessage, body: Record<string, unknown>) {
  if (body.phone !== undefined && body.email === undefined) {
    throw grantError(400, "phone_provider_disabled", "Phone logins are disabled");
  }
  if (typeof body.password !== "string" || body.password === "") {
    throw grantError(400, "validation_failed", "A password is required to sign in");
  }
  const email = normalEmail(body.email);
  if (email === null) throw invalidCredentials();
  const password = body.password;
  return inTransaction(deps, async (db) => {
    const user = await userByPassword(db, email, password);
    if (!user) throw invalidCredentials();
    if (isBanned(user)) throw banned();
    if (user.email_confirmed_at === null) throw grantError(400, "email_not_confirmed", "Email not confirmed");
    await db.query("update auth.users set last_sign_in_at = now() where id = $1", [user.id]);
    const { session, refreshToken } = await deps.sessions.create(db, user.id, "password", clientOf(request));
    const signedIn = (await userById(db, user.id))!;
    return sessionAnswer(deps, db, signedIn, session, refreshToken, "password");
  });
}

async function refreshGrant(deps: AuthDeps, body: Record<string, unknown>) {
  const token = body.refresh_token;
  if (typeof token !== "string" || token === "") {
    throw grantError(400, "validation_failed", "A refresh_token is required");
  }
  const outcome = await inTransaction(deps, async (db) => {
    const result = await deps.sessions.rotate(db, token);
    if (result.kind !== "issued") return result;
    const user = await userById(db, result.session.user_id);
    if (!user) return { kind: "not_found" as const };
    if (isBanned(user)) throw banned();
    return { kind: "answer" as const, answer: await sessionAnswer(deps, db, user, result.session, result.refreshToken, "token_refresh") };
  });
  if (outcome.kind === "answer") return outcome.answer;
  if (outcome.kind === "reused") throw grantError(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
  throw grantError(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
}

/** POST /token?grant_type=… */
export async function token(deps: AuthDeps, request: IncomingMessage, response: ServerResponse): Promise<void> {
  const body = await readJson(request, MAX_BODY_BYTES);
  if (body === null) throw badJson();
  const fields = isObject(body) ? body : {};
  const grantType = requestUrl(request).searchParams.get("grant_type");
  if (grantType === "password") return sendJson(response, 200, await passwordGrant(deps, request, fields));
  if (grantType === "refresh_token") return sendJson(response, 200, await refreshGrant(deps, fields));
  throw grantError(400, "validation_failed", "unsupported_grant_type");
}

/** POST /logout?scope=global|local|others */
export async function logout(deps: AuthDeps, request: IncomingMessage, response: ServerResponse): Promise<void> {
  const scope = requestUrl(request).searchParams.get("scope") ?? "global";
  if (scope !== "global" && scope !== "local" && scope !== "others") {
    throw validationFailed("Unsupported logout scope \"" + scope + "\"");
  }
  const claims = await requireUser(deps, request);
  await deps.sessions.end(claims.sub, claims.session_id, scope);
  sendEmpty(response, 204);
}
