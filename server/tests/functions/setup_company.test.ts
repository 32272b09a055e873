// The setup-company function on the platform, through its gateway, over
// HTTPS, as the set-up wizard and provisioning call it. Each server runs the
// bundled function on a fresh database configured for its own setup secret,
// with the set-up still open; a test that finishes the set-up gets its own.

import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  CompanyServer,
  bundleFolder,
  createPerson,
  newPc,
  nowSeconds,
  registrationRecord,
  startCompanyServer,
  type Answer,
  type Pc,
  type RecordOptions,
} from "../support/company_server.ts";
import { startDatabaseFaults, type DatabaseFaults } from "../support/database_faults.ts";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const FORM = { username: "qa.admin", displayName: "Asha Rao", password: "Harbour2025x", level2Password: "Second2025y" };

let functionsDir: string;
const cleanups: (() => Promise<void>)[] = [];

before(() => {
  // Only this function runs: its servers start faster.
  functionsDir = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-setup-company-"));
  fs.cpSync(path.join(bundleFolder(), "functions", "setup-company"), path.join(functionsDir, "setup-company"), { recursive: true });
});
after(async () => {
  for (const cleanup of cleanups.reverse()) await cleanup();
  fs.rmSync(functionsDir, { recursive: true, force: true });
});

async function openServer(): Promise<CompanyServer> {
  const server = await startCompanyServer({ functionsDir });
  cleanups.push(() => server.close());
  return server;
}

/** A server whose function reaches its database through a port that can lose calls. */
async function openServerWithFaults(): Promise<{ server: CompanyServer; faults: DatabaseFaults }> {
  const faults = await startDatabaseFaults();
  cleanups.push(() => faults.close());
  const server = await startCompanyServer({ functionsDir, functionEnv: { SUPABASE_DB_URL: faults.url } });
  cleanups.push(() => server.close());
  faults.connectTo(server.platform.databaseUrl);
  return { server, faults };
}

const otherSecret = () => randomBytes(32).toString("base64url");

/** Calls setup-company with the server's setup secret (null: no header). */
function setup(server: CompanyServer, body: unknown, secret: string | null = server.setupSecret): Promise<Answer> {
  return server.call("setup-company", { body, headers: secret === null ? {} : { "x-corvane-setup-secret": secret } });
}

interface RecordChoice extends RecordOptions {
  /** The secret the record's proof is keyed with; the server's setup secret unless given. */
  proofSecret?: string;
}

function record(server: CompanyServer, pc: Pc, options: RecordChoice = {}) {
  return registrationRecord(pc, options.proofSecret ?? server.setupSecret, options);
}

function createAdminBody(server: CompanyServer, pc: Pc, form: Record<string, unknown> = {}, options: RecordChoice = {}) {
  return { action: "createAdmin", ...FORM, device: record(server, pc, options), ...form };
}

function registerBody(server: CompanyServer, pc: Pc, form: Record<string, unknown> = {}, options: RecordChoice = {}) {
  return { action: "registerAdminDevice", username: FORM.username, password: FORM.password, device: record(server, pc, options), ...form };
}

interface State {
  users: { id: string; email: string; origin: string | null; confirmed: boolean }[];
  profiles: { id: string; username: string; displayName: string; role: string; domainId: string | null }[];
  devices: { id: string; publicKey: string; name: string; appVersion: string; osVersion: string; registeredBy: string | null;
    releasedAt: string | null; adminLoginAllowed: boolean }[];
  level2: number;
  nonces: number;
  sessions: number;
  finished: boolean;
}

