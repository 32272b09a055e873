// The parts of a Supabase project that the server's functions call, as a
// fetch function: the REST interface's database calls (/rest/v1/rpc/<name>)
// run the REAL database function on the test database as service_role, the
// way PostgREST does; the auth service's admin users, password sign-in and
// sign-out keep their users in the database's auth.users with bcrypt hashes.
//
// A test may replace any route: `override("POST /rest/v1/rpc/x", handler)`;
// the handler gets { request, body, pass } where pass() gives the normal
// answer. Throwing from a handler looks like a network failure to the caller.

import { randomBytes } from 'node:crypto';

import { SqlError } from './postgres.mjs';

export const BASE_URL = 'https://project.test';
export const SECRET_KEY = 'sb_secret_test_only_key';
export const PUBLISHABLE_KEY = 'sb_publishable_test_only_key';

const IDENTIFIER = /^[a-z_][a-z0-9_]*$/;
const TYPE_NAME = /^[a-z][a-z0-9 ]*(\[\])?$/;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

function json(status, body) {
  return new Response(body === undefined ? null : JSON.stringify(body), {
    status,
    headers: { 'content-type': 'application/json' },
  });
}

// PostgREST's HTTP status for an SQLSTATE, as far as these tests meet them.
function statusOfSqlstate(sqlstate) {
  if (sqlstate === '23505' || sqlstate === '23503') return 409;
  if (sqlstate === '42501') return 403;
  if (sqlstate === '42883') return 404;
  if (/^(08|53|57)/.test(sqlstate)) return 503;
  if (/^(22|23|P0)/.test(sqlstate)) return 400;
  return 500;
}

function authError(status, code, message) {
  return json(status, { code: status, error_code: code, msg: message });
}

