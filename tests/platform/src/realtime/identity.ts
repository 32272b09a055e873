// Who a channel acts for: the role and claims that row policies see. A
// channel is joined with a user's access token, or with one of the project's
// API keys (supabase-js sends the key itself when nobody is signed in).

import type { ApiRole, PlatformContext } from "../context.ts";

export interface CallerIdentity {
  role: ApiRole;
  /** The claims set as request.jwt.claims while the caller's policies run. */
  claims: Record<string, unknown>;
  /** When the token stops being valid (epoch milliseconds); null for API keys. */
  expiresAtMs: number | null;
}

export type IdentityResult = { ok: true; identity: CallerIdentity } | { ok: false; reason: string };

const API_ROLES: readonly ApiRole[] = ["anon", "authenticated", "service_role"];

export async function identityOf(
  ctx: PlatformContext,
  accessToken: unknown,
  socketKeyRole: "anon" | "service_role",
): Promise<IdentityResult> {
  if (accessToken === undefined || accessToken === null || accessToken === "") {
    return keyIdentity(socketKeyRole);
  }
  if (typeof accessToken !== "string") return { ok: false, reason: "InvalidJWTToken: the access token must be a string" };
  const keyRole = ctx.apiKeyRole(accessToken);
  if (keyRole) return keyIdentity(keyRole);

  const claims = await ctx.verifyAccessToken(accessToken);
  if (!claims) return { ok: false, reason: "InvalidJWTToken: the access token is invalid or has expired" };
  const role = claims.role;
  if (typeof role !== "string" || !(API_ROLES as readonly string[]).includes(role)) {
    return { ok: false, reason: "InvalidJWTToken: the access token has no usable role claim" };
  }
  const expiresAtMs = typeof claims.exp === "number" ? claims.exp * 1000 : null;
  return { ok: true, identity: { role: role as ApiRole, claims: { ...claims }, expiresAtMs } };
}

function keyIdentity(role: "anon" | "service_role"): IdentityResult {
  return { ok: true, identity: { role, claims: { role }, expiresAtMs: null } };
}