async function state(server: CompanyServer): Promise<State> {
  const [row] = await server.query<{ state: State }>(`select json_build_object(
    'users', (select coalesce(json_agg(json_build_object('id', u.id, 'email', u.email,
                'origin', u.raw_app_meta_data ->> 'corvane_origin', 'confirmed', u.email_confirmed_at is not null)
                order by u.created_at), '[]') from auth.users u),
    'profiles', (select coalesce(json_agg(json_build_object('id', p.id, 'username', p.username,
                   'displayName', p.display_name, 'role', p.role, 'domainId', p.domain_id) order by p.username), '[]')
                   from public.profiles p),
    'devices', (select coalesce(json_agg(json_build_object('id', d.id, 'publicKey', d.public_key, 'name', d.name,
                  'appVersion', d.app_version, 'osVersion', d.os_version, 'registeredBy', d.registered_by,
                  'releasedAt', d.released_at, 'adminLoginAllowed', d.admin_login_allowed) order by d.id), '[]')
                  from public.devices d),
    'level2', (select count(*) from private.level2_passwords),
    'nonces', (select count(*) from private.request_nonces),
    'sessions', (select count(*) from auth.sessions),
    'finished', private.setup_finished()) as state`);
  return row.state;
}

function assertRefused(answer: Answer, status: number, code: string, what = "") {
  const context = `${what} ${JSON.stringify(answer.body)}`;
  assert.equal(answer.status, status, context);
  assert.equal(answer.body?.error?.code, code, context);
  assert.equal(typeof answer.body.error.message, "string", context);
}

/** An auth user as another path than the set-up makes it (no set-up mark). */
async function foreignAuthUser(server: CompanyServer, username: string): Promise<string> {
  const response = await fetch(`${server.url}/auth/v1/admin/users`, {
    method: "POST",
    headers: { apikey: server.platform.secretKey, authorization: `Bearer ${server.platform.secretKey}`, "content-type": "application/json" },
    body: JSON.stringify({ email: `${username}@users.invalid`, password: "Someone 2025 else", email_confirm: true }),
  });
  const user = await response.json();
  assert.equal(response.status, 200, JSON.stringify(user));
  return user.id;
}

/** Signs in with the auth service the way the application's sign-in does. */
async function passwordGrant(server: CompanyServer, username: string, password: string): Promise<number> {
  const response = await fetch(`${server.url}/auth/v1/token?grant_type=password`, {
    method: "POST",
    headers: { apikey: server.platform.publishableKey, "content-type": "application/json" },
    body: JSON.stringify({ email: `${username}@users.invalid`, password }),
  });
  await response.body?.cancel();
  return response.status;
}

// ---- A server whose set-up stays open ------------------------------------------

