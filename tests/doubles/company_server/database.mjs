// The database of a self-hosted company server double: a fresh PostgreSQL
// database on the test cluster named by CORVANE_TEST_POSTGRES (a libpq
// connection string; scripts/with_test_postgres.sh starts one), shaped like a
// new Supabase server's database (its API roles, the auth schema with
// auth.users and auth.uid(), pgcrypto in "extensions"). `close()` drops it.
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import { createRequire } from 'node:module';

// The pg client is a development package of the interface.
const require = createRequire(new URL('../../../ui/package.json', import.meta.url));
const pg = require('pg');

const KEYWORDS = new Map([
  ['host', 'host'],
  ['hostaddr', 'host'],
  ['port', 'port'],
  ['user', 'user'],
  ['password', 'password'],
  ['dbname', 'database'],
  ['application_name', 'application_name'],
  ['connect_timeout', 'connect_timeout'],
  ['sslmode', 'sslmode'],
]);

function keywordConfig(text) {
  const config = {};
  let i = 0;
  const skipSpace = () => {
    while (i < text.length && /\s/.test(text[i])) i++;
  };
  skipSpace();
  while (i < text.length) {
    const key = /^[A-Za-z_]+/.exec(text.slice(i))?.[0];
    if (!key) throw new Error(`the connection string is not valid near "${text.slice(i, i + 20)}"`);
    i += key.length;
    skipSpace();
    if (text[i] !== '=') throw new Error(`the connection string has no value for ${key}`);
    i++;
    skipSpace();
    let value = '';
    if (text[i] === "'") {
      i++;
      while (i < text.length && text[i] !== "'") {
        if (text[i] === '\\' && i + 1 < text.length) i++;
        value += text[i++];
      }
      if (text[i] !== "'") throw new Error('the connection string has an unterminated quoted value');
      i++;
    } else {
      while (i < text.length && !/\s/.test(text[i])) {
        if (text[i] === '\\' && i + 1 < text.length) i++;
        value += text[i++];
      }
    }
    const name = KEYWORDS.get(key);
    if (!name) throw new Error(`the connection string's keyword ${key} is not supported here`);
    config[name] = value;
    skipSpace();
  }
  return config;
}

function uriConfig(text) {
  const url = new URL(text);
  const config = {};
  if (url.hostname) config.host = decodeURIComponent(url.hostname.replace(/^\[(.+)\]$/, '$1'));
  if (url.port) config.port = url.port;
  if (url.username) config.user = decodeURIComponent(url.username);
  if (url.password) config.password = decodeURIComponent(url.password);
  if (url.pathname.length > 1) config.database = decodeURIComponent(url.pathname.slice(1));
  for (const [key, value] of url.searchParams) {
    const name = KEYWORDS.get(key);
    if (!name) throw new Error(`the connection string's parameter ${key} is not supported here`);
    config[name] = value;
  }
  return config;
}

/** The pg client settings of a libpq connection string (keyword=value pairs or a postgres:// URI). */
export function connectionConfig(text) {
  if (typeof text !== 'string' || text.trim() === '') {
    throw new Error(
      'CORVANE_TEST_POSTGRES is not set: the self-hosted company server double needs a PostgreSQL cluster. ' +
        'Run the command through scripts/with_test_postgres.sh.',
    );
  }
  const config = /^postgres(ql)?:\/\//.test(text) ? uriConfig(text) : keywordConfig(text);
  if (config.port !== undefined) {
    const port = Number(config.port);
    if (!Number.isInteger(port) || port < 1 || port > 65535) throw new Error('the connection string has a bad port');
    config.port = port;
  }
  if (config.connect_timeout !== undefined) {
    config.connectionTimeoutMillis = Number(config.connect_timeout) * 1000;
    delete config.connect_timeout;
  }
  if (config.sslmode !== undefined) {
    if (config.sslmode !== 'disable' && config.sslmode !== 'prefer' && config.sslmode !== 'allow') {
      throw new Error(`sslmode=${config.sslmode} is not supported by the company server double`);
    }
    delete config.sslmode;
  }
  return config;
}

/** A database error as PostgreSQL reported it. */
export class DatabaseError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

// What a fresh self-hosted Supabase database holds before anything of
// Corvane's is installed.
const SUPABASE_SHAPE = fs.readFileSync(new URL('../supabase_database.sql', import.meta.url), 'utf8');

async function withAdmin(base, work) {
  const client = new pg.Client(base);
  await client.connect();
  try {
    return await work(client);
  } finally {
    await client.end();
  }
}

/**
 * Creates a fresh database on the test cluster, shaped like a new Supabase
 * server's. Resolves with { name, query(text) → rows of the last statement,
 * close() }; query throws DatabaseError for an error of the database.
 */
export async function createDoubleDatabase(connectionString = process.env.CORVANE_TEST_POSTGRES) {
  const base = connectionConfig(connectionString);
  const name = `corvane_double_${randomBytes(6).toString('hex')}`;
  await withAdmin(base, (admin) => admin.query(`create database ${admin.escapeIdentifier(name)}`));
  const pool = new pg.Pool({ ...base, database: name, max: 4 });
  // An idle connection that the server ends (the database is dropped) is no failure of a test.
  pool.on('error', () => undefined);
  let closed = false;

  const close = async () => {
    if (closed) return;
    closed = true;
    await pool.end().catch(() => undefined);
    await withAdmin(base, (admin) => admin.query(`drop database if exists ${admin.escapeIdentifier(name)} with (force)`));
  };

  async function query(text) {
    if (closed) throw new Error('the double database is closed');
    const client = await pool.connect();
    let result;
    try {
      result = await client.query(text);
    } catch (error) {
      // A failed script may leave its session inside an aborted transaction: drop that connection.
      client.release(true);
      if (typeof error?.code === 'string' && /^[0-9A-Z]{5}$/.test(error.code)) {
        throw new DatabaseError(error.code, error.message);
      }
      throw error;
    }
    client.release();
    const last = Array.isArray(result) ? result[result.length - 1] : result;
    return last?.rows ?? [];
  }

  try {
    await query(SUPABASE_SHAPE);
  } catch (error) {
    await close().catch(() => undefined);
    throw error;
  }
  return { name, query, close };
}
