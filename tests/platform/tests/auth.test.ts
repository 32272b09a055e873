// The auth service through real HTTPS, with supabase-js as the client where
// the application and the functions use it.

import assert from "node:assert/strict";
import { createHmac } from "node:crypto";
import { after, before, describe, test } from "node:test";
import { createLocalJWKSet, decodeProtectedHeader, jwtVerify } from "jose";
import type { SupabaseClient } from "@supabase/supabase-js";

import type { Platform } from "../src/platform.ts";
import { caFetch, platformClient, startTestPlatform } from "./support.ts";

const PASSWORD = "first-password-1";
const REUSE_INTERVAL_SECONDS = 1;

let platform: Platform;
let admin: SupabaseClient;
let fetchPlatform: typeof fetch;

before(async () => {
  platform = await startTestPlatform({ auth: { refreshTokenReuseIntervalSeconds: REUSE_INTERVAL_SECONDS } });
  admin = platformClient(platform, platform.secretKey);
  fetchPlatform = caFetch(platform.caPem);
});
after(() => platform?.close());

let userCount = 0;
async function newUser(extra: Record<string, unknown> = {}): Promise<{ id: string; email: string }> {
  const email = `person${++userCount}@users.invalid`;
  const { data, error } = await admin.auth.admin.createUser({ email, password: PASSWORD, email_confirm: true, ...extra });
  assert.equal(error, null);
  return { id: data.user!.id, email };
}

async function signedIn(email: string, password = PASSWORD) {
  const client = platformClient(platform);
  const { data, error } = await client.auth.signInWithPassword({ email, password });
  assert.equal(error, null, `sign-in of ${email}: ${error?.message}`);
  return { client, session: data.session! };
}

async function verifiedClaims(token: string) {
  const jwks = await (await fetchPlatform(`${platform.url}/auth/v1/.well-known/jwks.json`, { headers: { apikey: platform.publishableKey } })).json();
  return (await jwtVerify(token, createLocalJWKSet(jwks), { issuer: `${platform.url}/auth/v1`, audience: "authenticated" })).payload;
}

/** GET /auth/v1/user with a bearer: status and body. */
async function rawUser(accessToken: string) {
  const response = await fetchPlatform(`${platform.url}/auth/v1/user`, {
    headers: { apikey: platform.publishableKey, authorization: `Bearer ${accessToken}` },
  });
  return { status: response.status, body: await response.json() };
}

async function refresh(refreshToken: string) {
  const response = await fetchPlatform(`${platform.url}/auth/v1/token?grant_type=refresh_token`, {
    method: "POST",
    headers: { apikey: platform.publishableKey, "content-type": "application/json" },
    body: JSON.stringify({ refresh_token: refreshToken }),
  });
  return { status: response.status, body: await response.json() };
}

// RFC 6238 with SHA-1 and six digits, written out here independently of the service.
function totp(secretBase32: string, atMs = Date.now()): string {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  let bits = "";
  for (const char of secretBase32) bits += alphabet.indexOf(char).toString(2).padStart(5, "0");
  const key = Buffer.from(bits.match(/.{8}/g)!.map((byte) => parseInt(byte, 2)));
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(atMs / 30_000)));
  const mac = createHmac("sha1", key).update(counter).digest();
  const offset = mac[19] & 15;
  return String((mac.readUInt32BE(offset) & 0x7fffffff) % 1_000_000).padStart(6, "0");
}