describe("a server whose set-up is open", () => {
  let server: CompanyServer;
  before(async () => {
    server = await openServer();
  });

  test("status reports the set-up, the publishable key and whether the calling PC is registered", async () => {
    const registered = newPc();
    const released = newPc();
    await server.query(
      "insert into public.devices (id, public_key, name, released_at) values ($1, $2, 'Front desk', null), ($3, $4, 'Old PC', now())",
      [registered.deviceId, registered.devicePublicKey, released.deviceId, released.devicePublicKey],
    );
    const expected = {
      ok: true,
      adminCreated: false,
      serverVersion: server.serverVersion,
      publishableKey: server.platform.publishableKey,
      thisDeviceRegistered: false,
    };
    const cases: [string, Record<string, unknown>, boolean][] = [
      ["no device id", {}, false],
      ["an unregistered PC", { deviceId: newPc().deviceId }, false],
      ["a registered PC", { deviceId: registered.deviceId }, true],
      ["a released PC", { deviceId: released.deviceId }, false],
    ];
    for (const [what, fields, registeredAnswer] of cases) {
      const answer = await setup(server, { action: "status", ...fields });
      assert.equal(answer.status, 200, what);
      assert.deepEqual(answer.body, { ...expected, thisDeviceRegistered: registeredAnswer }, what);
      assert.equal(answer.headers.get("cache-control"), "no-store");
    }
    for (const [what, body] of [
      ["a device id in capitals", { action: "status", deviceId: registered.deviceId.toUpperCase() }],
      ["a device id that is not text", { action: "status", deviceId: 7 }],
      ["an unknown field", { action: "status", verbose: true }],
    ] as const) {
      assertRefused(await setup(server, body), 400, "BAD_REQUEST", what);
    }
    // Provisioning asks without an API key.
    const bare = await server.call("setup-company", {
      apikey: null, body: { action: "status" }, headers: { "x-corvane-setup-secret": server.setupSecret },
    });
    assert.equal(bare.status, 200);
    await server.query("delete from public.devices");
  });

  test("a request that is not a POST with a JSON action is refused", async () => {
    for (const method of ["GET", "PUT", "DELETE"]) {
      const answer = await server.call("setup-company", { method, headers: { "x-corvane-setup-secret": server.setupSecret } });
      assertRefused(answer, 405, "BAD_REQUEST", method);
    }
    const send = (body: string) =>
      fetch(`${server.url}/functions/v1/setup-company`, {
        method: "POST",
        headers: { "content-type": "application/json", "x-corvane-setup-secret": server.setupSecret },
        body,
      });
    const cases: [string, string, number][] = [
      ["not JSON", "status", 400],
      ["a JSON array", '["status"]', 400],
      ["no action", "{}", 400],
      ["an action that is not text", '{"action": 1}', 400],
      ["an unknown action", '{"action": "dropServer"}', 400],
      ["an inherited name as action", '{"action": "toString"}', 400],
      ["a body over 64 KiB", JSON.stringify({ action: "status", padding: "x".repeat(65 * 1024) }), 413],
    ];
    for (const [what, body, status] of cases) {
      const response = await send(body);
      const answer = await response.json();
      assert.equal(response.status, status, what);
      assert.equal(answer.error.code, "BAD_REQUEST", what);
      assert.equal(response.headers.get("access-control-allow-origin"), "corvane://localhost", what);
    }
  });

  test("a missing, malformed or wrong setup secret is refused for every action, and nothing changes", async () => {
    const pc = newPc();
    const canonical = server.setupSecret;
    // The same 43 characters with stray bits in the last one: not 32 bytes strictly.
    const last = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_".indexOf(canonical[42]);
    const nonCanonical = canonical.slice(0, 42) + "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"[last ^ 1];
    const secrets: [string, string | null][] = [
      ["no header", null],
      ["an empty header", ""],
      ["not a secret", "not-a-secret"],
      ["44 characters", `${canonical}A`],
      ["a padded secret", `${canonical}=`],
      ["stray bits", nonCanonical],
      ["another installation's secret", otherSecret()],
    ];
    const bodies = [{ action: "status" }, createAdminBody(server, pc), registerBody(server, pc)];
    const before = await state(server);
    for (const [what, secret] of secrets) {
      for (const body of bodies) assertRefused(await setup(server, body, secret), 403, "FORBIDDEN", `${what}, ${body.action}`);
    }
    assert.deepEqual(await state(server), before);
  });

  test("createAdmin refuses each value that breaks its rule, before anything is created", async () => {
    const pc = newPc();
    const other = newPc();
    const device = (change: Record<string, unknown>) => ({ ...record(server, pc), ...change });
    const cases: [string, Record<string, unknown>][] = [
      ["username too short", { username: "ab" }],
      ["username too long", { username: "a".repeat(33) }],
      ["username with a capital", { username: "Qa.admin" }],
      ["username starting with a dot", { username: ".qaadmin" }],
      ["username with a space", { username: "qa admin" }],
      ["username missing", { username: undefined }],
      ["display name blank", { displayName: "   " }],
      ["display name of 81 characters", { displayName: "x".repeat(81) }],
      ["display name on two lines", { displayName: "Asha\nRao" }],
      ["display name with a line separator", { displayName: "Asha\u2028Rao" }],
      ["display name not text", { displayName: 42 }],
      ["password of 9 characters", { password: "Harbour25" }],
      ["password of 73 characters", { password: `a1${"b".repeat(71)}` }],
      ["password over 72 bytes", { password: `a1${"é".repeat(36)}` }],
      ["password without a digit", { password: "HarbourMoon" }],
      ["password without a letter", { password: "20252025202" }],
      ["password whose only letters are not ASCII", { password: "ééééééééé1" }],
      ["password not text", { password: 2025202520252 }],
      ["Level-2 password without a digit", { level2Password: "SecondPassword" }],
      ["Level-2 password missing", { level2Password: undefined }],
      ["Level-2 password equal to the password", { level2Password: FORM.password }],
      ["an unknown field", { role: "admin" }],
      ["device missing", { device: undefined }],
      ["device not an object", { device: "pc" }],
      ["device id in capitals", { device: device({ deviceId: pc.deviceId.toUpperCase() }) }],
      ["device id of another key", { device: device({ deviceId: other.deviceId }) }],
      ["public key of 31 bytes", { device: device({ devicePublicKey: Buffer.alloc(31, 1).toString("base64url") }) }],
      ["public key padded", { device: device({ devicePublicKey: `${pc.devicePublicKey}=` }) }],
      ["device name empty", { device: device({ deviceName: "" }) }],
      ["device name of 121 characters", { device: device({ deviceName: "m".repeat(121) }) }],
      ["device name on two lines", { device: device({ deviceName: "QA\rMAC" }) }],
      ["app version without a patch number", { device: device({ appVersion: "1.1" }) }],
      ["os version empty", { device: device({ osVersion: "" }) }],
      ["ts negative", { device: device({ ts: -1 }) }],
      ["ts as text", { device: device({ ts: String(nowSeconds()) }) }],
      ["ts with a fraction", { device: device({ ts: nowSeconds() + 0.5 }) }],
      ["nonce of 15 bytes", { device: device({ nonce: Buffer.alloc(15, 2).toString("base64url") }) }],
      ["proof of 31 bytes", { device: device({ proof: Buffer.alloc(31, 3).toString("base64url") }) }],
      ["signature of 63 bytes", { device: device({ signature: Buffer.alloc(63, 4).toString("base64url") }) }],
      ["an unknown device field", { device: device({ serial: "C02XYZ" }) }],
    ];
    const before = await state(server);
    for (const [what, change] of cases) {
      assertRefused(await setup(server, { ...createAdminBody(server, pc), ...change }), 400, "BAD_REQUEST", what);
    }
    assert.deepEqual(await state(server), before, "no auth user, profile, PC or nonce");
  });

  test("createAdmin refuses a record that is not proven, signed or fresh, and a reused nonce", async () => {
    const pc = newPc();
    const cases: [string, () => unknown, number, string][] = [
      ["proof keyed with another secret", () => createAdminBody(server, pc, {}, { proofSecret: otherSecret() }), 403, "FORBIDDEN"],
      ["signed by another key", () => createAdminBody(server, pc, {}, { signWith: newPc().privateKey }), 401, "BAD_SIGNATURE"],
      ["time stamp 400 s old", () => createAdminBody(server, pc, {}, { ts: nowSeconds() - 400 }), 401, "CLOCK_SKEW"],
      ["time stamp 400 s ahead", () => createAdminBody(server, pc, {}, { ts: nowSeconds() + 400 }), 401, "CLOCK_SKEW"],
      ["changed after it was made", () => {
        const body = createAdminBody(server, pc);
        body.device.ts -= 1;
        return body;
      }, 403, "FORBIDDEN"],
    ];
    const before = await state(server);
    for (const [what, body, status, code] of cases) assertRefused(await setup(server, body()), status, code, what);
    assert.deepEqual(await state(server), before);

    // A record whose call failed after its nonce was taken is used up.
    const taken = "taken.name";
    const foreignId = await foreignAuthUser(server, taken);
    const body = createAdminBody(server, pc, { username: taken }, { ts: nowSeconds() - 200 });
    assertRefused(await setup(server, body), 400, "BAD_REQUEST", "a username in use");
    assertRefused(await setup(server, body), 401, "REPLAY", "the same record again");
    const after = await state(server);
    assert.equal(after.nonces, before.nonces + 1);
    assert.deepEqual(after.users.map((u) => u.id), [foreignId], "an auth user the set-up did not make is left alone");
    assert.deepEqual([after.profiles, after.devices, after.finished], [[], [], false]);
    await server.query("delete from auth.users where id = $1", [foreignId]);
  });

  test("registerAdminDevice is refused while no Administrator exists", async () => {
    const before = await state(server);
    assertRefused(await setup(server, registerBody(server, newPc())), 403, "FORBIDDEN");
    assert.deepEqual(await state(server), before);
  });
});

