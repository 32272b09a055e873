// The identity functions on the platform, through its gateway, over HTTPS, as
// the interface calls them: registering PCs, signing in, restoring sessions,
// two-step codes, PC management and recovery.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { createClient } from "@supabase/supabase-js";
import WebSocket from "ws";

import {
  APP_ORIGIN,
  CompanyServer,
  createPerson,
  newPc,
  nowSeconds,
  registeredPc,
  registrationRecord,
  signIn,
  signInRequest,
  startCompanyServer,
  totpCode,
} from "../support/company_server.ts";

let server: CompanyServer;

before(async () => {
  server = await startCompanyServer();
});
after(async () => {
  await server?.close();
});

const FUNCTIONS = ["device-register", "device-login", "device-session", "device-manage", "admin-recovery", "get-branding", "setup-company"];

// Node 20 has no WebSocket of its own: the realtime client gets ws's.
const realtime = { transport: WebSocket as never };

function client(accessToken?: string) {
  return createClient(server.url, server.platform.publishableKey, {
    auth: { persistSession: false, autoRefreshToken: false },
    global: accessToken ? { headers: { authorization: `Bearer ${accessToken}` } } : {},
    realtime,
  });
}

function authClient() {
  return createClient(server.url, server.platform.publishableKey, {
    auth: { persistSession: false, autoRefreshToken: false },
    realtime,
  });
}

describe("every function speaks CORS with the application's origin", () => {
  for (const name of FUNCTIONS) {
    test(name, async () => {
      const preflight = await fetch(`${server.url}/functions/v1/${name}`, {
        method: "OPTIONS",
        headers: {
          origin: APP_ORIGIN,
          "access-control-request-method": "POST",
          "access-control-request-headers": "authorization, x-client-info, apikey, content-type, x-corvane-setup-secret",
        },
      });
      assert.ok(preflight.status === 200 || preflight.status === 204, `preflight answered ${preflight.status}`);
      assert.equal(preflight.headers.get("access-control-allow-origin"), APP_ORIGIN);
      const allowed = (preflight.headers.get("access-control-allow-headers") ?? "").split(/,\s*/);
      for (const header of ["authorization", "x-client-info", "apikey", "content-type", "x-corvane-setup-secret"]) {
        assert.ok(allowed.includes(header), `${header} is allowed`);
      }
      // A refusal: no key, no session, nothing sensible in the body.
      const refusal = await server.call(name, { apikey: null, body: { nonsense: true } });
      assert.ok(refusal.status >= 400, `${name} refused (${refusal.status})`);
      assert.equal(refusal.headers.get("access-control-allow-origin"), APP_ORIGIN);
      assert.match(refusal.body.error.code, /^[A-Z][A-Z0-9_]+$/);
    });
  }
});

describe("device-register", () => {
  test("a PC with the current connection code is registered", async () => {
    const pc = newPc();
    const answer = await server.call("device-register", { body: registrationRecord(pc, await server.connectionSecret()) });
    assert.equal(answer.status, 200);
    assert.deepEqual(answer.body, { ok: true, deviceId: pc.deviceId });
    const [row] = await server.query("select name, released_at, admin_login_allowed from public.devices where id = $1", [pc.deviceId]);
    assert.deepEqual(row, { name: "QA-LAB-MAC-07", released_at: null, admin_login_allowed: false });
  });

  test("refusals", async () => {
    const secret = await server.connectionSecret();
    const other = newPc();
    const replayed = registrationRecord(newPc(), secret);
    assert.equal((await server.call("device-register", { body: replayed })).status, 200);
    const cases: [string, () => unknown, number, string][] = [
      ["a proof under another secret", () => registrationRecord(newPc(), Buffer.alloc(32, 7).toString("base64url")), 403, "CONNECTION_CODE_INVALID"],
      ["a signature by another key", () => registrationRecord(newPc(), secret, { signWith: other.privateKey }), 401, "BAD_SIGNATURE"],
      ["a time ten minutes off", () => registrationRecord(newPc(), secret, { ts: nowSeconds() - 600 }), 401, "CLOCK_SKEW"],
      ["a nonce used before", () => registrationRecord(newPc(), secret, { nonce: replayed.nonce }), 401, "REPLAY"],
      ["an id that is not the key's", () => ({ ...registrationRecord(newPc(), secret), deviceId: other.deviceId }), 400, "BAD_REQUEST"],
      ["a two-line PC name", () => ({ ...registrationRecord(newPc(), secret), deviceName: "PC\nname" }), 400, "BAD_REQUEST"],
      ["an unknown field", () => ({ ...registrationRecord(newPc(), secret), admin: true }), 400, "BAD_REQUEST"],
    ];
    for (const [what, body, status, code] of cases) {
      const answer = await server.call("device-register", { body: body() });
      assert.equal(answer.status, status, what);
      assert.equal(answer.body.error.code, code, what);
    }
    const noKey = await server.call("device-register", { apikey: null, body: registrationRecord(newPc(), secret) });
    assert.equal(noKey.body.error.code, "FORBIDDEN");
  });
});

