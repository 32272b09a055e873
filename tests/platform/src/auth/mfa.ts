// Time-based one-time-password factors: enrol (POST /factors), challenge
// (POST /factors/{id}/challenge), verify (POST /factors/{id}/verify, which
// raises the session to aal2) and unenrol (DELETE /factors/{id}); and the
// admin API's list and delete of a user's factors.

import type { IncomingMessage, ServerResponse } from "node:http";
import type { Pool, PoolClient } from "pg";
import { renderSVG } from "uqr";

import { isObject, readJson, sendJson } from "../http.ts";
import { type AuthDeps, clientOf, requireUser } from "./deps.ts";
import { authError, badJson, insufficientAal, userNotFound, validationFailed } from "./errors.ts";
import { inTransaction, sessionAnswer } from "./grants.ts";
import { newTotpSecret, totpUri, verifyTotp } from "./totp.ts";
import { factorJson, factorsOf, userById, type FactorRow } from "./users.ts";

const MAX_BODY_BYTES = 16 * 1024;
const MAX_FACTORS = 10;
const CHALLENGE_LIFETIME_MS = 300_000;

const factorNotFound = () => authError(404, "mfa_factor_not_found", "Factor not found");

async function ownFactor(db: Pool | PoolClient, userId: string, factorId: string): Promise<FactorRow> {
  if (!/^[0-9a-f-]{36}$/i.test(factorId)) throw factorNotFound();
  const { rows } = await db.query<FactorRow>("select * from auth.mfa_factors where id = $1 and user_id = $2", [factorId, userId]);
  if (!rows[0]) throw factorNotFound();
  return rows[0];
}

/** Removes a factor; sessions raised by it fall back to aal1. */
async function removeFactor(db: PoolClient, factor: FactorRow): Promise<void> {
  const { rows } = await db.query<{ id: string }>(
    "update auth.sessions set aal = 'aal1', factor_id = null, updated_at = now() where factor_id = $1 returning id",
    [factor.id],
  );
  if (rows.length) {
    await db.query("delete from auth.mfa_amr_claims where session_id = any($1) and authentication_method = 'totp'", [
      rows.map((row) => row.id),
    ]);
  }
  await db.query("delete from auth.mfa_factors where id = $1", [factor.id]);
}

/** POST /factors */
export async function enroll(deps: AuthDeps, request: IncomingMessage, response: ServerResponse): Promise<void> {
  const claims = await requireUser(deps, request);
  const body = await readJson(request, MAX_BODY_BYTES);
  if (body === null) throw badJson();
  if (!isObject(body)) throw validationFailed("The body must be a JSON object");
  if (body.factor_type === "phone") throw authError(422, "mfa_phone_enroll_not_enabled", "MFA enroll is disabled for Phone");
  if (body.factor_type === "webauthn") throw authError(422, "mfa_webauthn_enroll_not_enabled", "MFA enroll is disabled for WebAuthn");
  if (body.factor_type !== "totp") throw validationFailed("factor_type needs to be totp, phone or webauthn");
  const friendlyName = typeof body.friendly_name === "string" ? body.friendly_name.trim() : "";
  const issuer = typeof body.issuer === "string" && body.issuer.trim() !== "" ? body.issuer.trim() : deps.totpIssuer;

  const answer = await inTransaction(deps, async (db) => {
    const user = await userById(db, claims.sub);
    if (!user) throw userNotFound();
    const factors = await factorsOf(db, user.id);
    if (factors.some((factor) => factor.status === "verified") && claims.aal !== "aal2") {
      throw insufficientAal("AAL2 required to enroll a new factor");
    }
    if (factors.length >= MAX_FACTORS) {
      throw authError(422, "too_many_enrolled_mfa_factors", "Maximum number of verified factors reached, unenroll to continue");
    }
    if (friendlyName !== "" && factors.some((factor) => factor.friendly_name === friendlyName)) {
      throw authError(422, "mfa_factor_name_conflict", `A factor with the friendly name "${friendlyName}" for this user already exists`);
    }
    const secret = newTotpSecret();
    const uri = totpUri(secret, issuer, user.email ?? user.id);
    const { rows } = await db.query<{ id: string }>(
      "insert into auth.mfa_factors (user_id, friendly_name, factor_type, secret) values ($1, $2, 'totp', $3) returning id",
      [user.id, friendlyName === "" ? null : friendlyName, deps.secrets.seal(secret)],
    );
    // The client turns the SVG text into a data URL itself.
    return { id: rows[0].id, type: "totp", friendly_name: friendlyName, totp: { qr_code: renderSVG(uri), secret, uri } };
  });
  sendJson(response, 200, answer);
}