// ---- createAdmin ------------------------------------------------------------

describe("createAdmin", () => {
  test("creates the Administrator, its Level-2 hash and this PC, and finishes the set-up for good", async () => {
    const server = await openServer();
    const pc = newPc();
    // A time stamp within the allowed skew is accepted.
    const answer = await setup(server, createAdminBody(server, pc, { displayName: "  Asha Rao " }, { ts: nowSeconds() - 250 }));
    assert.equal(answer.status, 200, JSON.stringify(answer.body));
    assert.deepEqual(Object.keys(answer.body).sort(), ["ok", "userId"]);
    assert.equal(answer.body.ok, true);
    assert.match(answer.body.userId, UUID);
    const userId = answer.body.userId;

    const created = await state(server);
    assert.deepEqual(created.users, [{ id: userId, email: "qa.admin@users.invalid", origin: "setup", confirmed: true }]);
    assert.deepEqual(created.profiles, [{ id: userId, username: "qa.admin", displayName: "Asha Rao", role: "admin", domainId: null }]);
    assert.deepEqual(created.devices, [{
      id: pc.deviceId,
      publicKey: pc.devicePublicKey,
      name: "QA-LAB-MAC-07",
      appVersion: "1.1.0",
      osVersion: "macOS 14.5",
      registeredBy: userId,
      releasedAt: null,
      adminLoginAllowed: true,
    }]);
    assert.equal(created.finished, true);
    assert.equal(created.nonces, 1);

    // The Level-2 password is kept only as a bcrypt hash that verifies.
    const [level2] = await server.query(
      `select l.password_hash as hash, l.password_hash = extensions.crypt($2, l.password_hash) as matches,
              l.password_hash = extensions.crypt($3, l.password_hash) as "wrongMatches"
         from private.level2_passwords l where l.user_id = $1`,
      [userId, FORM.level2Password, FORM.password],
    );
    assert.match(level2.hash, /^\$2[ab]\$12\$/);
    assert.equal(level2.matches, true);
    assert.equal(level2.wrongMatches, false);
    // The auth service signs the Administrator in with the password.
    assert.equal(await passwordGrant(server, "qa.admin", FORM.password), 200);

    // From now on every action answers SETUP_DONE, with or without the secret,
    // and is refused before it touches anything.
    const settled = await state(server);
    const later: [string, unknown, string | null][] = [
      ["status", { action: "status", deviceId: pc.deviceId }, server.setupSecret],
      ["createAdmin", createAdminBody(server, newPc(), { username: "second.admin" }), server.setupSecret],
      ["registerAdminDevice", registerBody(server, newPc()), server.setupSecret],
      ["status without the secret", { action: "status" }, null],
      ["status with another secret", { action: "status" }, otherSecret()],
      ["createAdmin with another secret", createAdminBody(server, newPc(), { username: "third.admin" }), otherSecret()],
    ];
    for (const [what, body, secret] of later) assertRefused(await setup(server, body, secret), 409, "SETUP_DONE", what);
    assert.deepEqual(await state(server), settled);

    await assert.rejects(
      server.query("select private.configure_server($1, $1, 'https://broker.invalid', $2, $3, 'corvane-test', '1.0.0')", [
        server.url, "0".repeat(64), otherSecret(),
      ]),
      (error: { code?: string; message?: string }) => error.code === "22023" && error.message === "setup is finished",
    );
  });

  test("is refused with SETUP_DONE while an Administrator exists, without an auth user or a nonce", async () => {
    const server = await openServer();
    await createPerson(server, { role: "admin", username: "first.admin" });
    const before = await state(server);
    const answer = await setup(server, createAdminBody(server, newPc(), { username: "other.admin" }));
    assertRefused(answer, 409, "SETUP_DONE");
    assert.equal(answer.body.error.message, "An Administrator already exists on this server.");
    assert.deepEqual(await state(server), before);
  });
});

