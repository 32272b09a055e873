// The bundle's migrations on a fresh database: who may call what, the nonce
// register, and the set-up's database functions' own checks (the edge
// function checks the same values first; these hold for any caller).

import assert from 'node:assert/strict';
import { createHash, randomBytes, randomUUID } from 'node:crypto';
import { after, before, describe, test } from 'node:test';

import { configureServer, createTestDatabase, serverConfiguration } from './postgres.mjs';

const sha256Hex = (text) => createHash('sha256').update(text).digest('hex');
const SECRET_SHA256 = sha256Hex(randomBytes(32).toString('base64url'));

let template;
const copies = [];

before(async () => {
  template = await createTestDatabase();
  await configureServer(template, serverConfiguration(SECRET_SHA256));
});

after(async () => {
  for (const db of copies) await db.drop();
  await template?.drop();
});

async function freshDatabase() {
  const db = await template.copy();
  copies.push(db);
  return db;
}

function rejectsWith(promise, sqlstate, detail) {
  return assert.rejects(promise, (error) => {
    assert.equal(error.sqlstate, sqlstate, error.message);
    if (detail !== undefined) assert.equal(error.detail, detail);
    return true;
  });
}

describe('privileges', () => {
  test('the set-up status is for the service role only; the set-up functions and helpers for nobody', async () => {
    const db = await freshDatabase();
    const service = ['public.setup_company_status(text, text)'];
    const hidden = [
      'private.claim_request_nonce(text)',
      'private.setup_company_status(text, text)',
      'private.setup_company_create_admin(text, uuid, text, text, text, text, text, text, text, text)',
      'private.setup_company_register_admin_device(text, uuid, text, text, text, text, text, text)',
      'private.setup_company_admin_exists(uuid)',
      'private.setup_company_stray_user(text, text)',
      'private.require_open_setup(text)',
      'private.refuse_setup_value(text)',
      'private.is_one_line(text)',
      'private.register_setup_device(uuid, text, text, text, text, text)',
      'private.finish_setup()',
      'private.configure_server(text, text, text, text, text, text, text)',
    ];
    const rows = await db.queryJson(
      `select json_agg(json_build_object('fn', f, 'role', r, 'may', has_function_privilege(r, f, 'execute')))
         from unnest(string_to_array(:'functions', ';')) f, unnest(array['anon', 'authenticated', 'service_role']) r;`,
      { functions: [...service, ...hidden].join(';') },
    );
    for (const { fn, role, may } of rows) {
      assert.equal(may, service.includes(fn) && role === 'service_role', `${role} on ${fn}`);
    }
    const tables = await db.queryJson(
      `select json_agg(has_table_privilege(r, t, 'select'))
         from unnest(array['private.request_nonces', 'private.level2_passwords', 'private.config']) t,
              unnest(array['anon', 'authenticated', 'service_role']) r;`,
    );
    assert.ok(tables.every((may) => may === false));
    const gone = await db.queryJson(
      `select json_agg(to_regprocedure(f)) from unnest(array[
         'public.setup_company_create_admin(text, uuid, text, text, text, text, text, text, text, text)',
         'public.setup_company_register_admin_device(text, uuid, text, text, text, text, text, text)',
         'public.setup_company_admin_exists(uuid)',
         'public.setup_company_stray_user(text, text)',
         'public.claim_request_nonce(text)']) f;`,
    );
    assert.deepEqual(gone, [null, null, null, null, null], 'the API no longer has the set-up functions');
  });

  test('the public set-up status answers as the private one', async () => {
    const db = await freshDatabase();
    const status = (fn, secret) =>
      db.queryJson(`begin;\nset local role service_role;\nselect ${fn}(:'secret', null);\ncommit;`, { secret });
    assert.deepEqual(await status('public.setup_company_status', SECRET_SHA256), {
      setupFinished: false,
      secretOk: true,
      adminCreated: false,
      serverVersion: '1.0.0',
      thisDeviceRegistered: false,
    });
    assert.deepEqual(await status('public.setup_company_status', sha256Hex('another')), { setupFinished: false, secretOk: false });
    await rejectsWith(status('private.setup_company_status', SECRET_SHA256), '42501');
  });

  test('the migrations refuse a database whose pgcrypto is not in the schema extensions', async () => {
    await assert.rejects(createTestDatabase({ pgcryptoSchema: 'public' }), (error) => {
      assert.equal(error.sqlstate, '55000');
      assert.match(error.detail, /pgcrypto must be installed in the schema extensions/);
      return true;
    });
  });
});

