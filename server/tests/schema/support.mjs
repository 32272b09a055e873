// A database with every migration applied, a cast of people with their PCs and
// sessions, and scenarios that call the database the way the Data API does:
// in one transaction, as the role of the token, with the token's claims in
// request.jwt.claims. Every scenario rolls back, so each test sees the same
// starting data.

import assert from 'node:assert/strict';
import { randomBytes, randomUUID } from 'node:crypto';

import pg from 'pg';

import { createTestDatabase } from '../postgres.mjs';

/** libpq's key=value connection text as options of the pg client. */
function connectionOptions(database) {
  const conninfo = process.env.CORVANE_TEST_POSTGRES;
  if (!conninfo) throw new Error('CORVANE_TEST_POSTGRES is not set; run through scripts/with_test_postgres.sh');
  const options = {};
  for (const pair of conninfo.trim().split(/\s+/)) {
    const [key, value] = pair.split('=');
    if (key === 'host') options.host = value;
    if (key === 'port') options.port = Number(value);
    if (key === 'user') options.user = value;
  }
  return { ...options, database };
}

export const OWNER = Object.freeze({ kind: 'owner' });
export const ANON = Object.freeze({ kind: 'role', role: 'anon' });
export const SERVICE_ROLE = Object.freeze({ kind: 'role', role: 'service_role' });

/** The people every test file starts with: who they are and what their session is like. */
const CAST = [
  { name: 'admin', role: 'admin', domain: null },
  { name: 'backup', role: 'backup_admin', domain: null },
  { name: 'alice', role: 'user', domain: 'QQV' },
  { name: 'bob', role: 'user', domain: 'ENG' },
  { name: 'carol', role: 'user', domain: 'QQV', session: 'ended' },
  { name: 'dave', role: 'user', domain: 'QQV', session: 'pc_released' },
  { name: 'erin', role: 'user', domain: 'QQV', session: 'disabled' },
];

/** Callers whose session no longer counts. */
export const DEAD_CALLERS = ['carol', 'dave', 'erin'];

async function addPerson(client, member) {
  const id = randomUUID();
  const deviceId = randomBytes(16).toString('hex');
  const sessionId = randomUUID();
  await client.query('insert into auth.users (id, email) values ($1, $2)', [id, `${member.name}@users.invalid`]);
  await client.query(
    `insert into public.profiles (id, username, display_name, role, domain_id, disabled)
     values ($1, $2, $3, $4, $5, $6)`,
    [id, member.name, member.name[0].toUpperCase() + member.name.slice(1), member.role, member.domain, member.session === 'disabled'],
  );
  await client.query(
    `insert into public.devices (id, public_key, name, app_version, os_version, registered_by, released_at)
     values ($1, $2, $3, '1.0.0', 'macOS 14.5', $4, $5)`,
    [deviceId, randomBytes(32).toString('base64url'), `${member.name}-mac`, id, member.session === 'pc_released' ? new Date() : null],
  );
  await client.query(
    `insert into private.device_sessions (session_id, user_id, device_id, ended_at, end_reason) values ($1, $2, $3, $4, $5)`,
    [sessionId, id, deviceId, member.session === 'ended' ? new Date() : null, member.session === 'ended' ? 'logout' : null],
  );
  return Object.freeze({ kind: 'person', ...member, id, deviceId, sessionId });
}

/**
 * A fresh database with the cast. `seed(client, people)` adds a test file's
 * own starting rows, as the owner. Returns { people, scenario, close }.
 */
export async function openDatabase(seed = async () => {}) {
  const database = await createTestDatabase();
  const pool = new pg.Pool({ ...connectionOptions(database.name), max: 2 });
  const people = {};
  const client = await pool.connect();
  try {
    for (const member of CAST) people[member.name] = await addPerson(client, member);
    await seed(client, people);
  } finally {
    client.release();
  }

  /** Runs `body(session)` in a transaction that is rolled back afterwards. */
  async function scenario(body) {
    const connection = await pool.connect();
    await connection.query('begin');
    try {
      return await body(new Session(connection));
    } finally {
      await connection.query('rollback');
      connection.release();
    }
  }

  async function close() {
    await pool.end();
    await database.drop();
  }

  return { people, scenario, close };
}

function claimsOf(caller) {
  if (caller.kind === 'person') {
    return JSON.stringify({ sub: caller.id, role: 'authenticated', session_id: caller.sessionId, aal: 'aal1' });
  }
  return JSON.stringify({ role: caller.role });
}

/** One connection inside a scenario's transaction. */
class Session {
  constructor(connection) {
    this.connection = connection;
  }

  /**
   * Runs one statement as a caller (a person, ANON, SERVICE_ROLE or OWNER) and
   * answers its rows. A failed statement is undone alone, and rejects with the
   * pg error (its `code` is the SQLSTATE).
   */
  async as(caller, sql, params = []) {
    const c = this.connection;
    await c.query('savepoint request');
    try {
      if (caller.kind === 'owner') {
        await c.query("select set_config('request.jwt.claims', '', true)");
      } else {
        await c.query(`set local role ${caller.kind === 'person' ? 'authenticated' : caller.role}`);
        await c.query("select set_config('request.jwt.claims', $1, true)", [claimsOf(caller)]);
      }
      const result = await c.query(sql, params);
      await c.query('reset role');
      await c.query('release savepoint request');
      return result.rows;
    } catch (error) {
      await c.query('rollback to savepoint request');
      throw error;
    }
  }

  /** The one value of a one-row, one-column answer. */
  async value(caller, sql, params = []) {
    const rows = await this.as(caller, sql, params);
    assert.equal(rows.length, 1, `one row expected from ${sql}`);
    return Object.values(rows[0])[0];
  }

  /** As the owner, outside any request. */
  owner(sql, params = []) {
    return this.as(OWNER, sql, params);
  }
}

/**
 * Asserts that a promise rejects with an SQLSTATE (one of several, given as a
 * list) and a message matching `message`, when given.
 */
export async function refused(promise, sqlstate, message, label = '') {
  const expected = [sqlstate].flat();
  await assert.rejects(promise, (error) => {
    assert.ok(expected.includes(error.code), `${label} ${error.code}: ${error.message}`);
    if (message !== undefined) assert.match(error.message, message, label);
    return true;
  }, `${label}: no refusal`);
}

export const sha256Of = (n) => n.toString(16).padStart(64, '0');