describe("device-login", () => {
  test("signs in on a registered PC with a session bound to it", async () => {
    const pc = await registeredPc(server);
    const person = await createPerson(server, { username: "mira.qa", displayName: "Mira" });
    const answer = await server.call("device-login", { body: signInRequest(pc, "Mira.QA", person.password) });
    assert.equal(answer.status, 200, JSON.stringify(answer.body));
    assert.equal(answer.body.ok, true);
    assert.deepEqual(answer.body.profile, { id: person.id, username: "mira.qa", displayName: "Mira", role: "user", domainId: "QQV" });
    assert.deepEqual(answer.body.mfa, { enrolled: false, required: false });
    assert.equal(typeof answer.body.needsNotice, "boolean");
    assert.equal(answer.body.session.token_type, "bearer");

    // The session works with the Data API: the person reads their own profile.
    const { data } = await client(answer.body.session.access_token).from("profiles").select("id, username");
    assert.deepEqual(data, [{ id: person.id, username: "mira.qa" }]);
    const [bound] = await server.query("select device_id from private.device_sessions where user_id = $1", [person.id]);
    assert.equal(bound.device_id, pc.deviceId);
  });

  test("wrong passwords lock the account at the company's limit", async () => {
    const pc = await registeredPc(server);
    const person = await createPerson(server);
    const codes: string[] = [];
    for (let attempt = 1; attempt <= 6; attempt += 1) {
      const answer = await server.call("device-login", { body: signInRequest(pc, person.username, "Wrong password 1") });
      codes.push(answer.body.error.code);
    }
    assert.deepEqual(codes, ["INVALID_CREDENTIALS", "INVALID_CREDENTIALS", "INVALID_CREDENTIALS", "INVALID_CREDENTIALS", "LOCKED", "LOCKED"]);
    const right = await server.call("device-login", { body: signInRequest(pc, person.username, person.password) });
    assert.equal(right.body.error.code, "LOCKED", "the right password does not open a locked account");
  });

  test("refusals", async () => {
    const pc = await registeredPc(server);
    const released = await registeredPc(server);
    const person = await createPerson(server);
    const disabled = await createPerson(server);
    await server.query("update public.profiles set disabled = true where id = $1", [disabled.id]);
    await server.query("update public.devices set released_at = now() where id = $1", [released.deviceId]);
    const used = signInRequest(pc, person.username, person.password);
    assert.equal((await server.call("device-login", { body: used })).status, 200);
    const cases: [string, () => unknown, string][] = [
      ["an unregistered PC", () => signInRequest(newPc(), person.username, person.password), "DEVICE_NOT_REGISTERED"],
      ["a released PC", () => signInRequest(released, person.username, person.password), "DEVICE_RELEASED"],
      ["another PC's signature", () => signInRequest(pc, person.username, person.password, { signWith: released.privateKey }), "BAD_SIGNATURE"],
      ["a clock ten minutes off", () => signInRequest(pc, person.username, person.password, { ts: nowSeconds() + 600 }), "CLOCK_SKEW"],
      ["a replayed request", () => used, "REPLAY"],
      ["an unknown username", () => signInRequest(pc, "nobody", person.password), "INVALID_CREDENTIALS"],
      ["a disabled account", () => signInRequest(pc, disabled.username, disabled.password), "DISABLED"],
      ["a missing field", () => ({ ...signInRequest(pc, person.username, person.password), osVersion: undefined }), "BAD_REQUEST"],
    ];
    for (const [what, body, code] of cases) {
      const answer = await server.call("device-login", { body: body() });
      assert.equal(answer.body?.error?.code, code, what);
    }
  });

  test("Administrators sign in only on approved PCs when the company says so", async () => {
    const approved = await registeredPc(server);
    const other = await registeredPc(server);
    const adminPerson = await createPerson(server, { role: "backup_admin" });
    await server.query("update public.devices set admin_login_allowed = true where id = $1", [approved.deviceId]);
    await server.query("update private.tenant_settings set admin_approved_pcs_only = true");
    try {
      const refused = await server.call("device-login", { body: signInRequest(other, adminPerson.username, adminPerson.password) });
      assert.equal(refused.body.error.code, "ADMIN_PC_NOT_APPROVED");
      const [{ count }] = await server.query("select count(*)::int as count from private.device_sessions where user_id = $1", [adminPerson.id]);
      assert.equal(count, 0, "no session is bound for a refused sign-in");
      const ok = await server.call("device-login", { body: signInRequest(approved, adminPerson.username, adminPerson.password) });
      assert.equal(ok.status, 200);
    } finally {
      await server.query("update private.tenant_settings set admin_approved_pcs_only = false");
    }
  });
});

