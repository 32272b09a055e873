// The setup-company function against the real database functions of the
// bundle: each test gets its own copy of a configured, freshly migrated
// database and a fake auth service and REST interface in front of it.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { BASE_URL, createFakeSupabase, functionEnvironment, PUBLISHABLE_KEY } from './fake_supabase.mjs';
import {
  deviceRecord,
  loadFunction,
  newDeviceKey,
  newSetupSecret,
  nowSeconds,
  post,
  sha256Hex,
  useProject,
} from './harness.mjs';
import { configureServer, createTestDatabase, serverConfiguration } from './postgres.mjs';

const SECRET = newSetupSecret();
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const FORM = {
  username: 'qa.admin',
  displayName: 'Asha Rao',
  password: 'Harbour2025x',
  level2Password: 'Second2025y',
};

let template;
let setupCompany;
const copies = [];

before(async () => {
  template = await createTestDatabase();
  await configureServer(template, serverConfiguration(sha256Hex(SECRET)));
  setupCompany = await loadFunction('setup-company');
});

after(async () => {
  for (const db of copies) await db.drop();
  await template?.drop();
});

/** A server whose set-up is configured for SECRET and not finished. */
async function freshServer() {
  const db = await template.copy();
  copies.push(db);
  const fake = createFakeSupabase(db);
  useProject(fake.fetch, functionEnvironment());
  return {
    db,
    fake,
    call: (body, secret = SECRET) => post(setupCompany.handle, body, secret),
    state: () =>
      db.queryJson(`select json_build_object(
        'users', (select coalesce(json_agg(json_build_object('id', u.id, 'email', u.email) order by u.email), '[]')
                    from auth.users u),
        'profiles', (select coalesce(json_agg(json_build_object('id', p.id, 'username', p.username,
                       'displayName', p.display_name, 'role', p.role, 'domainId', p.domain_id)), '[]')
                       from public.profiles p),
        'devices', (select coalesce(json_agg(json_build_object('id', d.id, 'publicKey', d.public_key, 'name', d.name,
                      'appVersion', d.app_version, 'osVersion', d.os_version, 'registeredBy', d.registered_by,
                      'releasedAt', d.released_at, 'adminLoginAllowed', d.admin_login_allowed)), '[]')
                      from public.devices d),
        'level2', (select count(*) from private.level2_passwords),
        'nonces', (select count(*) from private.request_nonces),
        'finished', private.setup_finished());`),
  };
}

function createAdminBody(key, form = {}, deviceOptions = {}) {
  return { action: 'createAdmin', ...FORM, ...form, device: deviceRecord(key, SECRET, deviceOptions) };
}

function registerBody(key, form = {}, deviceOptions = {}) {
  return {
    action: 'registerAdminDevice',
    username: FORM.username,
    password: FORM.password,
    ...form,
    device: deviceRecord(key, SECRET, deviceOptions),
  };
}

/** An Administrator (or other role) that exists while the set-up is still open. */
async function seedUser(db, { username = FORM.username, password = FORM.password, role = 'admin' } = {}) {
  return db.queryJson(
    `with u as (
       insert into auth.users (email, encrypted_password)
       values (:'email', extensions.crypt(:'password', extensions.gen_salt('bf', 4)))
       returning id)
     insert into public.profiles (id, username, display_name, role)
     select u.id, :'username', 'Asha Rao', :'role' from u
     returning to_json(id);`,
    { email: `${username}@users.invalid`, password, username, role },
  );
}

const EMPTY = { users: [], profiles: [], devices: [], level2: 0, finished: false };

function assertNothingCreated(state) {
  assert.deepEqual(
    { users: state.users, profiles: state.profiles, devices: state.devices, level2: state.level2, finished: state.finished },
    EMPTY,
  );
}

function assertRefused(answer, status, code) {
  assert.equal(answer.status, status, JSON.stringify(answer.body));
  assert.equal(answer.body.error?.code, code, JSON.stringify(answer.body));
  assert.equal(typeof answer.body.error.message, 'string');
}

describe('status', () => {
  test('reports an open set-up with the publishable key and whether this PC is registered', async () => {
    const server = await freshServer();
    const key = newDeviceKey();
    assert.deepEqual(await server.call({ action: 'status', deviceId: key.deviceId }), {
      status: 200,
      body: {
        ok: true,
        adminCreated: false,
        serverVersion: '1.0.0',
        publishableKey: PUBLISHABLE_KEY,
        thisDeviceRegistered: false,
      },
    });
  });
});

