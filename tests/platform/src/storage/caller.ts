// Who is calling the storage API: the bearer token when there is one (a user
// access token verified by auth, or one of the platform's keys, which
// supabase-js sends as the bearer while nobody is signed in), else the API
// key. The role and the claims become the database role and
// request.jwt.claims of the statements run for the request, so the bundle's
// policies on storage.objects decide.

import type { IncomingMessage } from "node:http";
import { decodeJwt } from "jose";

import type { ApiRole, PlatformContext } from "../context.ts";
import { bearerToken, headerValue, requestUrl } from "../http.ts";
import { refusals } from "./errors.ts";

export interface Caller {
  role: ApiRole;
  claims: Record<string, unknown>;
  /** The bearer as sent (the database sees it in request.jwt). */
  jwt: string;
  /** The user's id (the token's sub), which becomes an object's owner. */
  owner: string | undefined;
  /** False when a bad bearer was read as anonymous (public objects only). */
  authenticated: boolean;
}

const API_ROLES: ReadonlySet<string> = new Set<ApiRole>(["anon", "authenticated", "service_role"]);

/**
 * The caller of a request; a bearer that is neither a key nor a valid token
 * is refused as the storage API refuses a JWT it cannot verify, unless
 * `lenient` (routes that serve public objects), which reads it as anonymous.
 */
export async function identifyCaller(ctx: PlatformContext, request: IncomingMessage, lenient = false): Promise<Caller> {
  const keyRole = ctx.apiKeyRole(headerValue(request, "apikey") ?? requestUrl(request).searchParams.get("apikey")) ?? "anon";
  const bearer = bearerToken(request);
  if (bearer === null) return { role: keyRole, claims: { role: keyRole }, jwt: "", owner: undefined, authenticated: true };

  const bearerKeyRole = ctx.apiKeyRole(bearer);
  if (bearerKeyRole !== null) {
    return { role: bearerKeyRole, claims: { role: bearerKeyRole }, jwt: bearer, owner: undefined, authenticated: true };
  }

  const claims = await ctx.verifyAccessToken(bearer);
  const role = claims?.role ?? "anon";
  if (claims === null || typeof role !== "string" || !API_ROLES.has(role)) {
    if (lenient) return { role: "anon", claims: { role: "anon" }, jwt: "", owner: undefined, authenticated: false };
    throw refusals.accessDenied(claims === null ? refusalReason(bearer) : `role "${String(role)}" is not an API role`);
  }
  return {
    role: role as ApiRole,
    claims: { ...claims },
    jwt: bearer,
    owner: typeof claims.sub === "string" ? claims.sub : undefined,
    authenticated: true,
  };
}

/** The message the storage API gives for a token it does not accept. */
function refusalReason(token: string): string {
  try {
    const { exp } = decodeJwt(token);
    if (typeof exp === "number" && exp < Date.now() / 1000) return '"exp" claim timestamp check failed';
  } catch {
    return "Invalid Compact JWS";
  }
  return "signature verification failed";
}