describe("device-session", () => {
  test("a stored session counts only on its PC while both are live", async () => {
    const pc = await registeredPc(server);
    const elsewhere = await registeredPc(server);
    const person = await createPerson(server);
    const { session } = await signIn(server, pc, person);
    const restore = (deviceId: string) => server.call("device-session", { bearer: session.access_token, body: { deviceId } });

    const ok = await restore(pc.deviceId);
    assert.equal(ok.status, 200);
    assert.equal(ok.body.profile.id, person.id);
    assert.equal(ok.body.session, undefined);

    assert.equal((await restore(elsewhere.deviceId)).body.error.code, "DEVICE_NOT_REGISTERED");
    assert.equal((await restore(newPc().deviceId)).body.error.code, "DEVICE_NOT_REGISTERED");
    assert.equal((await server.call("device-session", { body: { deviceId: pc.deviceId } })).body.error.code, "BAD_SIGNATURE");

    // Signing out ends it for the server even while the token has not expired.
    const { error } = await client(session.access_token).rpc("log_session_end", { p_event: "logout" });
    assert.equal(error, null);
    assert.equal((await restore(pc.deviceId)).body.error.code, "BAD_SIGNATURE");
  });
});

describe("two-step sign-in", () => {
  test("an enrolled person needs the code, and only the right code raises the session to aal2", async () => {
    const pc = await registeredPc(server);
    const person = await createPerson(server);
    const first = await signIn(server, pc, person);
    const auth = authClient();
    await auth.auth.setSession({ access_token: first.session.access_token, refresh_token: first.session.refresh_token });
    const { data: enrolled, error: enrolError } = await auth.auth.mfa.enroll({ factorType: "totp", issuer: "Corvane" });
    assert.equal(enrolError, null);
    const secret = enrolled!.totp.secret;
    const verified = await auth.auth.mfa.challengeAndVerify({ factorId: enrolled!.id, code: totpCode(secret) });
    assert.equal(verified.error, null);

    const second = await signIn(server, pc, person);
    assert.deepEqual(second.mfa, { enrolled: true, required: true });
    const beforeCode = await client(second.session.access_token).from("profiles").select("id");
    assert.deepEqual(beforeCode.data, [], "until the code is given the session reads nothing");
    const next = authClient();
    await next.auth.setSession({ access_token: second.session.access_token, refresh_token: second.session.refresh_token });
    const wrong = await next.auth.mfa.challengeAndVerify({ factorId: enrolled!.id, code: totpCode(secret, nowSeconds() - 600) });
    assert.notEqual(wrong.error, null, "a stale code is refused");
    const right = await next.auth.mfa.challengeAndVerify({ factorId: enrolled!.id, code: totpCode(secret) });
    assert.equal(right.error, null);
    const { data: level } = await next.auth.mfa.getAuthenticatorAssuranceLevel();
    assert.equal(level!.currentLevel, "aal2");
    const restored = await server.call("device-session", { bearer: right.data!.access_token, body: { deviceId: pc.deviceId } });
    assert.equal(restored.status, 200, "the raised session is still bound to the PC");
    const afterCode = await client(right.data!.access_token).from("profiles").select("id");
    assert.deepEqual(afterCode.data, [{ id: person.id }]);
  });

  test("an Administrator with two-step sign-in manages PCs only after giving the code", async () => {
    const pc = await registeredPc(server);
    const adminPerson = await createPerson(server, { role: "admin" });
    const first = await signIn(server, pc, adminPerson);
    const auth = authClient();
    await auth.auth.setSession({ access_token: first.session.access_token, refresh_token: first.session.refresh_token });
    const { data: enrolled } = await auth.auth.mfa.enroll({ factorType: "totp", issuer: "Corvane" });
    assert.equal((await auth.auth.mfa.challengeAndVerify({ factorId: enrolled!.id, code: totpCode(enrolled!.totp.secret) })).error, null);

    const again = await signIn(server, pc, adminPerson);
    const show = (token: string) => server.call("device-manage", {
      bearer: token, body: { action: "connectionCodeShow", level2Password: adminPerson.level2Password },
    });
    const refused = await show(again.session.access_token);
    assert.deepEqual(refused.body.error, { code: "FORBIDDEN", message: "Sign in again with your 6-digit code, then try again." });
    const raised = authClient();
    await raised.auth.setSession({ access_token: again.session.access_token, refresh_token: again.session.refresh_token });
    const verified = await raised.auth.mfa.challengeAndVerify({ factorId: enrolled!.id, code: totpCode(enrolled!.totp.secret, nowSeconds() + 30) });
    assert.equal(verified.error, null);
    assert.equal((await show(verified.data!.access_token)).status, 200);
  });
});