describe('createAdmin', () => {
  test('creates the Administrator, its Level-2 hash and this PC, and finishes the set-up', async () => {
    const server = await freshServer();
    const key = newDeviceKey();
    const answer = await server.call(createAdminBody(key, { displayName: '  Asha Rao ' }));
    assert.equal(answer.status, 200, JSON.stringify(answer.body));
    assert.equal(answer.body.ok, true);
    assert.match(answer.body.userId, UUID);
    const userId = answer.body.userId;

    const state = await server.state();
    assert.deepEqual(state.users, [{ id: userId, email: 'qa.admin@users.invalid' }]);
    assert.deepEqual(state.profiles, [
      { id: userId, username: 'qa.admin', displayName: 'Asha Rao', role: 'admin', domainId: null },
    ]);
    assert.deepEqual(state.devices, [
      {
        id: key.deviceId,
        publicKey: key.devicePublicKey,
        name: 'QA-LAB-MAC-07',
        appVersion: '1.1.0',
        osVersion: 'macOS 14.5',
        registeredBy: userId,
        releasedAt: null,
        adminLoginAllowed: true,
      },
    ]);
    assert.equal(state.finished, true);
    assert.equal(state.nonces, 1);

    // The Level-2 password is kept only as a bcrypt hash that verifies.
    const level2 = await server.db.queryJson(
      `select json_build_object('hash', l.password_hash,
                                'matches', l.password_hash = extensions.crypt(:'right', l.password_hash),
                                'wrongMatches', l.password_hash = extensions.crypt(:'wrong', l.password_hash))
         from private.level2_passwords l where l.user_id = :'id'::uuid;`,
      { id: userId, right: FORM.level2Password, wrong: FORM.password },
    );
    assert.match(level2.hash, /^\$2a\$12\$/);
    assert.equal(level2.matches, true);
    assert.equal(level2.wrongMatches, false);

    // The auth user signs in with the password, through the auth service.
    const signIn = await server.fake.fetch(`${BASE_URL}/auth/v1/token?grant_type=password`, {
      method: 'POST',
      headers: { apikey: PUBLISHABLE_KEY },
      body: JSON.stringify({ email: 'qa.admin@users.invalid', password: FORM.password }),
    });
    assert.equal(signIn.status, 200);
    const [created] = server.fake.callsTo('POST /auth/v1/admin/users');
    assert.equal(created.body.email_confirm, true);
  });

  test('after it, every action answers SETUP_DONE and the server refuses a new configuration', async () => {
    const server = await freshServer();
    const key = newDeviceKey();
    assert.equal((await server.call(createAdminBody(key))).status, 200);

    const later = [
      { action: 'status', deviceId: key.deviceId },
      createAdminBody(newDeviceKey(), { username: 'second.admin' }),
      registerBody(newDeviceKey()),
    ];
    for (const body of later) {
      const authCallsBefore = server.fake.calls.length;
      assertRefused(await server.call(body), 409, 'SETUP_DONE');
      // Refused at the door: only the status call reached the project.
      assert.equal(server.fake.calls.length, authCallsBefore + 1);
    }
    // Also for a caller without the setup secret.
    assertRefused(await server.call({ action: 'status' }, null), 409, 'SETUP_DONE');

    await assert.rejects(
      configureServer(server.db, serverConfiguration(sha256Hex(newSetupSecret()))),
      (error) => error.sqlstate === '22023' && error.detail === 'setup is finished',
    );
    assert.equal((await server.state()).users.length, 1);
  });

  test('is refused with SETUP_DONE while an Administrator exists, without touching the auth service', async () => {
    const server = await freshServer();
    await seedUser(server.db);
    const answer = await server.call(createAdminBody(newDeviceKey(), { username: 'other.admin' }));
    assertRefused(answer, 409, 'SETUP_DONE');
    assert.equal(answer.body.error.message, 'An Administrator already exists on this server.');
    assert.equal(server.fake.callsTo('POST /auth/v1/admin/users').length, 0);
    assert.equal((await server.state()).finished, false);
  });

  test('refuses each value that breaks its rule, before anything is created', async () => {
    const server = await freshServer();
    const key = newDeviceKey();
    const other = newDeviceKey();
    const device = (change) => ({ ...deviceRecord(key, SECRET), ...change });
    const cases = [
      ['username too short', { username: 'ab' }],
      ['username too long', { username: 'a'.repeat(33) }],
      ['username with a capital', { username: 'Qa.admin' }],
      ['username starting with a dot', { username: '.qaadmin' }],
      ['username with a space', { username: 'qa admin' }],
      ['username missing', { username: undefined }],
      ['display name blank', { displayName: '   ' }],
      ['display name of 81 characters', { displayName: 'x'.repeat(81) }],
      ['display name on two lines', { displayName: 'Asha\nRao' }],
      ['password of 9 characters', { password: 'Harbour25' }],
      ['password of 73 characters', { password: `a1${'b'.repeat(71)}` }],
      ['password over 72 bytes', { password: `a1${'é'.repeat(36)}` }],
      ['password without a digit', { password: 'HarbourMoon' }],
      ['password without a letter', { password: '20252025202' }],
      ['password not text', { password: 2025202520252 }],
      ['Level-2 password without a digit', { level2Password: 'SecondPassword' }],
      ['Level-2 password equal to the password', { level2Password: FORM.password }],
      ['an unknown field', { role: 'admin' }],
      ['device missing', { device: undefined }],
      ['device id in capitals', { device: device({ deviceId: key.deviceId.toUpperCase() }) }],
      ['device id of another key', { device: device({ deviceId: other.deviceId }) }],
      ['public key of 31 bytes', { device: device({ devicePublicKey: Buffer.alloc(31, 1).toString('base64url') }) }],
      ['public key padded', { device: device({ devicePublicKey: `${key.devicePublicKey}=` }) }],
      ['device name empty', { device: device({ deviceName: '' }) }],
      ['device name of 121 characters', { device: device({ deviceName: 'm'.repeat(121) }) }],
      ['device name on two lines', { device: device({ deviceName: 'QA\rMAC' }) }],
      ['app version without a patch number', { device: device({ appVersion: '1.1' }) }],
      ['os version empty', { device: device({ osVersion: '' }) }],
      ['ts negative', { device: device({ ts: -1 }) }],
      ['ts as text', { device: device({ ts: String(nowSeconds()) }) }],
      ['nonce of 15 bytes', { device: device({ nonce: Buffer.alloc(15, 2).toString('base64url') }) }],
      ['proof of 31 bytes', { device: device({ proof: Buffer.alloc(31, 3).toString('base64url') }) }],
      ['signature of 63 bytes', { device: device({ signature: Buffer.alloc(63, 4).toString('base64url') }) }],
      ['an unknown device field', { device: device({ serial: 'C02XYZ' }) }],
    ];
    for (const [name, change] of cases) {
      const answer = await server.call({ ...createAdminBody(key), ...change });
      assert.equal(answer.status, 400, `${name}: ${JSON.stringify(answer.body)}`);
      assert.equal(answer.body.error.code, 'BAD_REQUEST', name);
    }
    assertNothingCreated(await server.state());
    assert.equal((await server.state()).nonces, 0);
    assert.equal(server.fake.callsTo('POST /auth/v1/admin/users').length, 0);
  });

  test('refuses a record that is not signed, proven or fresh, and a reused nonce', async () => {
    const server = await freshServer();
    const key = newDeviceKey();
    const cases = [
      ['signed by another key', { signWith: newDeviceKey().privateKey }, 401, 'BAD_SIGNATURE'],
      ['proof keyed with another secret', { proofSecret: newSetupSecret() }, 403, 'FORBIDDEN'],
      ['time stamp 400 s old', { ts: nowSeconds() - 400 }, 401, 'CLOCK_SKEW'],
      ['time stamp 400 s ahead', { ts: nowSeconds() + 400 }, 401, 'CLOCK_SKEW'],
    ];
    for (const [name, options, status, code] of cases) {
      const answer = await server.call(createAdminBody(key, {}, options));
      assert.equal(answer.status, status, `${name}: ${JSON.stringify(answer.body)}`);
      assert.equal(answer.body.error.code, code, name);
    }
    assertNothingCreated(await server.state());

    // A record changed after it was made no longer matches its proof.
    const tampered = createAdminBody(key);
    tampered.device.ts -= 1;
    assertRefused(await server.call(tampered), 403, 'FORBIDDEN');

    // A record whose request failed later has used its nonce: sending it again is a replay.
    server.fake.override('POST /auth/v1/admin/users', () => new Response('{}', { status: 503 }));
    const body = createAdminBody(key, {}, { ts: nowSeconds() - 200 });
    assertRefused(await server.call(body), 500, 'INTERNAL');
    server.fake.clearOverrides();
    assertRefused(await server.call(body), 401, 'REPLAY');
    assertNothingCreated(await server.state());
    assert.equal(server.fake.callsTo('POST /auth/v1/admin/users').length, 1);

    // A fresh record within the allowed skew goes through.
    const accepted = await server.call(createAdminBody(key, {}, { ts: nowSeconds() - 250 }));
    assert.equal(accepted.status, 200, JSON.stringify(accepted.body));
  });

  test('a failed database call removes the auth user again, and the next attempt succeeds', async () => {
    const server = await freshServer();
    const key = newDeviceKey();
    server.fake.override('POST /rest/v1/rpc/setup_company_create_admin', () => {
      throw new TypeError('fetch failed');
    });
    assertRefused(await server.call(createAdminBody(key)), 500, 'INTERNAL');
    assert.equal(server.fake.callsTo('POST /auth/v1/admin/users').length, 1);
    assert.equal(server.fake.calls.filter((c) => c.key.startsWith('DELETE /auth/v1/admin/users/')).length, 1);
    assertNothingCreated(await server.state());
    const status = await server.call({ action: 'status' });
    assert.equal(status.body.adminCreated, false);

    server.fake.clearOverrides();
    const retry = await server.call(createAdminBody(key));
    assert.equal(retry.status, 200, JSON.stringify(retry.body));
    assert.equal((await server.state()).finished, true);
  });

  test('a set-up finished by a concurrent call is reported, and the auth user is removed', async () => {
    const server = await freshServer();
    server.fake.override('POST /rest/v1/rpc/setup_company_create_admin', async ({ pass }) => {
      await seedUser(server.db, { username: 'first.admin' });
      await server.db.psql(
        `insert into private.config (key, value) values ('setup_finished_at', '2025-06-01T00:00:00Z');`,
      );
      return pass();
    });
    assertRefused(await server.call(createAdminBody(newDeviceKey())), 409, 'SETUP_DONE');
    const state = await server.state();
    assert.deepEqual(
      state.users.map((u) => u.email),
      ['first.admin@users.invalid'],
    );
    assert.deepEqual(state.devices, []);
  });

  test('a database answer lost on the way back still counts: the Administrator stays', async () => {
    const server = await freshServer();
    server.fake.override('POST /rest/v1/rpc/setup_company_create_admin', async ({ pass }) => {
      await pass();
      throw new TypeError('connection reset');
    });
    const answer = await server.call(createAdminBody(newDeviceKey()));
    assert.equal(answer.status, 200, JSON.stringify(answer.body));
    const state = await server.state();
    assert.deepEqual(state.users.map((u) => u.id), [answer.body.userId]);
    assert.equal(state.profiles[0].id, answer.body.userId);
    assert.equal(state.finished, true);
  });

  test('an auth user left behind by a failed attempt is replaced by the next attempt', async () => {
    const server = await freshServer();
    server.fake.override('POST /rest/v1/rpc/setup_company_create_admin', () => {
      throw new TypeError('fetch failed');
    });
    server.fake.override('POST /rest/v1/rpc/setup_company_admin_exists', () => {
      throw new TypeError('fetch failed');
    });
    assertRefused(await server.call(createAdminBody(newDeviceKey())), 500, 'INTERNAL');
    const [stray] = (await server.state()).users;
    assert.equal(stray.email, 'qa.admin@users.invalid');

    server.fake.clearOverrides();
    const answer = await server.call(createAdminBody(newDeviceKey()));
    assert.equal(answer.status, 200, JSON.stringify(answer.body));
    const state = await server.state();
    assert.deepEqual(state.users, [{ id: answer.body.userId, email: 'qa.admin@users.invalid' }]);
    assert.notEqual(answer.body.userId, stray.id);
    assert.equal(state.profiles.length, 1);
  });

  test('an auth user of that name that the set-up did not make is left alone', async () => {
    const server = await freshServer();
    await server.db.psql(`insert into auth.users (email) values ('qa.admin@users.invalid');`);
    assertRefused(await server.call(createAdminBody(newDeviceKey())), 400, 'BAD_REQUEST');
    const state = await server.state();
    assert.equal(state.users.length, 1);
    assert.equal(state.finished, false);
  });
});