describe('claim_request_nonce', () => {
  test('takes a nonce once, forgets it after an hour and refuses a malformed one', async () => {
    const db = await freshDatabase();
    const claim = (nonce) => db.queryJson(`select to_json(private.claim_request_nonce(:'nonce'));`, { nonce });
    const nonce = randomBytes(16).toString('base64url');
    assert.equal(await claim(nonce), true);
    assert.equal(await claim(nonce), false);

    const old = randomBytes(16).toString('base64url');
    await db.psql(`insert into private.request_nonces (nonce, seen_at) values (:'old', now() - interval '61 minutes');`, {
      old,
    });
    assert.equal(await claim(old), true);

    for (const bad of ['short', `${nonce}x`, "AAAAAAAAAAAAAAAAAAAA'A"]) {
      await rejectsWith(claim(bad), '22023', 'invalid nonce');
    }
  });
});

describe('private.setup_company_create_admin', () => {
  const DEVICE = {
    device_id: 'a'.repeat(32),
    public_key: randomBytes(32).toString('base64url'),
    device_name: 'QA-LAB-MAC-07',
    app_version: '1.1.0',
    os_version: 'macOS 14.5',
  };

  async function authUser(db) {
    return db.queryJson(`insert into auth.users (email) values (:'email') returning to_json(id);`, {
      email: `${randomUUID()}@users.invalid`,
    });
  }

  function create(db, values) {
    return db.queryJson(
      `select private.setup_company_create_admin(:'secret', :'user_id'::uuid, :'username', :'display_name',
         :'level2', :'device_id', :'public_key', :'device_name', :'app_version', :'os_version');`,
      values,
    );
  }

  test('checks every value itself and changes nothing when it refuses', async () => {
    const db = await freshDatabase();
    const userId = await authUser(db);
    const good = {
      secret: SECRET_SHA256,
      user_id: userId,
      username: 'qa.admin',
      display_name: 'Asha Rao',
      level2: 'Second2025y',
      ...DEVICE,
    };
    const cases = [
      // Each case breaks one value of a call that succeeds below.
      [{ secret: sha256Hex('another') }, 'FORBIDDEN'],
      [{ username: 'QA' }, 'BAD_REQUEST'],
      [{ display_name: ' Asha' }, 'BAD_REQUEST'],
      [{ display_name: 'Asha\u2028Rao' }, 'BAD_REQUEST'],
      [{ level2: 'short1' }, 'BAD_REQUEST'],
      [{ level2: `a1${'é'.repeat(36)}` }, 'BAD_REQUEST'],
      [{ level2: 'nodigitsatall' }, 'BAD_REQUEST'],
      [{ level2: 'ééééééééé1' }, 'BAD_REQUEST'],
      [{ user_id: randomUUID() }, 'BAD_REQUEST'],
      [{ device_id: 'A'.repeat(32) }, 'BAD_REQUEST'],
      [{ public_key: 'short' }, 'BAD_REQUEST'],
      [{ device_name: 'two\nlines' }, 'BAD_REQUEST'],
      [{ app_version: 'one' }, 'BAD_REQUEST'],
      [{ os_version: '' }, 'BAD_REQUEST'],
    ];
    for (const [change, code] of cases) {
      await rejectsWith(create(db, { ...good, ...change }), 'P0001', code);
    }
    const untouched = await db.queryJson(
      `select json_build_object('profiles', (select count(*) from public.profiles),
                                'devices', (select count(*) from public.devices),
                                'finished', private.setup_finished());`,
    );
    assert.deepEqual(untouched, { profiles: 0, devices: 0, finished: false });

    assert.deepEqual(await create(db, good), { userId });
    await rejectsWith(create(db, { ...good, user_id: await authUser(db) }), 'P0001', 'SETUP_DONE');
  });

  test('a device key already registered under another id is refused', async () => {
    const db = await freshDatabase();
    await db.psql(`insert into public.devices (id, public_key, name) values (:'id', :'key', 'Old PC');`, {
      id: 'b'.repeat(32),
      key: DEVICE.public_key,
    });
    await rejectsWith(
      create(db, {
        secret: SECRET_SHA256,
        user_id: await authUser(db),
        username: 'qa.admin',
        display_name: 'Asha Rao',
        level2: 'Second2025y',
        ...DEVICE,
      }),
      'P0001',
      'BAD_REQUEST',
    );
  });
});
