// node --test tests/doubles/company_server/ (needs CORVANE_TEST_POSTGRES:
// scripts/with_test_postgres.sh node --test tests/doubles/company_server/)
//
// The double as a company's own server being set up: its SQL endpoint on a
// real PostgreSQL database, the auth settings and setup-company, with the
// server bundle's own migrations and configuration function.
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync, readdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';

import { connectionConfig, createDoubleDatabase } from './database.mjs';
import { startCompanyServer } from './server.mjs';
import { makePc, registrationRecord, requestTo, signInBody } from './test_support.mjs';

const SERVICE_KEY = `service-${randomBytes(18).toString('base64url')}`;
const MIGRATIONS = new URL('../../../server/migrations/', import.meta.url);
const SERVER_VERSION = readFileSync(new URL('../server_version.txt', MIGRATIONS), 'utf8').trim();

const asService = { apikey: SERVICE_KEY, authorization: `Bearer ${SERVICE_KEY}` };

/** Runs SQL as provisioning does: POST /pg/query with the service key. */
function sql(running, query, headers = asService) {
  return requestTo(running, '/pg/query', { body: { query }, headers });
}

async function sqlRows(running, query) {
  const answer = await sql(running, query);
  assert.equal(answer.status, 200, JSON.stringify(answer.json));
  return answer.json;
}

const literal = (text) => `'${String(text).replaceAll("'", "''")}'`;

/** The bundle's migrations, each in its own transaction, then the configuration with this setup secret. */
async function installServer(running, setupSecret) {
  const files = readdirSync(MIGRATIONS).filter((f) => /^[0-9]{14}_[a-z0-9_]+\.sql$/.test(f)).sort();
  assert.ok(files.length > 0);
  for (const file of files) {
    await sqlRows(running, `begin;\n${readFileSync(new URL(file, MIGRATIONS), 'utf8')}\ncommit;`);
  }
  const digest = createHash('sha256').update(setupSecret).digest('hex');
  const internal = randomBytes(32).toString('base64url');
  await sqlRows(
    running,
    `select private.configure_server(${[running.origin, running.origin, 'https://broker.example', digest, internal, 'halden-pharma', SERVER_VERSION]
      .map(literal)
      .join(', ')});`,
  );
}

function setupCall(running, secret, body) {
  return requestTo(running, '/functions/v1/setup-company', {
    body,
    headers: secret === null ? {} : { 'x-corvane-setup-secret': secret },
  });
}

const newSecret = () => randomBytes(32).toString('base64url');

const adminForm = (pc, running, secret, change = {}) => ({
  action: 'createAdmin',
  username: 'site.admin',
  displayName: '  Site Administrator ',
  password: 'Admin2024pass',
  level2Password: 'Level2pass99',
  device: registrationRecord(pc, Buffer.from(secret, 'base64url'), running.double.state.now()),
  ...change,
});

