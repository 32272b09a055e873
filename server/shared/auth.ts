// Callers and the auth service. Functions deploy with the platform's JWT
// check off, so each one checks its caller here before anything else: the
// API key for the functions that need no session, the bearer's signature,
// expiry and claims for the others. Whether the session is still live on its
// PC is the database's rule (access.caller_id and the private functions).

import { createClient, type SupabaseClient } from "npm:@supabase/supabase-js@2.120.0";
import { Refusal, internal } from "./errors.ts";
import { platformUrl, publishableKey, publishableKeys, secretKey, secretKeys } from "./env.ts";
import { UUID } from "./validate.ts";

/** Staff sign in with a username; the auth service knows them by this address. */
export const USER_EMAIL_DOMAIN = "users.invalid";
export const emailOf = (username: string) => `${username.toLowerCase()}@${USER_EMAIL_DOMAIN}`;

const CLIENT_OPTIONS = {
  auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
  global: { fetch: (input: RequestInfo | URL, init?: RequestInit) => fetch(input, { ...init, redirect: "error" }) },
};

let adminClient: SupabaseClient | null = null;

/** The client with the secret key: the auth service's admin endpoints. */
export function admin(): SupabaseClient {
  adminClient ??= createClient(platformUrl(), secretKey(), CLIENT_OPTIONS);
  return adminClient;
}

/** A fresh client with the publishable key, holding no session: one sign-in. */
export function publicClient(): SupabaseClient {
  return createClient(platformUrl(), publishableKey(), CLIENT_OPTIONS);
}

const sessionEnded = () => new Refusal("BAD_SIGNATURE", "Your session has ended. Please sign in again.");

/** The request carries one of the platform's keys in `apikey`. */
export function requireApiKey(request: Request): void {
  const key = request.headers.get("apikey");
  if (!key || ![...publishableKeys(), ...secretKeys()].includes(key)) {
    throw new Refusal("FORBIDDEN", "This request has no valid API key.");
  }
}

export interface Caller {
  userId: string;
  sessionId: string;
  /** The authenticator assurance level of the token: aal1, or aal2 after the two-step code. */
  aal: string;
  token: string;
}

/** The signed-in caller of the bearer token, verified by the auth service's keys. */
export async function requireCaller(request: Request): Promise<Caller> {
  const header = request.headers.get("authorization") ?? "";
  const match = /^Bearer ([A-Za-z0-9._~+/=-]{1,8192})$/.exec(header);
  if (!match) throw sessionEnded();
  const token = match[1];
  let claims: Record<string, unknown> | undefined;
  try {
    const { data, error } = await admin().auth.getClaims(token);
    if (error || !data) throw sessionEnded();
    claims = data.claims as Record<string, unknown>;
  } catch (error) {
    if (error instanceof Refusal) throw error;
    throw internal("the auth service's keys could not be read");
  }
  const userId = claims?.sub;
  const sessionId = claims?.session_id;
  if (typeof userId !== "string" || !UUID.test(userId) || typeof sessionId !== "string" || !UUID.test(sessionId) ||
      claims?.role !== "authenticated") {
    throw sessionEnded();
  }
  return { userId, sessionId, aal: typeof claims?.aal === "string" ? claims.aal : "aal1", token };
}

/** Whether the user has a verified time-based two-step factor. */
export async function hasVerifiedTotp(userId: string): Promise<boolean> {
  const { data, error } = await admin().auth.admin.mfa.listFactors({ userId });
  if (error || !data) throw internal("the auth service did not list the factors");
  return data.factors.some((f) => f.factor_type === "totp" && f.status === "verified");
}

/** The claims of a token the auth service has just issued to this function. */
export function claimsOfIssuedToken(accessToken: string): Record<string, unknown> {
  const payload = accessToken.split(".")[1];
  if (!payload) throw internal("the auth service issued a token without claims");
  const text = atob(payload.replace(/-/g, "+").replace(/_/g, "/") + "===".slice((payload.length + 3) % 4));
  return JSON.parse(new TextDecoder().decode(Uint8Array.from(text, (c) => c.charCodeAt(0))));
}

/** Ends a session the auth service issued (its refresh token stops working). */
export async function endIssuedSession(accessToken: string): Promise<void> {
  await admin().auth.admin.signOut(accessToken, "local").catch(() => {});
}
