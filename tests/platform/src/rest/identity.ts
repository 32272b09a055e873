// Who is calling: the API key decides the role without a user, a user's
// access token (verified by auth's keys) makes the request `authenticated`
// with its claims. The database role and claims then decide what is seen.

import type { IncomingHttpHeaders } from "node:http";
import { decodeJwt } from "jose";
import type { ApiRole, PlatformContext } from "../context.ts";
import { pgrstError, RestError } from "./errors.ts";

export interface Caller {
  role: ApiRole;
  /** The claims the database sees in request.jwt.claims. */
  claims: Record<string, unknown>;
}

const API_ROLES: ReadonlySet<string> = new Set<ApiRole>(["anon", "authenticated", "service_role"]);
// Time-based claims get this much leeway, as the Data API gives them.
const CLOCK_SKEW_SECONDS = 30;

const header = (headers: IncomingHttpHeaders, name: string): string | undefined => {
  const value = headers[name];
  return Array.isArray(value) ? value[0] : value;
};

/** `apikeyParam` is the `apikey` query parameter, which the gateway also takes. */
export async function identifyCaller(ctx: PlatformContext, headers: IncomingHttpHeaders, apikeyParam: string | null): Promise<Caller> {
  const apiKey = header(headers, "apikey") ?? apikeyParam ?? undefined;
  if (apiKey === undefined || apiKey === "") {
    throw new RestError(401, { message: "No API key found in request", hint: "No `apikey` request header or url param was found." });
  }
  const keyRole = ctx.apiKeyRole(apiKey);
  if (keyRole === null) {
    throw new RestError(401, { message: "Invalid API key", hint: "Double check your Supabase `anon` or `service_role` API key." });
  }

  const authorization = header(headers, "authorization") ?? "";
  const bearer = /^bearer\s+(\S+)\s*$/i.exec(authorization)?.[1];
  if (bearer === undefined) return { role: keyRole, claims: { role: keyRole } };

  // supabase-js sends the API key itself as the bearer when nobody is signed in.
  const bearerKeyRole = ctx.apiKeyRole(bearer);
  if (bearerKeyRole !== null) return { role: bearerKeyRole, claims: { role: bearerKeyRole } };

  const claims = await ctx.verifyAccessToken(bearer);
  if (claims === null) throw tokenRefusal(bearer);
  const role = claims.role === undefined ? "anon" : claims.role;
  if (typeof role !== "string" || !API_ROLES.has(role)) {
    throw jwtError("PGRST301", `The role "${String(role)}" of the JWT is not one the Data API may take`);
  }
  return { role: role as ApiRole, claims: { ...claims } };
}

/** Why a bearer that auth did not accept is refused: expired, or not a valid JWT. */
function tokenRefusal(token: string): RestError {
  const parts = token.split(".").length;
  if (parts !== 3) return jwtError("PGRST301", `Expected 3 parts in JWT; got ${parts}`);
  try {
    // Read unverified, only to choose the message: an expired token is refused either way.
    const { exp } = decodeJwt(token);
    if (typeof exp === "number" && exp + CLOCK_SKEW_SECONDS < Date.now() / 1000) return jwtError("PGRST303", "JWT expired");
  } catch {
    return jwtError("PGRST301", "JWT cannot be decoded");
  }
  return jwtError("PGRST301", "No suitable key or wrong key type");
}

function jwtError(code: "PGRST301" | "PGRST303", message: string): RestError {
  const error = pgrstError(code, message);
  return new RestError(error.status, error.body, {
    "WWW-Authenticate": `Bearer error="invalid_token", error_description="${message.replace(/"/g, "'")}"`,
  });
}