// ---- Half-failed createAdmin ------------------------------------------------

describe("a createAdmin whose database step fails", () => {
  test("a refused database step removes the auth user again, and the next attempt succeeds", async () => {
    const server = await openServer();
    const pc = newPc();
    // Rows that cannot be: this PC's key under another id, so the database refuses the PC.
    await server.query("insert into public.devices (id, public_key, name) values ($1, $2, 'Copied PC')", ["f".repeat(32), pc.devicePublicKey]);
    assertRefused(await setup(server, createAdminBody(server, pc)), 400, "BAD_REQUEST");
    const refused = await state(server);
    assert.deepEqual([refused.users, refused.profiles, refused.level2, refused.finished], [[], [], 0, false]);
    assert.equal((await setup(server, { action: "status" })).body.adminCreated, false);

    await server.query("delete from public.devices");
    const retry = await setup(server, createAdminBody(server, pc));
    assert.equal(retry.status, 200, JSON.stringify(retry.body));
    assert.deepEqual((await state(server)).users.map((u) => u.id), [retry.body.userId]);
  });

  test("two calls at once: one Administrator, the other call answers SETUP_DONE and leaves no auth user", async () => {
    const server = await openServer();
    const answers = await Promise.all([
      setup(server, createAdminBody(server, newPc(), { username: "first.admin" })),
      setup(server, createAdminBody(server, newPc(), { username: "second.admin" })),
    ]);
    const statuses = answers.map((a) => a.status).sort();
    assert.deepEqual(statuses, [200, 409], JSON.stringify(answers.map((a) => a.body)));
    const winner = answers.find((a) => a.status === 200)!;
    assertRefused(answers.find((a) => a.status === 409)!, 409, "SETUP_DONE");
    const settled = await state(server);
    assert.deepEqual(settled.users.map((u) => u.id), [winner.body.userId]);
    assert.deepEqual(settled.profiles.map((p) => p.id), [winner.body.userId]);
    assert.equal(settled.devices.length, 1);
  });

  test("a lost connection removes the auth user; an unknown outcome leaves it, and the next attempt replaces it", async () => {
    const { server, faults } = await openServerWithFaults();

    // The database step never reaches the database: the auth user goes again.
    faults.cut("setup_company_create_admin", "before");
    assertRefused(await setup(server, createAdminBody(server, newPc())), 500, "INTERNAL");
    assert.deepEqual(faults.done(), ["setup_company_create_admin before"]);
    const first = await state(server);
    assert.deepEqual([first.users, first.profiles, first.finished], [[], [], false]);
    assert.equal(first.nonces, 1);

    // Neither the step nor the check of its outcome answers: the auth user stays.
    faults.cut("setup_company_create_admin", "before");
    faults.cut("setup_company_admin_exists", "before");
    assertRefused(await setup(server, createAdminBody(server, newPc())), 500, "INTERNAL");
    assert.deepEqual(faults.done().slice(1), ["setup_company_create_admin before", "setup_company_admin_exists before"]);
    const stray = (await state(server)).users;
    assert.deepEqual(stray.map((u) => [u.email, u.origin]), [["qa.admin@users.invalid", "setup"]]);
    assert.equal((await setup(server, { action: "status" })).body.adminCreated, false);

    // The next attempt replaces the stray auth user with its own.
    const answer = await setup(server, createAdminBody(server, newPc()));
    assert.equal(answer.status, 200, JSON.stringify(answer.body));
    assert.notEqual(answer.body.userId, stray[0].id);
    const settled = await state(server);
    assert.deepEqual(settled.users.map((u) => u.id), [answer.body.userId]);
    assert.deepEqual(settled.profiles.map((p) => p.id), [answer.body.userId]);
    assert.equal(settled.finished, true);

    const logs = server.platform.functionLogs("setup-company");
    assert.match(logs, /outcome of createAdmin is unknown/);
    for (const secret of [server.setupSecret, FORM.password, FORM.level2Password]) assert.ok(!logs.includes(secret), "no secret in the log");
  });

  test("a database answer lost after the commit still counts: the Administrator stays", async () => {
    const { server, faults } = await openServerWithFaults();
    faults.cut("setup_company_create_admin", "after");
    const answer = await setup(server, createAdminBody(server, newPc()));
    assert.equal(answer.status, 200, JSON.stringify(answer.body));
    assert.deepEqual(faults.done(), ["setup_company_create_admin after"]);
    const settled = await state(server);
    assert.deepEqual(settled.users.map((u) => u.id), [answer.body.userId]);
    assert.deepEqual(settled.profiles.map((p) => [p.id, p.role]), [[answer.body.userId, "admin"]]);
    assert.equal(settled.finished, true);
  });
});