describe('registerAdminDevice', () => {
  test('registers this PC for the existing Administrator and finishes the set-up', async () => {
    const server = await freshServer();
    const adminId = await seedUser(server.db);
    const key = newDeviceKey();
    const before = await server.call({ action: 'status', deviceId: key.deviceId });
    assert.equal(before.body.adminCreated, true);
    assert.equal(before.body.thisDeviceRegistered, false);

    const answer = await server.call(registerBody(key));
    assert.deepEqual(answer, { status: 200, body: { ok: true } });
    const state = await server.state();
    assert.deepEqual(
      state.devices.map((d) => [d.id, d.registeredBy, d.adminLoginAllowed]),
      [[key.deviceId, adminId, true]],
    );
    assert.equal(state.finished, true);
    // The sign-in that proved the password was ended again.
    assert.equal(server.fake.callsTo('POST /auth/v1/token').length, 1);
    assert.equal(server.fake.openSessions.size, 0);
    assertRefused(await server.call(registerBody(key)), 409, 'SETUP_DONE');
  });

  test('refuses a wrong password, a user who is not the Administrator and a server without one', async () => {
    const cases = [
      ['wrong password', { role: 'admin' }, { password: 'Harbour2025z' }, 400, 'INVALID_CREDENTIALS'],
      ['unknown username', { role: 'admin' }, { username: 'someone' }, 400, 'INVALID_CREDENTIALS'],
      ['not an Administrator', { role: 'admin', also: 'qa.user' }, { username: 'qa.user' }, 403, 'FORBIDDEN'],
      ['no Administrator yet', null, {}, 403, 'FORBIDDEN'],
    ];
    for (const [name, seed, form, status, code] of cases) {
      const server = await freshServer();
      if (seed) await seedUser(server.db, { role: seed.role });
      if (seed?.also) await seedUser(server.db, { username: seed.also, role: 'user' });
      const answer = await server.call(registerBody(newDeviceKey(), form));
      assert.equal(answer.status, status, `${name}: ${JSON.stringify(answer.body)}`);
      assert.equal(answer.body.error.code, code, name);
      const state = await server.state();
      assert.deepEqual(state.devices, [], name);
      assert.equal(state.finished, false, name);
      assert.equal(server.fake.openSessions.size, 0, name);
    }
  });

  test('checks its fields and the PC registration record like createAdmin', async () => {
    const server = await freshServer();
    await seedUser(server.db);
    const key = newDeviceKey();
    const cases = [
      ['empty password', { password: '' }, {}, 400, 'BAD_REQUEST'],
      ['password of 73 characters', { password: 'p'.repeat(73) }, {}, 400, 'BAD_REQUEST'],
      ['username with a capital', { username: 'QA.admin' }, {}, 400, 'BAD_REQUEST'],
      ['an unknown field', { displayName: 'Asha' }, {}, 400, 'BAD_REQUEST'],
      ['signed by another key', {}, { signWith: newDeviceKey().privateKey }, 401, 'BAD_SIGNATURE'],
      ['proof keyed with another secret', {}, { proofSecret: newSetupSecret() }, 403, 'FORBIDDEN'],
      ['old time stamp', {}, { ts: nowSeconds() - 3600 }, 401, 'CLOCK_SKEW'],
    ];
    for (const [name, form, options, status, code] of cases) {
      const answer = await server.call(registerBody(key, form, options));
      assert.equal(answer.status, status, `${name}: ${JSON.stringify(answer.body)}`);
      assert.equal(answer.body.error.code, code, name);
    }
    assert.equal(server.fake.callsTo('POST /auth/v1/token').length, 0);
    assert.deepEqual((await server.state()).devices, []);
  });
});