describe("device-manage", () => {
  test("only Administrators manage PCs", async () => {
    const pc = await registeredPc(server);
    const person = await createPerson(server);
    const { session } = await signIn(server, pc, person);
    const answer = await server.call("device-manage", {
      bearer: session.access_token,
      body: { action: "connectionCodeShow", level2Password: person.level2Password },
    });
    assert.equal(answer.body.error.code, "FORBIDDEN");
  });

  test("the connection code: shown with the Level-2 password, rotated, locked after five wrong passwords", async () => {
    const pc = await registeredPc(server);
    const adminPerson = await createPerson(server, { role: "admin" });
    const { session } = await signIn(server, pc, adminPerson);
    const manage = (body: unknown) => server.call("device-manage", { bearer: session.access_token, body });

    const shown = await manage({ action: "connectionCodeShow", level2Password: adminPerson.level2Password });
    assert.equal(shown.status, 200);
    assert.equal(shown.body.secret, await server.connectionSecret());
    const rotated = await manage({ action: "connectionCodeRotate", level2Password: adminPerson.level2Password });
    assert.notEqual(rotated.body.secret, shown.body.secret);
    const stale = await server.call("device-register", { body: registrationRecord(newPc(), shown.body.secret) });
    assert.equal(stale.body.error.code, "CONNECTION_CODE_INVALID", "the old code no longer registers PCs");

    const codes = [];
    for (let i = 0; i < 6; i += 1) codes.push((await manage({ action: "connectionCodeShow", level2Password: "not it 123" })).body.error.code);
    assert.deepEqual(codes, ["LEVEL2_INVALID", "LEVEL2_INVALID", "LEVEL2_INVALID", "LEVEL2_INVALID", "LEVEL2_LOCKED", "LEVEL2_LOCKED"]);
    const [audit] = await server.query("select count(*)::int as count from public.admin_actions where admin_id = $1", [adminPerson.id]);
    assert.equal(audit.count, 2, "showing and rotating are in the admin audit log");
  });

  test("releasing a PC ends its sessions at once; the Administrator's own PC cannot be released", async () => {
    const adminPc = await registeredPc(server);
    const staffPc = await registeredPc(server);
    const adminPerson = await createPerson(server, { role: "admin" });
    const person = await createPerson(server);
    const admin = await signIn(server, adminPc, adminPerson);
    const staff = await signIn(server, staffPc, person);
    const manage = (body: unknown) => server.call("device-manage", { bearer: admin.session.access_token, body });

    const own = await manage({ action: "release", deviceId: adminPc.deviceId, reason: "testing it" });
    assert.deepEqual(own.body.error, { code: "BAD_REQUEST", message: "You cannot release the PC you are signed in on." });
    const missing = await manage({ action: "release", deviceId: newPc().deviceId, reason: "testing it" });
    assert.deepEqual(missing.body.error, { code: "NOT_FOUND", message: "This PC was not found." });
    assert.equal((await manage({ action: "release", deviceId: staffPc.deviceId, reason: "" })).body.error.code, "BAD_REQUEST");

    assert.equal((await manage({ action: "release", deviceId: staffPc.deviceId, reason: "PC sent for repair" })).status, 200);
    const { data } = await client(staff.session.access_token).from("profiles").select("id");
    assert.deepEqual(data, [], "the released PC's session reads nothing");
    const restore = await server.call("device-session", { bearer: staff.session.access_token, body: { deviceId: staffPc.deviceId } });
    assert.equal(restore.body.error.code, "DEVICE_RELEASED");
    const again = await server.call("device-login", { body: signInRequest(staffPc, person.username, person.password) });
    assert.equal(again.body.error.code, "DEVICE_RELEASED");
    const [message] = await server.query(
      "select event, payload from realtime.messages where topic = $1 and private", [`device:${staffPc.deviceId}`]);
    assert.deepEqual(message, { event: "force_logout", payload: { reason: "released" } });
  });
});