describe("password sessions", () => {
  test("a password grant issues an ES256 token with the auth claims, verifiable with the JWKS", async () => {
    const user = await newUser({ user_metadata: { name: "Ada" }, app_metadata: { tier: "gold" } });
    const { session } = await signedIn(user.email.toUpperCase());
    assert.equal(session.token_type, "bearer");
    assert.equal(session.user.id, user.id);
    const header = decodeProtectedHeader(session.access_token);
    assert.equal(header.alg, "ES256");
    assert.ok(header.kid);
    const claims = await verifiedClaims(session.access_token);
    assert.equal(claims.sub, user.id);
    assert.equal(claims.role, "authenticated");
    assert.equal(claims.aal, "aal1");
    assert.equal(claims.email, user.email);
    assert.equal(claims.is_anonymous, false);
    assert.deepEqual((claims.amr as Array<{ method: string }>).map((entry) => entry.method), ["password"]);
    assert.deepEqual(claims.user_metadata, { name: "Ada" });
    assert.equal((claims.app_metadata as Record<string, unknown>).tier, "gold");
    assert.equal((claims.app_metadata as Record<string, unknown>).provider, "email");
    assert.equal(claims.exp! - claims.iat!, 3600);
    assert.equal(typeof claims.session_id, "string");
  });

  test("wrong passwords, unknown and unconfirmed users are refused as the auth service refuses them", async () => {
    const user = await newUser();
    const unconfirmed = "unconfirmed@users.invalid";
    await admin.auth.admin.createUser({ email: unconfirmed, password: PASSWORD });
    const cases = [
      { email: user.email, password: "wrong-password-1", status: 400, code: "invalid_credentials" },
      { email: "nobody@users.invalid", password: PASSWORD, status: 400, code: "invalid_credentials" },
      { email: unconfirmed, password: PASSWORD, status: 400, code: "email_not_confirmed" },
    ];
    for (const { email, password, status, code } of cases) {
      const { error } = await platformClient(platform).auth.signInWithPassword({ email, password });
      assert.equal(error?.status, status, email);
      assert.equal(error?.code, code, email);
    }
  });

  test("refresh tokens rotate; a used one repeated at once gets the current token, later it ends the session", async () => {
    const user = await newUser();
    const { session } = await signedIn(user.email);
    const first = await refresh(session.refresh_token);
    assert.equal(first.status, 200);
    assert.notEqual(first.body.refresh_token, session.refresh_token);
    assert.equal((await verifiedClaims(first.body.access_token)).session_id, (await verifiedClaims(session.access_token)).session_id);

    const repeated = await refresh(session.refresh_token);
    assert.equal(repeated.status, 200, "within the reuse interval");
    assert.equal(repeated.body.refresh_token, first.body.refresh_token);

    await new Promise((resolve) => setTimeout(resolve, REUSE_INTERVAL_SECONDS * 1000 + 300));
    const replayed = await refresh(session.refresh_token);
    assert.equal(replayed.status, 400);
    assert.equal(replayed.body.error_code, "refresh_token_already_used");
    const current = await refresh(first.body.refresh_token);
    assert.equal(current.status, 400, "the whole session ended");
    assert.equal(current.body.error_code, "refresh_token_not_found");
    assert.equal((await rawUser(first.body.access_token)).status, 403);
  });

  test("supabase-js refreshes a session and keeps the user", async () => {
    const user = await newUser();
    const { client, session } = await signedIn(user.email);
    const { data, error } = await client.auth.refreshSession();
    assert.equal(error, null);
    assert.notEqual(data.session!.refresh_token, session.refresh_token);
    assert.equal(data.user!.id, user.id);
  });

  test("logout scopes end this session, the others, or all of them", async () => {
    const user = await newUser();
    const scopes = [
      { scope: "local", endsOwn: true, endsOther: false },
      { scope: "others", endsOwn: false, endsOther: true },
      { scope: "global", endsOwn: true, endsOther: true },
    ] as const;
    for (const { scope, endsOwn, endsOther } of scopes) {
      const own = await signedIn(user.email);
      const other = await signedIn(user.email);
      const { error } = await own.client.auth.signOut({ scope });
      assert.equal(error, null, scope);
      assert.equal((await rawUser(own.session.access_token)).status, endsOwn ? 403 : 200, `${scope}: own`);
      assert.equal((await rawUser(other.session.access_token)).status, endsOther ? 403 : 200, `${scope}: other`);
    }
    const ended = await signedIn(user.email);
    await ended.client.auth.signOut();
    const answer = await rawUser(ended.session.access_token);
    assert.equal(answer.body.error_code, "session_not_found");
  });

  test("a banned user is refused until the ban is lifted", async () => {
    const user = await newUser();
    const { client, session } = await signedIn(user.email);
    const banned = await admin.auth.admin.updateUserById(user.id, { ban_duration: "24h" });
    assert.equal(banned.error, null);
    assert.ok(Date.parse(banned.data.user!.banned_until!) > Date.now() + 23 * 3600 * 1000);
    const refused = await platformClient(platform).auth.signInWithPassword({ email: user.email, password: PASSWORD });
    assert.equal(refused.error?.code, "user_banned");
    assert.equal((await refresh(session.refresh_token)).body.error_code, "user_banned");
    await client.auth.signOut({ scope: "local" });

    assert.equal((await admin.auth.admin.updateUserById(user.id, { ban_duration: "none" })).error, null);
    await signedIn(user.email);
    const badDuration = await admin.auth.admin.updateUserById(user.id, { ban_duration: "forever" });
    assert.equal(badDuration.error?.status, 400);
  });

  test("a password change keeps the caller's session, ends the others and obeys the password rules", async () => {
    const user = await newUser();
    const own = await signedIn(user.email);
    const other = await signedIn(user.email);
    const weak = await own.client.auth.updateUser({ password: "short1" });
    assert.equal(weak.error?.code, "weak_password");
    const noDigit = await own.client.auth.updateUser({ password: "no-digits-at-all" });
    assert.equal(noDigit.error?.code, "weak_password");
    const same = await own.client.auth.updateUser({ password: PASSWORD });
    assert.equal(same.error?.code, "same_password");

    const changed = await own.client.auth.updateUser({ password: "second-password-2", data: { theme: "dark" } });
    assert.equal(changed.error, null);
    assert.equal(changed.data.user!.user_metadata.theme, "dark");
    assert.equal((await rawUser(own.session.access_token)).status, 200);
    assert.equal((await rawUser(other.session.access_token)).status, 403);
    await signedIn(user.email, "second-password-2");
  });
});