describe('the self-hosted double: database', () => {
  let running;
  before(async () => {
    running = await startCompanyServer({ serviceKey: SERVICE_KEY });
  });
  after(() => running.close());

  it('takes SQL only with the service key as apikey and bearer', async () => {
    const none = await sql(running, 'select 1 as one;', { apikey: null });
    assert.equal(none.status, 401);
    const publishable = await sql(running, 'select 1 as one;', {
      apikey: running.double.state.publishableKey,
      authorization: `Bearer ${running.double.state.publishableKey}`,
    });
    assert.equal(publishable.status, 403);
    const halfKey = await sql(running, 'select 1 as one;', { apikey: SERVICE_KEY, authorization: 'Bearer other' });
    assert.equal(halfKey.status, 401);
    const bad = await requestTo(running, '/pg/query', { body: { sql: 'select 1' }, headers: asService });
    assert.equal(bad.status, 400);
  });

  it('answers the rows of the last statement, on a database shaped like a new Supabase server', async () => {
    const rows = await sqlRows(
      running,
      `insert into auth.users (email) values ('first@users.invalid');
       select u.email, u.raw_app_meta_data, auth.uid() as uid, (u.id is not null) as has_id from auth.users u;`,
    );
    assert.deepEqual(rows, [{ email: 'first@users.invalid', raw_app_meta_data: {}, uid: null, has_id: true }]);
    const roles = await sqlRows(
      running,
      "select rolname from pg_roles where rolname in ('anon', 'authenticated', 'service_role', 'supabase_auth_admin') order by 1;",
    );
    assert.deepEqual(roles.map((r) => r.rolname), ['anon', 'authenticated', 'service_role', 'supabase_auth_admin']);
    assert.deepEqual(await sqlRows(running, 'create table public.scratch (x int);'), []);
  });

  it('answers a database error with its code, and a failed transaction leaves nothing behind', async () => {
    const failed = await sql(running, "begin;\ncreate table public.half (x int);\nselect 1/0;\ncommit;");
    assert.equal(failed.status, 400);
    assert.equal(failed.json.code, '22012');
    assert.match(failed.json.message, /division by zero/);
    assert.match(failed.json.formattedError, /^ERROR: {2}22012: division by zero/);
    // The next query runs on a clean session and the table was never made.
    const rows = await sqlRows(running, "select to_regclass('public.half') is null as gone;");
    assert.deepEqual(rows, [{ gone: true }]);
  });

  it('gives every double its own database and drops it on close', async () => {
    const [a, b] = await Promise.all([createDoubleDatabase(), createDoubleDatabase()]);
    try {
      assert.notEqual(a.name, b.name);
      await a.query('create table public.only_here (x int);');
      assert.deepEqual(await b.query("select to_regclass('public.only_here') is null as absent;"), [{ absent: true }]);
    } finally {
      await a.close();
      await b.close();
    }
    const left = await sqlRows(running, `select count(*)::int as n from pg_database where datname in (${literal(a.name)}, ${literal(b.name)});`);
    assert.deepEqual(left, [{ n: 0 }]);
  });

  it('reads libpq connection strings with quoted values and says what is missing', () => {
    assert.deepEqual(connectionConfig("host='/tmp/a b' port=5433 user=postgres dbname=postgres"), {
      host: '/tmp/a b',
      port: 5433,
      user: 'postgres',
      database: 'postgres',
    });
    assert.throws(() => connectionConfig(''), /CORVANE_TEST_POSTGRES is not set.*with_test_postgres\.sh/);
    assert.throws(() => connectionConfig('host=/tmp options=-c'), /options is not supported/);
  });
});

