// A throw-away database on the test PostgreSQL named by CORVANE_TEST_POSTGRES
// (a libpq connection string; scripts/with_test_postgres.sh starts one), made
// to look like a Supabase project's database, with the server bundle's
// migrations applied. SQL goes through psql; values are only ever psql
// variables that psql quotes itself (:'name'), never pasted into SQL. Each
// database keeps one psql session open, so a query costs no new connection.

import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const SERVER_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const MIGRATIONS_DIR = path.join(SERVER_DIR, 'migrations');
const VARIABLE_NAME = /^[a-z_][a-z0-9_]*$/;

/** An error of PostgreSQL with its SQLSTATE and primary message. */
export class SqlError extends Error {
  constructor(sqlstate, message, output) {
    super(`${sqlstate}: ${message}`);
    this.name = 'SqlError';
    this.sqlstate = sqlstate;
    this.detail = message;
    this.output = output;
  }
}

function baseConnection() {
  const conninfo = process.env.CORVANE_TEST_POSTGRES;
  if (!conninfo) {
    throw new Error(
      'CORVANE_TEST_POSTGRES is not set. Run the tests through scripts/with_test_postgres.sh, ' +
        'e.g. scripts/with_test_postgres.sh node --test server/tests/',
    );
  }
  return conninfo;
}

/**
 * Runs a psql script against a database. `vars` become psql variables
 * (-v name=value), to be used in the script as :'name'. Resolves with the
 * unaligned, tuples-only output; rejects with SqlError for an SQL error.
 */
export function psql(database, script, vars = {}, options = {}) {
  const args = ['-X', '-q', '-A', '-t', '-v', 'ON_ERROR_STOP=1', '-v', 'VERBOSITY=verbose'];
  for (const [name, value] of Object.entries(vars)) {
    if (!VARIABLE_NAME.test(name)) throw new Error(`bad psql variable name ${name}`);
    if (typeof value !== 'string' || value.includes('\0')) throw new Error(`psql variable ${name} must be text`);
    args.push('-v', `${name}=${value}`);
  }
  // A later dbname in a libpq connection string replaces an earlier one.
  if (options.singleTransaction) args.push('--single-transaction');
  args.push('-d', `${baseConnection()} dbname=${database}`, '-f', options.file ?? '-');
  return new Promise((resolve, reject) => {
    const child = spawn('psql', args, { stdio: ['pipe', 'pipe', 'pipe'] });
    const out = [];
    const err = [];
    child.stdout.on('data', (chunk) => out.push(chunk));
    child.stderr.on('data', (chunk) => err.push(chunk));
    child.on('error', reject);
    child.on('close', (code) => {
      const stdout = Buffer.concat(out).toString('utf8');
      const stderr = Buffer.concat(err).toString('utf8');
      if (code === 0) return resolve(stdout);
      reject(errorOf(stderr) ?? new Error(`psql failed (${code}): ${stderr}`));
    });
    child.stdin.end(options.file ? '' : script);
  });
}

const errorOf = (stderr) => {
  const match = /ERROR: {2}([0-9A-Z]{5}): (.*)/.exec(stderr);
  return match ? new SqlError(match[1], match[2], stderr) : null;
};

// A value as the argument of psql's \set, inside single quotes: psql turns
// \\, \' , \n, \r and \t back into the characters.
function setArgument(value) {
  return `'${value
    .replace(/\\/g, '\\\\')
    .replace(/'/g, "\\'")
    .replace(/\n/g, '\\n')
    .replace(/\r/g, '\\r')
    .replace(/\t/g, '\\t')}'`;
}

/**
 * One psql process on a database that runs scripts one after the other. The
 * end of each script is found by a marker line that also carries the SQLSTATE
 * of an error in it (psql goes on after an error; a failed transaction block
 * ends with its COMMIT, which then rolls back).
 */