describe("the access-token hook", () => {
  before(async () => {
    await platform.query(`
      create function public.custom_access_token_hook(event jsonb) returns jsonb language plpgsql stable as $$
      begin
        if event -> 'claims' ->> 'email' like 'refused%' then
          return jsonb_build_object('error', jsonb_build_object('http_code', 403, 'message', 'This account is disabled.'));
        end if;
        return jsonb_set(event, '{claims,corvane_role}', to_jsonb(current_user || ':' || (event ->> 'authentication_method')));
      end;
      $$;
      grant execute on function public.custom_access_token_hook(jsonb) to supabase_auth_admin;`);
  });
  after(() => platform.query("drop function public.custom_access_token_hook(jsonb)"));

  test("adds its claims to every token, run as supabase_auth_admin with the grant's method", async () => {
    const user = await newUser();
    const { client, session } = await signedIn(user.email);
    assert.equal((await verifiedClaims(session.access_token)).corvane_role, "supabase_auth_admin:password");
    const { data } = await client.auth.refreshSession();
    assert.equal((await verifiedClaims(data.session!.access_token)).corvane_role, "supabase_auth_admin:token_refresh");
  });

  test("an error answer refuses the grant with its status and message", async () => {
    const { data } = await admin.auth.admin.createUser({ email: "refused@users.invalid", password: PASSWORD, email_confirm: true });
    assert.ok(data.user);
    const { error } = await platformClient(platform).auth.signInWithPassword({ email: "refused@users.invalid", password: PASSWORD });
    assert.equal(error?.status, 403);
    assert.equal(error?.message, "This account is disabled.");
  });
});