/** POST /factors/{id}/challenge */
export async function challenge(deps: AuthDeps, request: IncomingMessage, response: ServerResponse, factorId: string): Promise<void> {
  const claims = await requireUser(deps, request);
  await readJson(request, MAX_BODY_BYTES);
  const answer = await inTransaction(deps, async (db) => {
    const factor = await ownFactor(db, claims.sub, factorId);
    const { rows } = await db.query<{ id: string; created_at: Date }>(
      "insert into auth.mfa_challenges (factor_id, ip_address) values ($1, $2::inet) returning id, created_at",
      [factor.id, clientOf(request).ip],
    );
    await db.query("update auth.mfa_factors set last_challenged_at = now(), updated_at = now() where id = $1", [factor.id]);
    const expiresAt = Math.floor((rows[0].created_at.getTime() + CHALLENGE_LIFETIME_MS) / 1000);
    return { id: rows[0].id, type: "totp", expires_at: expiresAt };
  });
  sendJson(response, 200, answer);
}

/** POST /factors/{id}/verify: a right code raises the caller's session to aal2. */
export async function verify(deps: AuthDeps, request: IncomingMessage, response: ServerResponse, factorId: string): Promise<void> {
  const claims = await requireUser(deps, request);
  const body = await readJson(request, MAX_BODY_BYTES);
  if (body === null) throw badJson();
  if (!isObject(body) || typeof body.challenge_id !== "string" || typeof body.code !== "string") {
    throw validationFailed("challenge_id and code are required");
  }
  const { challenge_id: challengeId, code } = body;
  const answer = await inTransaction(deps, async (db) => {
    const factor = await ownFactor(db, claims.sub, factorId);
    const { rows } = await db.query<{ created_at: Date; verified_at: Date | null }>(
      "select created_at, verified_at from auth.mfa_challenges where id::text = $1 and factor_id = $2 for update",
      [challengeId, factor.id],
    );
    const found = rows[0];
    if (!found) throw authError(404, "mfa_challenge_expired", "Challenge not found");
    if (found.verified_at !== null || Date.now() - found.created_at.getTime() > CHALLENGE_LIFETIME_MS) {
      throw authError(422, "mfa_challenge_expired", `MFA challenge ${challengeId} has expired, verify against another challenge or create a new challenge.`);
    }
    const secret = factor.secret === null ? null : deps.secrets.open(factor.secret);
    if (secret === null || !verifyTotp(secret, code.trim())) {
      throw authError(422, "mfa_verification_failed", "Invalid TOTP code entered");
    }
    await db.query("update auth.mfa_challenges set verified_at = now() where id = $1", [challengeId]);
    await db.query("update auth.mfa_factors set status = 'verified', updated_at = now() where id = $1", [factor.id]);
    await db.query("update auth.sessions set aal = 'aal2', factor_id = $2, updated_at = now() where id = $1", [
      claims.session_id,
      factor.id,
    ]);
    await deps.sessions.addAuthenticationMethod(db, claims.session_id, "totp");
    const session = await deps.sessions.byId(db, claims.session_id);
    const user = await userById(db, claims.sub);
    if (!session || !user) throw userNotFound();
    const refreshToken = await deps.sessions.issueAnother(db, session);
    return sessionAnswer(deps, db, user, session, refreshToken, "totp");
  });
  sendJson(response, 200, answer);
}

/** DELETE /factors/{id}: a verified factor only from an aal2 session. */
export async function unenroll(deps: AuthDeps, request: IncomingMessage, response: ServerResponse, factorId: string): Promise<void> {
  const claims = await requireUser(deps, request);
  await inTransaction(deps, async (db) => {
    const factor = await ownFactor(db, claims.sub, factorId);
    if (factor.status === "verified" && claims.aal !== "aal2") {
      throw insufficientAal("AAL2 required to unenroll verified factor");
    }
    await removeFactor(db, factor);
  });
  sendJson(response, 200, { id: factorId });
}

/** GET /admin/users/{id}/factors */
export async function adminListFactors(deps: AuthDeps, response: ServerResponse, userId: string): Promise<void> {
  if (!(await userById(deps.pool, userId))) throw userNotFound();
  sendJson(response, 200, (await factorsOf(deps.pool, userId)).map(factorJson));
}

/** DELETE /admin/users/{id}/factors/{factorId} */
export async function adminDeleteFactor(deps: AuthDeps, response: ServerResponse, userId: string, factorId: string): Promise<void> {
  const removed = await inTransaction(deps, async (db) => {
    if (!(await userById(db, userId))) throw userNotFound();
    const factor = await ownFactor(db, userId, factorId);
    await removeFactor(db, factor);
    return factor;
  });
  sendJson(response, 200, factorJson(removed));
}
