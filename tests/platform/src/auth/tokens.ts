// User access tokens: ES256 JWTs with the auth service's claims, passed
// through the database's custom access-token hook when the database has one
// (public.custom_access_token_hook(jsonb), run as supabase_auth_admin).

import { SignJWT, jwtVerify, importJWK, type JWTPayload } from "jose";
import type { PoolClient } from "pg";

import { HttpError } from "../http.ts";
import type { SigningKey } from "../keys.ts";
import { authError } from "./errors.ts";
import type { SessionRow, SessionStore } from "./sessions.ts";
import type { UserRow } from "./users.ts";

export interface IssuedToken {
  accessToken: string;
  expiresIn: number;
  expiresAt: number;
}

export type TokenCheck =
  | { ok: true; claims: JWTPayload & { sub: string; session_id: string } }
  | { ok: false; reason: "bad_jwt" | "session_not_found" };

const HOOK = "public.custom_access_token_hook(jsonb)";
const HOOK_URI = "pg-functions://postgres/public/custom_access_token_hook";
// Claims a hook must leave in place, as the hook's documentation requires.
const REQUIRED_CLAIMS = ["aud", "exp", "iat", "sub", "role", "aal", "session_id", "email", "phone", "is_anonymous"];

export class AccessTokens {
  private publicKey: CryptoKey | null = null;

  constructor(
    private readonly sessions: SessionStore,
    private readonly signingKey: SigningKey,
    private readonly issuer: string,
    private readonly lifetimeSeconds: number,
  ) {}

  /**
   * Signs a token for the user's session; `method` is how this grant
   * authenticated. Runs inside the grant's transaction `db`.
   */
  async issue(db: PoolClient, user: UserRow, session: SessionRow, method: string): Promise<IssuedToken> {
    const now = Math.floor(Date.now() / 1000);
    const expiresAt = now + this.lifetimeSeconds;
    const claims: Record<string, unknown> = {
      iss: this.issuer,
      sub: user.id,
      aud: user.aud,
      exp: expiresAt,
      iat: now,
      email: user.email ?? "",
      phone: user.phone ?? "",
      app_metadata: user.raw_app_meta_data,
      user_metadata: user.raw_user_meta_data,
      role: user.role,
      aal: session.aal,
      amr: await this.sessions.authenticationMethods(db, session.id),
      session_id: session.id,
      is_anonymous: user.is_anonymous,
    };
    const final = await applyHook(db, user.id, claims, method);
    const accessToken = await new SignJWT(final as JWTPayload)
      .setProtectedHeader({ alg: "ES256", kid: this.signingKey.kid, typ: "JWT" })
      .sign(this.signingKey.privateKey);
    return { accessToken, expiresIn: this.lifetimeSeconds, expiresAt };
  }

  private async verifyingKey(): Promise<CryptoKey> {
    this.publicKey ??= (await importJWK(this.signingKey.publicJwk, "ES256")) as CryptoKey;
    return this.publicKey;
  }

  /** Checks signature, expiry and that the token's session still exists. */
  async check(token: string): Promise<TokenCheck> {
    let payload: JWTPayload;
    try {
      ({ payload } = await jwtVerify(token, await this.verifyingKey(), { issuer: this.issuer, algorithms: ["ES256"] }));
    } catch {
      return { ok: false, reason: "bad_jwt" };
    }
    if (typeof payload.sub !== "string" || typeof payload.session_id !== "string") return { ok: false, reason: "bad_jwt" };
    const live = await this.sessions.exists(payload.session_id).catch(() => false);
    if (!live) return { ok: false, reason: "session_not_found" };
    return { ok: true, claims: payload as JWTPayload & { sub: string; session_id: string } };
  }
}

/** The claims after the database's hook, when it has one; its refusal as an HTTP error. */
async function applyHook(
  db: PoolClient,
  userId: string,
  claims: Record<string, unknown>,
  method: string,
): Promise<Record<string, unknown>> {
  const { rows } = await db.query<{ present: boolean }>("select to_regprocedure($1) is not null as present", [HOOK]);
  if (!rows[0]?.present) return claims;
  let answer: unknown;
  try {
    await db.query("set local role supabase_auth_admin");
    const result = await db.query<{ answer: unknown }>(
      "select public.custom_access_token_hook($1::jsonb) as answer",
      [JSON.stringify({ user_id: userId, claims, authentication_method: method })],
    );
    await db.query("reset role");
    answer = result.rows[0]?.answer;
  } catch (error) {
    throw authError(500, "unexpected_failure", `Error running hook URI: ${HOOK_URI}: ${(error as Error).message}`);
  }
  return hookClaims(answer);
}

/** The claims a hook answered, or its refusal as an HTTP error. */
function hookClaims(answer: unknown): Record<string, unknown> {
  const invalid = () => authError(500, "unexpected_failure", "Invalid output from the custom access token hook");
  if (typeof answer !== "object" || answer === null) throw invalid();
  const { error, claims } = answer as { error?: unknown; claims?: unknown };
  if (error !== undefined && error !== null) {
    const { http_code: status, message } = error as { http_code?: unknown; message?: unknown };
    const code = typeof status === "number" && Number.isInteger(status) && status >= 400 && status <= 599 ? status : 500;
    throw new HttpError(code, { code, msg: typeof message === "string" ? message : "The access token hook refused this request" });
  }
  if (typeof claims !== "object" || claims === null || Array.isArray(claims)) throw invalid();
  const missing = REQUIRED_CLAIMS.filter((name) => !(name in claims));
  if (missing.length) {
    throw authError(500, "unexpected_failure", `The custom access token hook left out required claims: ${missing.join(", ")}`);
  }
  return claims as Record<string, unknown>;
}