describe("two-step sign-in with TOTP", () => {
  test("enrol, challenge and verify with a real code: aal2 with totp; a wrong code is refused", async () => {
    const user = await newUser();
    const { client } = await signedIn(user.email);
    const enrolled = await client.auth.mfa.enroll({ factorType: "totp", friendlyName: "phone" });
    assert.equal(enrolled.error, null);
    const factor = enrolled.data!;
    assert.equal(factor.type, "totp");
    assert.match(factor.totp.qr_code, /^data:image\/svg\+xml;utf-8,<svg /);
    assert.match(factor.totp.uri, /^otpauth:\/\/totp\/.+secret=[A-Z2-7]{32}/);
    const duplicate = await client.auth.mfa.enroll({ factorType: "totp", friendlyName: "phone" });
    assert.equal(duplicate.error?.code, "mfa_factor_name_conflict");

    const challenge = await client.auth.mfa.challenge({ factorId: factor.id });
    assert.equal(challenge.error, null);
    const wrongCode = totp(factor.totp.secret, Date.now() + 5 * 60_000);
    const wrong = await client.auth.mfa.verify({ factorId: factor.id, challengeId: challenge.data!.id, code: wrongCode });
    assert.equal(wrong.error?.code, "mfa_verification_failed");

    const verified = await client.auth.mfa.verify({ factorId: factor.id, challengeId: challenge.data!.id, code: totp(factor.totp.secret) });
    assert.equal(verified.error, null);
    const claims = await verifiedClaims(verified.data!.access_token);
    assert.equal(claims.aal, "aal2");
    assert.deepEqual((claims.amr as Array<{ method: string }>).map((entry) => entry.method).sort(), ["password", "totp"]);
    const level = await client.auth.mfa.getAuthenticatorAssuranceLevel();
    assert.deepEqual([level.data?.currentLevel, level.data?.nextLevel], ["aal2", "aal2"]);
    const reused = await client.auth.mfa.verify({ factorId: factor.id, challengeId: challenge.data!.id, code: totp(factor.totp.secret) });
    assert.equal(reused.error?.code, "mfa_challenge_expired", "a challenge is verified once");
  });

  test("a new sign-in starts at aal1 with the factor listed; a verified factor leaves only from aal2", async () => {
    const user = await newUser();
    const first = await signedIn(user.email);
    const { data: factor } = await first.client.auth.mfa.enroll({ factorType: "totp" });
    await first.client.auth.mfa.challengeAndVerify({ factorId: factor!.id, code: totp(factor!.totp.secret) });

    const second = await signedIn(user.email);
    assert.equal((await verifiedClaims(second.session.access_token)).aal, "aal1");
    const factors = await second.client.auth.mfa.listFactors();
    assert.deepEqual(factors.data!.totp.map((f) => [f.id, f.status]), [[factor!.id, "verified"]]);
    const level = await second.client.auth.mfa.getAuthenticatorAssuranceLevel();
    assert.deepEqual([level.data?.currentLevel, level.data?.nextLevel], ["aal1", "aal2"]);

    const early = await second.client.auth.mfa.unenroll({ factorId: factor!.id });
    assert.equal(early.error?.code, "insufficient_aal");
    const password = await second.client.auth.updateUser({ password: "another-password-3" });
    assert.equal(password.error?.code, "insufficient_aal");
    await second.client.auth.mfa.challengeAndVerify({ factorId: factor!.id, code: totp(factor!.totp.secret) });
    assert.equal((await second.client.auth.mfa.unenroll({ factorId: factor!.id })).error, null);
    const { data: refreshed } = await second.client.auth.refreshSession();
    assert.equal((await verifiedClaims(refreshed.session!.access_token)).aal, "aal1", "the session falls back once the factor is gone");
  });

  test("the admin API lists and removes a user's factors", async () => {
    const user = await newUser();
    const { client } = await signedIn(user.email);
    const { data: factor } = await client.auth.mfa.enroll({ factorType: "totp" });
    const listed = await admin.auth.admin.mfa.listFactors({ userId: user.id });
    assert.deepEqual(listed.data!.factors.map((f) => f.id), [factor!.id]);
    assert.equal((await admin.auth.admin.mfa.deleteFactor({ userId: user.id, id: factor!.id })).error, null);
    assert.deepEqual((await admin.auth.admin.mfa.listFactors({ userId: user.id })).data!.factors, []);
  });
});