export function createFakeSupabase(database) {
  const overrides = new Map();
  const calls = [];
  const sessions = new Set();
  const signatures = new Map();

  async function signatureOf(name) {
    if (!signatures.has(name)) {
      const found = await database.queryJson(
        `select json_build_object(
           'args', coalesce((select json_agg(json_build_object('name', a.name, 'type', format_type(a.type, null))
                                             order by a.ord)
                               from unnest(p.proargnames, p.proargtypes::oid[]) with ordinality a(name, type, ord)),
                            '[]'::json))
           from pg_proc p
          where p.pronamespace = 'public'::regnamespace and p.proname = :'name';`,
        { name },
      );
      signatures.set(name, found);
    }
    return signatures.get(name);
  }

  async function rpc(name, body) {
    const signature = IDENTIFIER.test(name) ? await signatureOf(name) : null;
    if (!signature) return json(404, { code: 'PGRST202', message: `Could not find the function public.${name}` });
    const args = signature.args;
    if (!args.every((a) => IDENTIFIER.test(a.name) && TYPE_NAME.test(a.type))) throw new Error('unexpected signature');
    const given = Object.keys(body);
    if (!given.every((key) => args.some((a) => a.name === key))) {
      return json(404, { code: 'PGRST202', message: `Could not find the function public.${name} with these parameters` });
    }
    const used = args.filter((a) => given.includes(a.name));
    const call = `public.${name}(${used.map((a) => `${a.name} => r.${a.name}`).join(', ')})`;
    const from = used.length
      ? ` from jsonb_to_record(:'body'::jsonb) as r(${used.map((a) => `${a.name} ${a.type}`).join(', ')})`
      : '';
    try {
      const result = await database.queryJson(
        `begin;\nset local role service_role;\nselect to_jsonb(${call})${from};\ncommit;\n`,
        { body: JSON.stringify(body) },
      );
      return json(200, result);
    } catch (error) {
      if (!(error instanceof SqlError)) throw error;
      return json(statusOfSqlstate(error.sqlstate), {
        code: error.sqlstate,
        message: error.detail,
        details: null,
        hint: null,
      });
    }
  }

  async function createUser(body) {
    if (typeof body.email !== 'string' || body.email === '') return authError(400, 'validation_failed', 'An email address is required');
    if (typeof body.password !== 'string' || body.password.length < 10) {
      return authError(422, 'weak_password', 'Password should be at least 10 characters.');
    }
    try {
      const user = await database.queryJson(
        `insert into auth.users (email, encrypted_password, raw_app_meta_data)
         values (lower(:'email'), extensions.crypt(:'password', extensions.gen_salt('bf', 4)),
                 jsonb_build_object('provider', 'email', 'providers', jsonb_build_array('email')) || :'meta'::jsonb)
         returning json_build_object('id', id, 'aud', 'authenticated', 'role', 'authenticated', 'email', email,
                                     'email_confirmed_at', now(), 'app_metadata', raw_app_meta_data,
                                     'user_metadata', '{}'::json, 'created_at', created_at);`,
        { email: body.email, password: body.password, meta: JSON.stringify(body.app_metadata ?? {}) },
      );
      return json(200, user);
    } catch (error) {
      if (error instanceof SqlError && error.sqlstate === '23505') {
        return authError(422, 'email_exists', 'A user with this email address has already been registered');
      }
      throw error;
    }
  }

  async function deleteUser(id) {
    if (!UUID.test(id)) return authError(404, 'user_not_found', 'User not found');
    const gone = await database.queryJson(
      `with d as (delete from auth.users where id = :'id'::uuid returning 1) select count(*) from d;`,
      { id },
    );
    return gone === 1 ? json(200, {}) : authError(404, 'user_not_found', 'User not found');
  }

  async function signIn(body) {
    const user = await database.queryJson(
      `select json_build_object('id', id, 'aud', 'authenticated', 'role', 'authenticated', 'email', email)
         from auth.users
        where email = lower(:'email') and encrypted_password = extensions.crypt(:'password', encrypted_password);`,
      { email: String(body.email ?? ''), password: String(body.password ?? '') },
    );
    if (!user) return authError(400, 'invalid_credentials', 'Invalid login credentials');
    const token = randomBytes(24).toString('base64url');
    sessions.add(token);
    return json(200, {
      access_token: token,
      token_type: 'bearer',
      expires_in: 3600,
      expires_at: Math.floor(Date.now() / 1000) + 3600,
      refresh_token: randomBytes(12).toString('base64url'),
      user,
    });
  }

  async function route(method, url, request, body) {
    const pathname = url.pathname;
    if (url.origin !== BASE_URL) return json(404, { message: 'no such host' });
    const apikey = request.headers.get('apikey');
    if (pathname.startsWith('/rest/v1/rpc/') && method === 'POST') {
      if (apikey !== SECRET_KEY) return json(401, { message: 'Invalid API key' });
      return rpc(pathname.slice('/rest/v1/rpc/'.length), body ?? {});
    }
    if (pathname === '/auth/v1/admin/users' && method === 'POST') {
      if (apikey !== SECRET_KEY) return authError(401, 'no_authorization', 'This endpoint requires a valid key');
      return createUser(body ?? {});
    }
    if (pathname.startsWith('/auth/v1/admin/users/') && method === 'DELETE') {
      if (apikey !== SECRET_KEY) return authError(401, 'no_authorization', 'This endpoint requires a valid key');
      return deleteUser(pathname.slice('/auth/v1/admin/users/'.length));
    }
    if (pathname === '/auth/v1/token' && method === 'POST' && url.searchParams.get('grant_type') === 'password') {
      if (apikey !== PUBLISHABLE_KEY) return json(401, { message: 'Invalid API key' });
      return signIn(body ?? {});
    }
    if (pathname === '/auth/v1/logout' && method === 'POST') {
      const token = (request.headers.get('authorization') ?? '').replace(/^Bearer /, '');
      if (apikey !== PUBLISHABLE_KEY || !sessions.delete(token)) return authError(401, 'bad_jwt', 'invalid JWT');
      return new Response(null, { status: 204 });
    }
    return json(404, { message: 'no route' });
  }

  async function fetchFake(input, init = {}) {
    const request = new Request(input, init);
    const url = new URL(request.url);
    const method = request.method;
    const text = await request.text();
    const body = text ? JSON.parse(text) : undefined;
    const key = `${method} ${url.pathname}`;
    calls.push({ key, body });
    const pass = () => route(method, url, request, body);
    const override = overrides.get(key);
    return override ? override({ request, body, pass }) : pass();
  }

  return {
    fetch: fetchFake,
    calls,
    /** Access tokens handed out by the password sign-in and not signed out. */
    openSessions: sessions,
    override(key, handler) {
      overrides.set(key, handler);
    },
    clearOverrides() {
      overrides.clear();
    },
    callsTo(key) {
      return calls.filter((c) => c.key === key);
    },
  };
}

/** The environment the platform gives the functions of this project. */
export function functionEnvironment() {
  return new Map([
    ['SUPABASE_URL', BASE_URL],
    ['SUPABASE_SECRET_KEYS', JSON.stringify({ default: SECRET_KEY })],
    ['SUPABASE_PUBLISHABLE_KEYS', JSON.stringify({ default: PUBLISHABLE_KEY })],
  ]);
}