function openSession(database) {
  const args = ['-X', '-q', '-A', '-t', '-v', 'VERBOSITY=terse', '-d', `${baseConnection()} dbname=${database}`, '-f', '-'];
  const child = spawn('psql', args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let output = '';
  let stderr = '';
  let current = null;
  let tail = Promise.resolve();
  let ended = null;

  const check = () => {
    if (!current) return;
    const fin = `${current.marker}-end\n`;
    const at = output.indexOf(fin);
    if (at < 0) return;
    const text = output.slice(0, at);
    output = output.slice(at + fin.length);
    const head = text.lastIndexOf(`${current.marker} `);
    const result = text.slice(0, head);
    const [statusLine, ...messageLines] = text.slice(head + current.marker.length + 1).split('\n');
    const done = current;
    current = null;
    if (statusLine === '00000') done.resolve(result);
    else done.reject(new SqlError(statusLine, messageLines.join('\n').trim(), stderr));
  };
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    output += chunk;
    check();
  });
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    stderr = (stderr + chunk).slice(-4000);
  });
  const exited = new Promise((resolve) => {
    child.on('close', (code) => {
      ended = new Error(`psql on ${database} ended (${code}): ${stderr}`);
      current?.reject(ended);
      current = null;
      resolve();
    });
    child.on('error', (error) => {
      ended = error;
    });
  });

  function run(script, vars) {
    return new Promise((resolve, reject) => {
      if (ended) return reject(ended);
      if (!/;\s*$/.test(script)) return reject(new Error('a session script must end with a semicolon'));
      const marker = `@@corvane-${randomBytes(8).toString('hex')}`;
      const lines = ['\\set LAST_ERROR_SQLSTATE 00000', "\\set LAST_ERROR_MESSAGE ''"];
      for (const [name, value] of Object.entries(vars)) {
        if (!VARIABLE_NAME.test(name)) return reject(new Error(`bad psql variable name ${name}`));
        if (typeof value !== 'string' || value.includes('\0')) return reject(new Error(`psql variable ${name} must be text`));
        lines.push(`\\set ${name} ${setArgument(value)}`);
      }
      lines.push(script, `\\echo ${marker} :LAST_ERROR_SQLSTATE`, '\\echo :LAST_ERROR_MESSAGE', `\\echo ${marker}-end`, '');
      current = { marker, resolve, reject };
      child.stdin.write(lines.join('\n'));
      check();
    });
  }

  return {
    query(script, vars = {}) {
      const result = tail.then(() => run(script, vars));
      tail = result.catch(() => null);
      return result;
    },
    async close() {
      await tail;
      child.stdin.end();
      await exited;
    },
  };
}

// What a new Supabase project's database holds, as the doubles use it too.
const SUPABASE_LIKE = fs.readFileSync(new URL('../../tests/doubles/supabase_database.sql', import.meta.url), 'utf8');

/** The bundle's migration files in the order the host applies them. */
export function migrationFiles() {
  return fs
    .readdirSync(MIGRATIONS_DIR)
    .filter((name) => /^[0-9]{14}_[a-z0-9_]+\.sql$/.test(name))
    .sort()
    .map((name) => path.join(MIGRATIONS_DIR, name));
}

function applyFile(database, file) {
  // Each migration in its own transaction, as provisioning applies them.
  return psql(database, '', {}, { file, singleTransaction: true });
}

function databaseNamed(name) {
  let session = null;
  const closeSession = async () => {
    const open = session;
    session = null;
    await open?.close();
  };
  const database = {
    name,
    /** Runs a script (ending with a semicolon); resolves with its output. */
    psql(script, vars = {}) {
      session ??= openSession(name);
      return session.query(script, vars);
    },
    /** Runs a query that yields one JSON value and parses it. */
    async queryJson(script, vars = {}) {
      const text = (await database.psql(script, vars)).trim();
      return text === '' ? null : JSON.parse(text);
    },
    /** A new database that starts as a copy of this one. */
    async copy() {
      await closeSession(); // a template must have no connections
      const copy = `corvane_server_${randomBytes(6).toString('hex')}`;
      await psql('postgres', `select format('create database %I template %I', :'copy', :'name') \\gexec\n`, { copy, name });
      return databaseNamed(copy);
    },
    async drop() {
      await closeSession();
      await psql('postgres', `select format('drop database if exists %I with (force)', :'name') \\gexec\n`, { name });
    },
  };
  return database;
}

/**
 * A fresh database shaped like a Supabase project's, with every migration of
 * the bundle applied. `drop()` removes it again. `pgcryptoSchema` puts
 * pgcrypto elsewhere than Supabase does, to see the migrations refuse that.
 */
export async function createTestDatabase({ pgcryptoSchema = 'extensions' } = {}) {
  const name = `corvane_server_${randomBytes(6).toString('hex')}`;
  await psql('postgres', `select format('create database %I', :'name') \\gexec\n`, { name });
  const database = databaseNamed(name);
  try {
    const pgcrypto = pgcryptoSchema === 'extensions' ? '' : 'alter extension pgcrypto set schema :"pgcrypto_schema";\n';
    await psql(name, SUPABASE_LIKE + pgcrypto, { pgcrypto_schema: pgcryptoSchema }, { singleTransaction: true });
    for (const file of migrationFiles()) await applyFile(name, file);
  } catch (error) {
    await database.drop().catch(() => null);
    throw error;
  }
  return database;
}

/** The arguments of private.configure_server for a test server. */
export function serverConfiguration(setupSecretSha256) {
  return {
    public_backend_url: 'https://project.test',
    functions_url: 'https://project.test',
    broker_base: 'https://broker.test',
    setup_secret_sha256: setupSecretSha256,
    internal_secret: randomBytes(32).toString('base64url'),
    client_slug: 'halden',
    server_version: '1.0.0',
  };
}

export function configureServer(database, configuration) {
  return database.psql(
    `select private.configure_server(:'public_backend_url', :'functions_url', :'broker_base',
       :'setup_secret_sha256', :'internal_secret', :'client_slug', :'server_version');\n`,
    configuration,
  );
}