describe('the setup secret', () => {
  test('a missing or wrong secret is refused for every action, and nothing changes', async () => {
    const server = await freshServer();
    const key = newDeviceKey();
    const secrets = [null, '', 'not-a-secret', newSetupSecret()];
    const bodies = [{ action: 'status' }, createAdminBody(key), registerBody(key)];
    for (const secret of secrets) {
      for (const body of bodies) {
        const answer = await server.call(body, secret);
        assertRefused(answer, 403, 'FORBIDDEN');
      }
    }
    assertNothingCreated(await server.state());
    assert.equal((await server.state()).nonces, 0);
    assert.ok(server.fake.calls.every((c) => c.key === 'POST /rest/v1/rpc/setup_company_status'));
  });

  test('a request that is not a POST with a JSON action is refused', async () => {
    await freshServer();
    const get = await setupCompany.handle(new Request('https://project.test/functions/v1/setup-company'));
    assert.equal(get.status, 405);
    const cases = [
      ['not JSON', 'status'],
      ['no action', '{}'],
      ['unknown action', '{"action":"dropServer"}'],
    ];
    for (const [name, text] of cases) {
      const response = await setupCompany.handle(
        new Request('https://project.test/functions/v1/setup-company', {
          method: 'POST',
          headers: { 'x-corvane-setup-secret': SECRET },
          body: text,
        }),
      );
      assert.equal(response.status, 400, name);
      assert.equal((await response.json()).error.code, 'BAD_REQUEST', name);
    }
  });
});
