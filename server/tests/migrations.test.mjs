// The bundle's migrations on a fresh database: who may call what, the nonce
// register, and the set-up's database functions' own checks (the edge
// function checks the same values first; these hold for any caller).

import assert from 'node:assert/strict';
import { randomBytes, randomUUID } from 'node:crypto';
import { after, before, describe, test } from 'node:test';

import { newSetupSecret, sha256Hex } from './harness.mjs';
import { configureServer, createTestDatabase, serverConfiguration } from './postgres.mjs';

const SECRET_SHA256 = sha256Hex(newSetupSecret());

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

/** Calls a function as the service role, as the REST interface does. */
function asServiceRole(db, select, vars) {
  return db.queryJson(`begin;\nset local role service_role;\n${select}\ncommit;`, vars);
}

function rejectsWith(promise, sqlstate, detail) {
  return assert.rejects(promise, (error) => {
    assert.equal(error.sqlstate, sqlstate, error.message);
    if (detail !== undefined) assert.equal(error.detail, detail);
    return true;
  });
}

describe('privileges', () => {
  test('the set-up functions are for the service role only; the private helpers for nobody', async () => {
    const db = await freshDatabase();
    const service = [
      'public.claim_request_nonce(text)',
      'public.setup_company_status(text, text)',
      'public.setup_company_create_admin(text, uuid, text, text, text, text, text, text, text, text)',
      'public.setup_company_register_admin_device(text, uuid, text, text, text, text, text, text)',
      'public.setup_company_admin_exists(uuid)',
      'public.setup_company_stray_user(text, text)',
    ];
    const hidden = [
      'private.require_open_setup(text)',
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
    const claim = (nonce) => asServiceRole(db, `select to_json(public.claim_request_nonce(:'nonce'));`, { nonce });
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

describe('setup_company_create_admin', () => {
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
    return asServiceRole(
      db,
      `select public.setup_company_create_admin(:'secret', :'user_id'::uuid, :'username', :'display_name',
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
      [{ secret: sha256Hex('another') }, '42501', 'setup secret refused'],
      [{ username: 'QA' }, '22023', 'invalid username'],
      [{ display_name: ' Asha' }, '22023', 'invalid display name'],
      [{ display_name: 'Asha\u2028Rao' }, '22023', 'invalid display name'],
      [{ level2: 'short1' }, '22023', 'invalid level-2 password'],
      [{ level2: `a1${'é'.repeat(36)}` }, '22023', 'invalid level-2 password'],
      [{ level2: 'nodigitsatall' }, '22023', 'invalid level-2 password'],
      [{ user_id: randomUUID() }, '22023', 'unknown user'],
      [{ device_id: 'A'.repeat(32) }, '22023', 'invalid device id'],
      [{ public_key: 'short' }, '22023', 'invalid device public key'],
      [{ device_name: 'two\nlines' }, '22023', 'invalid device name'],
      [{ app_version: 'one' }, '22023', 'invalid app version'],
      [{ os_version: '' }, '22023', 'invalid os version'],
    ];
    for (const [change, sqlstate, detail] of cases) {
      await rejectsWith(create(db, { ...good, ...change }), sqlstate, detail);
    }
    const untouched = await db.queryJson(
      `select json_build_object('profiles', (select count(*) from public.profiles),
                                'devices', (select count(*) from public.devices),
                                'finished', private.setup_finished());`,
    );
    assert.deepEqual(untouched, { profiles: 0, devices: 0, finished: false });

    assert.deepEqual(await create(db, good), { userId });
    await rejectsWith(create(db, { ...good, user_id: await authUser(db) }), '22023', 'setup is finished');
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
      '23505',
      'device key registered under another id',
    );
  });
});