describe('the self-hosted double: auth settings and setup-company', () => {
  let running;
  let secret;
  before(async () => {
    running = await startCompanyServer({ serviceKey: SERVICE_KEY });
    secret = newSecret();
  });
  after(() => running.close());

  it('shows its auth settings to a key of the server only', async () => {
    const settings = await requestTo(running, '/auth/v1/settings', { method: 'GET' });
    assert.equal(settings.status, 200);
    assert.equal(settings.json.disable_signup, true);
    assert.deepEqual([settings.json.external.email, settings.json.external.anonymous_users], [true, false]);
    assert.equal((await requestTo(running, '/auth/v1/settings', { method: 'GET', headers: { apikey: 'other' } })).status, 401);
  });

  it('cannot answer before the server is configured, then needs the configured secret', async () => {
    const early = await setupCall(running, secret, { action: 'status' });
    assert.deepEqual([early.status, early.json.error.code], [500, 'INTERNAL']);

    await installServer(running, secret);
    for (const presented of [null, newSecret(), 'short']) {
      const refused = await setupCall(running, presented, { action: 'status' });
      assert.deepEqual([refused.status, refused.json.error.code], [403, 'FORBIDDEN']);
    }
    const unknown = await setupCall(running, secret, { action: 'dropEverything' });
    assert.equal(unknown.status, 400);
  });

  it('reports the set-up, creates the Administrator with this PC once, and the Administrator signs in', async () => {
    const pc = makePc();
    const status = await setupCall(running, secret, { action: 'status', deviceId: pc.id });
    assert.equal(status.status, 200);
    assert.deepEqual(status.json, {
      ok: true,
      adminCreated: false,
      serverVersion: SERVER_VERSION,
      publishableKey: running.double.state.publishableKey,
      thisDeviceRegistered: false,
    });

    // A record whose proof is keyed with anything but the setup secret, and weak forms, change nothing.
    const wrongProof = adminForm(pc, running, secret, {
      device: registrationRecord(pc, randomBytes(32), running.double.state.now()),
    });
    assert.equal((await setupCall(running, secret, wrongProof)).json.error.code, 'FORBIDDEN');
    const samePasswords = adminForm(pc, running, secret, { level2Password: 'Admin2024pass' });
    assert.equal((await setupCall(running, secret, samePasswords)).json.error.code, 'BAD_REQUEST');
    const extraField = adminForm(pc, running, secret, { role: 'user' });
    assert.equal((await setupCall(running, secret, extraField)).json.error.code, 'BAD_REQUEST');
    assert.equal(running.double.state.users.size, 0);

    const created = await setupCall(running, secret, adminForm(pc, running, secret));
    assert.equal(created.status, 200, JSON.stringify(created.json));
    const admin = running.double.state.users.get('site.admin');
    assert.deepEqual([created.json.userId, admin.role, admin.displayName], [admin.id, 'admin', 'Site Administrator']);
    assert.equal(running.double.state.devices.get(pc.id).adminLoginAllowed, true);
    const finished = await sqlRows(running, "select count(*)::int as n from private.config where key = 'setup_finished_at';");
    assert.deepEqual(finished, [{ n: 1 }]);

    // The set-up is over for every action.
    for (const body of [{ action: 'status', deviceId: pc.id }, adminForm(makePc(), running, secret, { username: 'second' })]) {
      const done = await setupCall(running, secret, body);
      assert.deepEqual([done.status, done.json.error.code], [409, 'SETUP_DONE']);
    }

    const signedIn = await requestTo(running, '/functions/v1/device-login', {
      body: signInBody(pc, 'site.admin', 'Admin2024pass', running.double.state.now()),
    });
    assert.equal(signedIn.status, 200, JSON.stringify(signedIn.json));
    assert.equal(signedIn.json.profile.role, 'admin');
  });
});

describe('the self-hosted double: registering this PC for an existing Administrator', () => {
  let running;
  let secret;
  before(async () => {
    running = await startCompanyServer({ serviceKey: SERVICE_KEY });
    secret = newSecret();
    await installServer(running, secret);
    running.double.addUser({ username: 'site.admin', role: 'admin', password: 'Admin2024pass' });
    running.double.addUser({ username: 'asha', role: 'user', password: 'Quality2024x' });
  });
  after(() => running.close());

  const register = (pc, username, password) => ({
    action: 'registerAdminDevice',
    username,
    password,
    device: registrationRecord(pc, Buffer.from(secret, 'base64url'), running.double.state.now()),
  });

  it('needs the Administrator password, then registers the PC and ends the set-up', async () => {
    const pc = makePc();
    const status = await setupCall(running, secret, { action: 'status', deviceId: pc.id });
    assert.deepEqual([status.json.adminCreated, status.json.thisDeviceRegistered], [true, false]);

    assert.equal((await setupCall(running, secret, register(pc, 'site.admin', 'wrong-pass-1'))).json.error.code, 'INVALID_CREDENTIALS');
    assert.equal((await setupCall(running, secret, register(pc, 'asha', 'Quality2024x'))).json.error.code, 'FORBIDDEN');
    assert.equal(running.double.state.devices.has(pc.id), false);

    const registered = await setupCall(running, secret, register(pc, 'site.admin', 'Admin2024pass'));
    assert.deepEqual([registered.status, registered.json], [200, { ok: true }]);
    assert.equal(running.double.state.devices.get(pc.id).releasedAt, null);
    assert.equal((await setupCall(running, secret, { action: 'status' })).json.error.code, 'SETUP_DONE');
  });
});