describe("admin-recovery", () => {
  test("a recovery code sets a new password once", async () => {
    const pc = await registeredPc(server);
    const person = await createPerson(server, { role: "admin" });
    const code = "7K3M9Q2X4V8B6N1C";
    await server.query(
      "insert into private.recovery_codes (user_id, code_sha256) values ($1, private.recovery_code_sha256($1, $2)), ($1, private.recovery_code_sha256($1, 'ZZZZZZZZZZZZZZZZ'))",
      [person.id, code],
    );
    await server.query("update public.profiles set locked_at = now(), failed_logins = 5 where id = $1", [person.id]);
    const recover = (body: unknown) => server.call("admin-recovery", { body });

    const sameAsLevel2 = await recover({ username: person.username, code, newPassword: person.level2Password });
    assert.deepEqual(sameAsLevel2.body.error,
      { code: "BAD_REQUEST", message: "The new password must be different from the Level-2 password." });

    const typed = "7k3m-9q2x 4v8b-6n1c".replace(/0/g, "o");
    const done = await recover({ username: ` ${person.username} `, code: typed, newPassword: "Brand new pass 99" });
    assert.deepEqual(done.body, { ok: true, codesLeft: 1 });
    assert.equal((await recover({ username: person.username, code, newPassword: "Other new pass 98" })).body.error.code,
      "INVALID_CREDENTIALS", "a code works once");

    const old = await server.call("device-login", { body: signInRequest(pc, person.username, person.password) });
    assert.equal(old.body.error.code, "INVALID_CREDENTIALS");
    const fresh = await server.call("device-login", { body: signInRequest(pc, person.username, "Brand new pass 99") });
    assert.equal(fresh.status, 200, "the account is unlocked with the new password");
    const weak = await recover({ username: person.username, code: "ZZZZZZZZZZZZZZZZ", newPassword: "short" });
    assert.equal(weak.body.error.code, "BAD_REQUEST");
  });
});

describe("get-branding", () => {
  test("answers the company's branding to the publishable key only", async () => {
    const answer = await server.call("get-branding", { method: "GET" });
    assert.equal(answer.status, 200);
    assert.equal(answer.body.ok, true);
    assert.equal(typeof answer.body.companyName, "string");
    assert.equal(answer.body.appDisplayName, "Corvane");
    assert.equal(answer.body.logoUrl, null);
    assert.equal(answer.body.logoVersion, 0);
    assert.equal(answer.body.serverVersion, server.serverVersion);
    assert.ok(Math.abs(answer.body.serverTime - nowSeconds()) < 60);
    assert.equal((await server.call("get-branding", { method: "GET", apikey: null })).body.error.code, "FORBIDDEN");
    assert.equal((await server.call("get-branding", { method: "GET", apikey: "sb_publishable_wrong" })).body.error.code, "FORBIDDEN");
  });
});