describe("admin users", () => {
  test("create, read, update and delete a user with the secret key", async () => {
    const { data, error } = await admin.auth.admin.createUser({
      email: "Admin.Made@Users.Invalid",
      password: PASSWORD,
      email_confirm: true,
      app_metadata: { corvane_origin: "setup" },
    });
    assert.equal(error, null);
    const id = data.user!.id;
    assert.equal(data.user!.email, "admin.made@users.invalid");
    assert.ok(data.user!.email_confirmed_at);
    assert.deepEqual(data.user!.app_metadata, { corvane_origin: "setup", provider: "email", providers: ["email"] });

    const updated = await admin.auth.admin.updateUserById(id, { user_metadata: { name: "Made" }, app_metadata: { level: 2 } });
    assert.equal(updated.error, null);
    assert.deepEqual(updated.data.user!.user_metadata, { name: "Made" });
    assert.equal(updated.data.user!.app_metadata.corvane_origin, "setup");
    assert.equal((await admin.auth.admin.getUserById(id)).data.user!.app_metadata.level, 2);

    assert.equal((await admin.auth.admin.deleteUser(id)).error, null);
    const gone = await admin.auth.admin.getUserById(id);
    assert.equal(gone.error?.status, 404);
    assert.equal(gone.error?.code, "user_not_found");
  });

  test("refuses duplicates, weak passwords and bad addresses", async () => {
    const user = await newUser();
    const cases = [
      { attributes: { email: user.email, password: PASSWORD }, status: 422, code: "email_exists" },
      { attributes: { email: "weak@users.invalid", password: "abc1" }, status: 422, code: "weak_password" },
      { attributes: { email: "not an address", password: PASSWORD }, status: 400, code: "validation_failed" },
    ];
    for (const { attributes, status, code } of cases) {
      const { error } = await admin.auth.admin.createUser(attributes);
      assert.equal(error?.status, status, JSON.stringify(attributes));
      assert.equal(error?.code, code, JSON.stringify(attributes));
    }
  });

  test("lists users in pages with the total", async () => {
    await newUser();
    await newUser();
    const { data, error } = await admin.auth.admin.listUsers({ page: 1, perPage: 1 });
    assert.equal(error, null);
    assert.equal(data.users.length, 1);
    assert.equal(data.nextPage, 2);
    assert.ok(data.total >= 2);
    const { count } = (await platform.query<{ count: string }>("select count(*) from auth.users"))[0];
    assert.equal(data.total, Number(count));
  });

  test("admin routes refuse the publishable key and user tokens", async () => {
    const user = await newUser();
    const { session } = await signedIn(user.email);
    for (const authorization of [`Bearer ${platform.publishableKey}`, `Bearer ${session.access_token}`]) {
      const response = await fetchPlatform(`${platform.url}/auth/v1/admin/users`, {
        headers: { apikey: platform.publishableKey, authorization },
      });
      assert.equal(response.status, 403);
      assert.equal((await response.json()).error_code, "not_admin");
    }
  });
});

test("the settings report a server with sign-up off and e-mail sign-in on", async () => {
  const response = await fetchPlatform(`${platform.url}/auth/v1/settings`, { headers: { apikey: platform.publishableKey } });
  const settings = await response.json();
  assert.equal(settings.disable_signup, true);
  assert.equal(settings.external.email, true);
  assert.equal(settings.external.anonymous_users, false);
  const signUp = await platformClient(platform).auth.signUp({ email: "new@users.invalid", password: PASSWORD });
  assert.equal(signUp.error?.code, "signup_disabled");
});