// ---- registerAdminDevice ----------------------------------------------------

describe("registerAdminDevice", () => {
  test("refuses what it must, then registers this PC for the Administrator and finishes the set-up", async () => {
    const server = await openServer();
    const adminPerson = await createPerson(server, { role: "admin", username: FORM.username, password: FORM.password });
    await createPerson(server, { role: "user", username: "qa.user", password: "Staff 2025 pass" });
    const pc = newPc();
    const status = await setup(server, { action: "status", deviceId: pc.deviceId });
    assert.deepEqual([status.body.adminCreated, status.body.thisDeviceRegistered], [true, false]);

    const cases: [string, () => unknown, number, string][] = [
      ["an empty password", () => registerBody(server, pc, { password: "" }), 400, "BAD_REQUEST"],
      ["a password of 73 characters", () => registerBody(server, pc, { password: "p".repeat(73) }), 400, "BAD_REQUEST"],
      ["a username with a capital", () => registerBody(server, pc, { username: "QA.admin" }), 400, "BAD_REQUEST"],
      ["an unknown field", () => registerBody(server, pc, { displayName: "Asha" }), 400, "BAD_REQUEST"],
      ["no device", () => registerBody(server, pc, { device: undefined }), 400, "BAD_REQUEST"],
      ["signed by another key", () => registerBody(server, pc, {}, { signWith: newPc().privateKey }), 401, "BAD_SIGNATURE"],
      ["proof keyed with another secret", () => registerBody(server, pc, {}, { proofSecret: otherSecret() }), 403, "FORBIDDEN"],
      ["an old time stamp", () => registerBody(server, pc, {}, { ts: nowSeconds() - 3600 }), 401, "CLOCK_SKEW"],
      ["a wrong password", () => registerBody(server, pc, { password: "Harbour2025z" }), 400, "INVALID_CREDENTIALS"],
      ["an unknown username", () => registerBody(server, pc, { username: "someone" }), 400, "INVALID_CREDENTIALS"],
      ["a user who is not an Administrator", () => registerBody(server, pc, { username: "qa.user", password: "Staff 2025 pass" }), 403,
        "FORBIDDEN"],
    ];
    for (const [what, body, status, code] of cases) assertRefused(await setup(server, body()), status, code, what);

    const disabledCases: [string, string, string][] = [
      ["a disabled profile", "update public.profiles set disabled = true where id = $1", "update public.profiles set disabled = false where id = $1"],
      ["a banned auth user", "update auth.users set banned_until = now() + interval '1 day' where id = $1",
        "update auth.users set banned_until = null where id = $1"],
    ];
    for (const [what, disable, enable] of disabledCases) {
      await server.query(disable, [adminPerson.id]);
      assertRefused(await setup(server, registerBody(server, pc)), 403, "DISABLED", what);
      await server.query(enable, [adminPerson.id]);
    }
    const refused = await state(server);
    assert.deepEqual([refused.devices, refused.finished, refused.sessions], [[], false, 0], "no PC, and every proving session ended");

    const answer = await setup(server, registerBody(server, pc));
    assert.equal(answer.status, 200, JSON.stringify(answer.body));
    assert.deepEqual(answer.body, { ok: true });
    const settled = await state(server);
    assert.deepEqual(settled.devices.map((d) => [d.id, d.registeredBy, d.adminLoginAllowed]), [[pc.deviceId, adminPerson.id, true]]);
    assert.equal(settled.finished, true);
    assert.equal(settled.sessions, 0, "the sign-in that proved the password was ended again");
    assertRefused(await setup(server, registerBody(server, pc)), 409, "SETUP_DONE");
  });
});
