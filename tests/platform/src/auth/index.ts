// The auth service under /auth/v1: the endpoints of the platform's auth
// service that supabase-js and the server's functions call.

import type { IncomingMessage, ServerResponse } from "node:http";
import type { JWTPayload } from "jose";

import type { HttpService, PlatformContext } from "../context.ts";
import { HttpError, requestUrl, sendJson } from "../http.ts";
import type { SigningKey } from "../keys.ts";
import * as account from "./account.ts";
import * as admin from "./admin.ts";
import { type AuthDeps, requireServiceRole } from "./deps.ts";
import { authError, notFound, userNotFound } from "./errors.ts";
import { logout, token } from "./grants.ts";
import * as mfa from "./mfa.ts";
import type { PasswordPolicy } from "./rules.ts";
import { SessionStore } from "./sessions.ts";
import { AccessTokens } from "./tokens.ts";
import { SecretBox } from "./totp.ts";

export interface AuthOptions {
  signingKey: SigningKey;
  accessTokenLifetimeSeconds: number;
  passwordPolicy: PasswordPolicy;
  /** How long a used refresh token may be presented again for the same answer. */
  refreshTokenReuseIntervalSeconds: number;
}

export interface AuthService extends HttpService {
  /** The claims of a valid user access token whose session is live, or null. */
  verifyAccessToken(token: string): Promise<JWTPayload | null>;
  jwks: { keys: object[] };
}

const PREFIX = "/auth/v1";
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/** The public settings, as a server set up the way Corvane needs it reports them. */
export const AUTH_SETTINGS = {
  external: {
    anonymous_users: false,
    apple: false,
    azure: false,
    email: true,
    github: false,
    google: false,
    phone: false,
    saml: false,
  },
  disable_signup: true,
  mailer_autoconfirm: false,
  phone_autoconfirm: false,
  sms_provider: "",
  saml_enabled: false,
  mfa_enabled: true,
};

/** A path segment decoded; one that cannot be decoded matches nothing. */
function pathParameter(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    throw notFound();
  }
}

type Route = (request: IncomingMessage, response: ServerResponse, params: string[]) => Promise<void>;

function routes(deps: AuthDeps, jwks: { keys: object[] }): Array<[string, RegExp, Route]> {
  const asAdmin = (route: Route): Route => async (request, response, params) => {
    requireServiceRole(deps, request);
    if (params[0] !== undefined && !UUID.test(params[0])) throw userNotFound();
    return route(request, response, params);
  };
  return [
    ["GET", /^\/\.well-known\/jwks\.json$/, async (_q, r) => sendJson(r, 200, jwks, { "cache-control": "public, max-age=600" })],
    ["GET", /^\/settings$/, async (_q, r) => sendJson(r, 200, AUTH_SETTINGS)],
    ["GET", /^\/health$/, async (_q, r) => sendJson(r, 200, { name: "GoTrue", description: "the platform stand-in's auth service" })],
    ["POST", /^\/signup$/, async () => { throw authError(422, "signup_disabled", "Signups not allowed for this instance"); }],
    ["POST", /^\/token$/, (q, r) => token(deps, q, r)],
    ["POST", /^\/logout$/, (q, r) => logout(deps, q, r)],
    ["GET", /^\/user$/, (q, r) => account.getUser(deps, q, r)],
    ["PUT", /^\/user$/, (q, r) => account.updateUser(deps, q, r)],
    ["POST", /^\/factors$/, (q, r) => mfa.enroll(deps, q, r)],
    ["POST", /^\/factors\/([^/]+)\/challenge$/, (q, r, [id]) => mfa.challenge(deps, q, r, id)],
    ["POST", /^\/factors\/([^/]+)\/verify$/, (q, r, [id]) => mfa.verify(deps, q, r, id)],
    ["DELETE", /^\/factors\/([^/]+)$/, (q, r, [id]) => mfa.unenroll(deps, q, r, id)],
    ["POST", /^\/admin\/users$/, asAdmin((q, r) => admin.createUser(deps, q, r))],
    ["GET", /^\/admin\/users$/, asAdmin((q, r) => admin.listUsers(deps, q, r))],
    ["GET", /^\/admin\/users\/([^/]+)$/, asAdmin((_q, r, [id]) => admin.getUser(deps, r, id))],
    ["PUT", /^\/admin\/users\/([^/]+)$/, asAdmin((q, r, [id]) => admin.updateUser(deps, q, r, id))],
    ["DELETE", /^\/admin\/users\/([^/]+)$/, asAdmin((q, r, [id]) => admin.deleteUser(deps, q, r, id))],
    ["GET", /^\/admin\/users\/([^/]+)\/factors$/, asAdmin((_q, r, [id]) => mfa.adminListFactors(deps, r, id))],
    ["DELETE", /^\/admin\/users\/([^/]+)\/factors\/([^/]+)$/, asAdmin((_q, r, [id, factor]) => mfa.adminDeleteFactor(deps, r, id, factor))],
  ];
}

export function createAuth(ctx: PlatformContext, options: AuthOptions): AuthService {
  const sessions = new SessionStore(ctx.adminPool, ctx.secretKey, options.refreshTokenReuseIntervalSeconds * 1000);
  const tokens = new AccessTokens(sessions, options.signingKey, `${ctx.publicUrl}${PREFIX}`, options.accessTokenLifetimeSeconds);
  const deps: AuthDeps = {
    pool: ctx.adminPool,
    ctx,
    sessions,
    tokens,
    secrets: new SecretBox(ctx.secretKey),
    passwordPolicy: options.passwordPolicy,
    totpIssuer: new URL(ctx.publicUrl).host,
  };
  const jwks = { keys: [options.signingKey.publicJwk] };
  const table = routes(deps, jwks);

  async function handle(request: IncomingMessage, response: ServerResponse): Promise<boolean> {
    const path = requestUrl(request).pathname;
    if (path !== PREFIX && !path.startsWith(`${PREFIX}/`)) return false;
    const rest = path.slice(PREFIX.length).replace(/\/+$/, "");
    try {
      let pathMatched = false;
      for (const [method, pattern, route] of table) {
        const match = pattern.exec(rest);
        if (!match) continue;
        pathMatched = true;
        if (method !== request.method) continue;
        await route(request, response, match.slice(1).map(pathParameter));
        return true;
      }
      throw pathMatched ? authError(405, null, "Method Not Allowed") : notFound();
    } catch (error) {
      if (error instanceof HttpError) {
        sendJson(response, error.status, error.body, error.headers);
      } else {
        ctx.log("auth", `${request.method} ${rest} failed: ${(error as Error).stack ?? error}`);
        sendJson(response, 500, { code: 500, error_code: "unexpected_failure", msg: "Unexpected failure, please check server logs for more information" });
      }
      return true;
    }
  }

  return {
    handle,
    jwks,
    async verifyAccessToken(accessToken: string) {
      const check = await tokens.check(accessToken);
      return check.ok ? check.claims : null;
    },
  };
}
