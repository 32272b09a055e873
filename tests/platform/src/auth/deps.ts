// What the auth service's routes share, and who is calling.

import type { IncomingMessage } from "node:http";
import type { JWTPayload } from "jose";
import type { Pool } from "pg";

import { bearerToken, headerValue } from "../http.ts";
import type { PlatformContext } from "../context.ts";
import { badJwt, noAuthorization, notAdmin, sessionNotFound } from "./errors.ts";
import type { PasswordPolicy } from "./rules.ts";
import type { SessionStore } from "./sessions.ts";
import type { AccessTokens } from "./tokens.ts";
import type { SecretBox } from "./totp.ts";

export interface AuthDeps {
  pool: Pool;
  ctx: PlatformContext;
  sessions: SessionStore;
  tokens: AccessTokens;
  secrets: SecretBox;
  passwordPolicy: PasswordPolicy;
  /** The issuer named in new TOTP factors. */
  totpIssuer: string;
}

export type UserClaims = JWTPayload & { sub: string; session_id: string };

/** The caller's user claims; refuses a request without a live user token. */
export async function requireUser(deps: AuthDeps, request: IncomingMessage): Promise<UserClaims> {
  const token = bearerToken(request);
  if (token === null || deps.ctx.apiKeyRole(token) !== null) throw noAuthorization();
  const check = await deps.tokens.check(token);
  if (!check.ok) throw check.reason === "session_not_found" ? sessionNotFound() : badJwt();
  return check.claims;
}

/**
 * Refuses a request that is not made with the secret key: as `apikey` with no
 * other bearer, or as the bearer itself.
 */
export function requireServiceRole(deps: AuthDeps, request: IncomingMessage): void {
  const token = bearerToken(request);
  const key = token ?? headerValue(request, "apikey");
  if (deps.ctx.apiKeyRole(key) === "service_role") return;
  if (token !== null && deps.ctx.apiKeyRole(token) === null && token.split(".").length !== 3) throw badJwt();
  throw notAdmin();
}

/** What the request says about its client, kept with a new session. */
export function clientOf(request: IncomingMessage): { userAgent: string | null; ip: string | null } {
  const address = request.socket.remoteAddress ?? null;
  return {
    userAgent: headerValue(request, "user-agent"),
    ip: address?.startsWith("::ffff:") ? address.slice(7) : address,
  };
}
