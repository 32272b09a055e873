// The signed-in user's own account: GET /user and PUT /user (password and
// user metadata).

import type { IncomingMessage, ServerResponse } from "node:http";

import { isObject, readJson, sendJson } from "../http.ts";
import { type AuthDeps, requireUser } from "./deps.ts";
import { authError, badJson, insufficientAal, userNotFound, validationFailed } from "./errors.ts";
import { inTransaction } from "./grants.ts";
import { passwordRefusal } from "./rules.ts";
import { factorsOf, loadUserJson, userById } from "./users.ts";

const MAX_BODY_BYTES = 64 * 1024;

/** `base` with `changes` merged in; a key set to null is removed. */
export function mergeMetadata(base: Record<string, unknown>, changes: Record<string, unknown>): Record<string, unknown> {
  const merged: Record<string, unknown> = { ...base };
  for (const [key, value] of Object.entries(changes)) {
    if (value === null) delete merged[key];
    else merged[key] = value;
  }
  return merged;
}

/** GET /user */
export async function getUser(deps: AuthDeps, request: IncomingMessage, response: ServerResponse): Promise<void> {
  const claims = await requireUser(deps, request);
  const user = await loadUserJson(deps.pool, claims.sub);
  if (!user) throw authError(403, "user_not_found", "User from sub claim in JWT does not exist");
  sendJson(response, 200, user);
}

/** PUT /user: a new password (ending the user's other sessions) and user metadata. */
export async function updateUser(deps: AuthDeps, request: IncomingMessage, response: ServerResponse): Promise<void> {
  const claims = await requireUser(deps, request);
  const body = await readJson(request, MAX_BODY_BYTES);
  if (body === null) throw badJson();
  if (!isObject(body)) throw validationFailed("The body must be a JSON object");
  if ((body.email !== undefined && body.email !== null) || (body.phone !== undefined && body.phone !== null)) {
    throw validationFailed("Changing the e-mail address or phone number is not supported by this server");
  }
  if (body.data !== undefined && body.data !== null && !isObject(body.data)) throw validationFailed("data must be an object");
  if (body.password !== undefined && body.password !== null) {
    const refusal = passwordRefusal(body.password, deps.passwordPolicy);
    if (refusal) throw refusal;
  }

  await inTransaction(deps, async (db) => {
    const user = await userById(db, claims.sub);
    if (!user) throw userNotFound();
    if (typeof body.password === "string") {
      const hasVerifiedFactor = (await factorsOf(db, user.id)).some((factor) => factor.status === "verified");
      if (hasVerifiedFactor && claims.aal !== "aal2") {
        throw insufficientAal("AAL2 session is required to update email or password when MFA is enabled.");
      }
      const { rows } = await db.query<{ same: boolean }>(
        "select coalesce(encrypted_password = extensions.crypt($2, encrypted_password), false) as same from auth.users where id = $1",
        [user.id, body.password],
      );
      if (rows[0]?.same) throw authError(422, "same_password", "New password should be different from the old password.");
      await db.query(
        "update auth.users set encrypted_password = extensions.crypt($2, extensions.gen_salt('bf', 10)), updated_at = now() where id = $1",
        [user.id, body.password],
      );
      // Whoever held the old password keeps no session; the caller's own stays.
      await db.query("delete from auth.sessions where user_id = $1 and id <> $2", [user.id, claims.session_id]);
    }
    if (isObject(body.data)) {
      const metadata = mergeMetadata(user.raw_user_meta_data, body.data);
      await db.query("update auth.users set raw_user_meta_data = $2, updated_at = now() where id = $1", [user.id, JSON.stringify(metadata)]);
    }
  });
  sendJson(response, 200, await loadUserJson(deps.pool, claims.sub));
}
