// A stand-in for the company server: the functions, auth endpoints, table
// reads, database functions and realtime broadcasts the interface uses, over
// a fetch-style handler. `startCompanyServer` (server.mjs) puts it behind
// loopback HTTPS; tests may also call `handle` directly.
import { randomBytes, randomUUID } from 'node:crypto';

import {
  deviceIdOf,
  fromBase64Url,
  hmacSha256,
  sameBytes,
  signJwt,
  toBase64Url,
  totpCode,
  verifyEd25519,
  verifyJwt,
} from './crypto_helpers.mjs';
import { SETUP_FUNCTION, createSelfHostedRoutes, safeAuthSettings } from './self_hosted.mjs';

export const SIGN_IN_FUNCTION = 'device-login';
export const SESSION_FUNCTION = 'device-session';
export const DEVICE_REGISTRATION_FUNCTION = 'device-register';
export const PC_MANAGEMENT_FUNCTION = 'device-manage';

const STATUS = {
  BAD_REQUEST: 400,
  INVALID_CREDENTIALS: 400,
  BAD_SIGNATURE: 401,
  CLOCK_SKEW: 401,
  REPLAY: 401,
  FORBIDDEN: 403,
  LOCKED: 403,
  DISABLED: 403,
  ADMIN_PC_NOT_APPROVED: 403,
  CONNECTION_CODE_INVALID: 403,
  DEVICE_NOT_REGISTERED: 403,
  DEVICE_RELEASED: 403,
  NOT_FOUND: 404,
  SETUP_DONE: 409,
  RATE_LIMITED: 429,
  INTERNAL: 500,
};

/** The time stamps a signed request may be away from the server's clock. */
export const ALLOWED_SKEW_SECONDS = 300;
const ACCESS_TOKEN_SECONDS = 3600;
const ROLES = ['user', 'admin', 'backup_admin'];
const DOMAIN_ID = /^[A-Z][A-Z0-9_]{1,15}$/;
const VERSION = /^[0-9]+\.[0-9]+\.[0-9]+([-+][0-9A-Za-z.-]{1,40})?$/;
const LINE_BREAK = /[\n\r\u000b\u000c\u0085\u2028\u2029]/;

class Refusal extends Error {
  constructor(code, message = code) {
    super(message);
    this.code = code;
  }
}

const chars = (text) => [...text].length;

function text(body, name, min, max) {
  const value = body[name];
  if (typeof value !== 'string' || chars(value) < min || chars(value) > max || LINE_BREAK.test(value)) {
    throw new Refusal('BAD_REQUEST', `${name} is not valid`);
  }
  return value;
}

function bytes(body, name, length) {
  const value = fromBase64Url(body[name]);
  if (!value || value.length !== length) throw new Refusal('BAD_REQUEST', `${name} is not valid`);
  return value;
}

function whole(body, name) {
  const value = body[name];
  if (!Number.isSafeInteger(value) || value < 0) throw new Refusal('BAD_REQUEST', `${name} is not valid`);
  return value;
}

/** A recovery code as codes are compared. */
export function normaliseRecoveryCode(entry) {
  const folded = String(entry).toUpperCase().replace(/[\s-]+/g, '').replace(/O/g, '0').replace(/[IL]/g, '1');
  return /^[0-9A-HJKMNP-TV-Z]{16}$/.test(folded) ? folded : null;
}

function json(status, body, extra = {}) {
  return new Response(body === undefined ? null : JSON.stringify(body), {
    status,
    headers: { 'content-type': 'application/json', ...extra },
  });
}

function refusal(code, message = code) {
  return json(STATUS[code] ?? 400, { error: { code, message } });
}

/**
 * Makes a company server double. Everything in `state` may be changed by a
 * test between requests; `calls` records every request.
 */
export function createCompanyServer(options = {}) {
  const jwtSecret = randomBytes(32);
  const state = {
    publishableKey: options.publishableKey ?? 'sb_publishable_double',
    /**
     * A self-hosted server's service key and database (database.mjs): with
     * both, the double answers /pg/query and setup-company.
     */
    serviceKey: options.serviceKey ?? null,
    database: options.database ?? null,
    /** What /auth/v1/settings answers. */
    authSettings: options.authSettings ?? safeAuthSettings(),
    /** The connection code's secret (32 bytes). */
    secret: options.secret ?? randomBytes(32),
    secretCreatedAt: Math.floor(Date.now() / 1000),
    branding: {
      companyName: 'Halden Pharma',
      appDisplayName: 'Corvane',
      logoUrl: null,
      logoVersion: 0,
      serverVersion: '1.1.0',
      approvedVersion: null,
      ...options.branding,
    },
    tenantSettings: {
      lockout_threshold: 5,
      idle_timeout_min: 15,
      session_max_hours: 12,
      allow_copy: false,
      allowed_types: ['pdf', 'docx', 'xlsx', 'pptx', 'txt', 'csv', 'png', 'jpg'],
      upload_max_mb: 50,
      admin_approved_pcs_only: false,
      ...options.tenantSettings,
    },
    users: new Map(),
    devices: new Map(),
    sessions: new Map(),
    refreshTokens: new Map(),
    challenges: new Map(),
    nonces: new Set(),
    /** Extra table rows answered by /rest/v1/<table>. */
    tables: new Map(),
    /** Database function calls: { name, args, userId }. */
    rpcCalls: [],
    calls: [],
    /** Answers that replace the normal ones: key "METHOD /path" → (request) => Response. */
    overrides: new Map(),
    now: () => Math.floor(Date.now() / 1000),
  };
  const realtime = new Set();

  function addUser(user) {
    const record = {
      id: user.id ?? randomUUID(),
      username: user.username.toLowerCase(),
      displayName: user.displayName ?? user.username,
      role: user.role ?? 'user',
      domainId: user.domainId ?? (user.role && user.role !== 'user' ? null : 'PRD'),
      password: user.password,
      level2Password: user.level2Password ?? null,
      disabled: false,
      locked: false,
      failedAttempts: 0,
      needsNotice: user.needsNotice ?? true,
      needsEula: user.needsEula ?? false,
      totpSecret: user.totp ? randomBytes(20) : null,
      recoveryCodes: (user.recoveryCodes ?? []).map(normaliseRecoveryCode).filter(Boolean),
    };
    state.users.set(record.username, record);
    return record;
  }

  function userById(id) {
    for (const user of state.users.values()) if (user.id === id) return user;
    return null;
  }

  function issueSession(user, deviceId, aal) {
    const now = state.now();
    const sessionId = randomUUID();
    const claims = {
      sub: user.id,
      aud: 'authenticated',
      role: 'authenticated',
      aal,
      amr: [{ method: 'password', timestamp: now }],
      session_id: sessionId,
      iat: now,
      exp: now + ACCESS_TOKEN_SECONDS,
    };
    const session = {
      access_token: signJwt(claims, jwtSecret),
      refresh_token: toBase64Url(randomBytes(24)),
      expires_at: claims.exp,
      expires_in: ACCESS_TOKEN_SECONDS,
      token_type: 'bearer',
    };
    const record = { sessionId, userId: user.id, deviceId, aal, refreshToken: session.refresh_token, ended: false };
    state.sessions.set(sessionId, record);
    state.refreshTokens.set(session.refresh_token, record);
    return session;
  }

  /** The session behind a bearer token, or null. */
  function sessionOf(request) {
    const header = request.headers.get('authorization') ?? '';
    const claims = verifyJwt(header.replace(/^Bearer /, ''), jwtSecret);
    if (!claims || claims.exp <= state.now()) return null;
    const session = state.sessions.get(claims.session_id);
    if (!session || session.ended) return null;
    const user = userById(session.userId);
    return user ? { session, user, claims } : null;
  }

  function authUser(user) {
    return {
      id: user.id,
      aud: 'authenticated',
      role: 'authenticated',
      email: `${user.username}@users.invalid`,
      app_metadata: { provider: 'email' },
      user_metadata: {},
      created_at: '2025-01-01T00:00:00Z',
      factors: user.totpSecret
        ? [{ id: `totp-${user.id}`, factor_type: 'totp', status: 'verified', friendly_name: 'Authenticator', created_at: '2025-01-01T00:00:00Z', updated_at: '2025-01-01T00:00:00Z' }]
        : [],
    };
  }

  function checkFreshness(ts, nonce) {
    if (Math.abs(state.now() - ts) > ALLOWED_SKEW_SECONDS) throw new Refusal('CLOCK_SKEW');
    const key = toBase64Url(nonce);
    if (state.nonces.has(key)) throw new Refusal('REPLAY');
    state.nonces.add(key);
  }

  function pcDetails(body) {
    const appVersion = text(body, 'appVersion', 5, 64);
    if (!VERSION.test(appVersion)) throw new Refusal('BAD_REQUEST', 'appVersion is not valid');
    return {
      deviceName: text(body, 'deviceName', 1, 120),
      appVersion,
      osVersion: text(body, 'osVersion', 1, 128),
    };
  }

  /**
   * Checks a PC registration record: its id against its key, the proof keyed
   * with `secret` (the connection code's or the setup secret's 32 bytes), the
   * signature, the time and the nonce. `proofRefusal` is the code of a wrong proof.
   */
  function verifiedPc(body, secret, proofRefusal) {
    if (typeof body !== 'object' || body === null || Array.isArray(body)) throw new Refusal('BAD_REQUEST');
    const deviceId = text(body, 'deviceId', 32, 32);
    const publicKey = bytes(body, 'devicePublicKey', 32);
    const ts = whole(body, 'ts');
    const nonce = bytes(body, 'nonce', 16);
    const proof = bytes(body, 'proof', 32);
    const signature = bytes(body, 'signature', 64);
    const details = pcDetails(body);
    if (deviceIdOf(publicKey) !== deviceId) throw new Refusal('BAD_REQUEST', 'the device id does not match its key');
    if (!sameBytes(proof, hmacSha256(secret, `${deviceId}|${ts}`))) throw new Refusal(proofRefusal);
    const message = ['CRV-DEVREG-1', deviceId, body.devicePublicKey, String(ts), body.nonce, body.proof].join('\n');
    if (!verifyEd25519(publicKey, message, signature)) throw new Refusal('BAD_SIGNATURE');
    checkFreshness(ts, nonce);
    return { deviceId, publicKey, details };
  }

  function keepDevice(pc, adminLoginAllowed) {
    const previous = state.devices.get(pc.deviceId);
    state.devices.set(pc.deviceId, {
      deviceId: pc.deviceId,
      publicKey: pc.publicKey,
      ...pc.details,
      registeredAt: state.now(),
      releasedAt: null,
      adminLoginAllowed: adminLoginAllowed || (previous?.adminLoginAllowed ?? false),
      lastSeen: null,
    });
  }

  function registerDevice(body) {
    const pc = verifiedPc(body, state.secret, 'CONNECTION_CODE_INVALID');
    keepDevice(pc, false);
    return json(200, { ok: true, deviceId: pc.deviceId });
  }

  function signIn(body) {
    const username = text(body, 'username', 1, 64);
    const password = body.password;
    if (typeof password !== 'string' || chars(password) < 1 || chars(password) > 256) throw new Refusal('BAD_REQUEST');
    const deviceId = text(body, 'deviceId', 32, 32);
    const ts = whole(body, 'ts');
    const nonce = bytes(body, 'nonce', 16);
    const signature = bytes(body, 'signature', 64);
    const details = pcDetails(body);
    const device = state.devices.get(deviceId);
    if (!device) throw new Refusal('DEVICE_NOT_REGISTERED');
    if (device.releasedAt !== null) throw new Refusal('DEVICE_RELEASED');
    const message = ['CRV-LOGIN-1', username.toLowerCase(), deviceId, String(ts), body.nonce].join('\n');
    if (!verifyEd25519(device.publicKey, message, signature)) throw new Refusal('BAD_SIGNATURE');
    checkFreshness(ts, nonce);
    const user = state.users.get(username.toLowerCase());
    if (!user) throw new Refusal('INVALID_CREDENTIALS');
    if (user.disabled) throw new Refusal('DISABLED');
    if (user.locked) throw new Refusal('LOCKED');
    if (user.password !== password) {
      user.failedAttempts += 1;
      if (user.failedAttempts >= state.tenantSettings.lockout_threshold) user.locked = true;
      throw new Refusal('INVALID_CREDENTIALS');
    }
    if (user.role !== 'user' && state.tenantSettings.admin_approved_pcs_only && !device.adminLoginAllowed) {
      throw new Refusal('ADMIN_PC_NOT_APPROVED');
    }
    user.failedAttempts = 0;
    Object.assign(device, details, { lastSeen: state.now() });
    const session = issueSession(user, deviceId, 'aal1');
    return json(200, { ok: true, session, ...outcomeOf(user) });
  }

  function outcomeOf(user) {
    const enrolled = user.totpSecret !== null;
    return {
      profile: {
        id: user.id,
        username: user.username,
        displayName: user.displayName,
        role: user.role,
        domainId: user.domainId,
      },
      needsNotice: user.needsNotice,
      needsEula: user.needsEula,
      mfa: { enrolled, required: enrolled },
    };
  }

  function restore(request, body) {
    const auth = sessionOf(request);
    if (!auth) throw new Refusal('BAD_SIGNATURE');
    const deviceId = text(body, 'deviceId', 32, 32);
    const device = state.devices.get(deviceId);
    if (!device || auth.session.deviceId !== deviceId) throw new Refusal('DEVICE_NOT_REGISTERED');
    if (device.releasedAt !== null) throw new Refusal('DEVICE_RELEASED');
    if (auth.user.disabled) throw new Refusal('DISABLED');
    device.lastSeen = state.now();
    return json(200, { ok: true, ...outcomeOf(auth.user) });
  }

  function manage(request, body) {
    const auth = sessionOf(request);
    if (!auth) throw new Refusal('BAD_SIGNATURE');
    if (auth.user.role === 'user') throw new Refusal('FORBIDDEN');
    const level2 = () => {
      if (auth.user.level2Password === null || body.level2Password !== auth.user.level2Password) {
        throw new Refusal('LEVEL2_INVALID', 'The Level-2 password is incorrect.');
      }
    };
    switch (body.action) {
      case 'connectionCodeShow':
        level2();
        return json(200, { ok: true, secret: toBase64Url(state.secret), createdAt: state.secretCreatedAt });
      case 'connectionCodeRotate':
        level2();
        state.secret = randomBytes(32);
        state.secretCreatedAt = state.now();
        return json(200, { ok: true, secret: toBase64Url(state.secret), createdAt: state.secretCreatedAt });
      case 'release':
      case 'remove': {
        const deviceId = text(body, 'deviceId', 32, 32);
        text(body, 'reason', 3, 200);
        const device = state.devices.get(deviceId);
        if (!device) throw new Refusal('NOT_FOUND', 'This PC was not found.');
        if (deviceId === auth.session.deviceId) {
          throw new Refusal(
            'BAD_REQUEST',
            body.action === 'release' ? 'You cannot release the PC you are signed in on.' : 'You cannot remove the PC you are signed in on.',
          );
        }
        if (body.action === 'remove') state.devices.delete(deviceId);
        else device.releasedAt = state.now();
        endDeviceSessions(deviceId);
        broadcast(`device:${deviceId}`, 'force_logout', { reason: 'released' });
        return json(200, { ok: true });
      }
      default:
        throw new Refusal('BAD_REQUEST', 'unknown action');
    }
  }

  function recover(body) {
    const username = text(body, 'username', 1, 64).trim();
    const code = text(body, 'code', 1, 64);
    const newPassword = body.newPassword;
    if (typeof newPassword !== 'string' || chars(newPassword) < 10 || chars(newPassword) > 72 || !/\p{L}/u.test(newPassword) || !/[0-9]/.test(newPassword)) {
      throw new Refusal('BAD_REQUEST');
    }
    const user = state.users.get(username.toLowerCase());
    const normalised = normaliseRecoveryCode(code);
    const at = user && normalised ? user.recoveryCodes.indexOf(normalised) : -1;
    if (!user || at < 0) throw new Refusal('INVALID_CREDENTIALS');
    if (newPassword === user.level2Password) {
      throw new Refusal('BAD_REQUEST', 'The new password must be different from the Level-2 password.');
    }
    user.recoveryCodes.splice(at, 1);
    user.password = newPassword;
    user.locked = false;
    user.failedAttempts = 0;
    return json(200, { ok: true, codesLeft: user.recoveryCodes.length });
  }

  function endDeviceSessions(deviceId) {
    for (const session of state.sessions.values()) if (session.deviceId === deviceId) session.ended = true;
  }

  async function functions(request, name) {
    if (request.headers.get('apikey') !== state.publishableKey) return refusal('BAD_SIGNATURE');
    if (name === 'get-branding' && request.method === 'GET') {
      return json(200, { ok: true, ...state.branding, serverTime: state.now() });
    }
    if (request.method !== 'POST') return refusal('NOT_FOUND');
    let body;
    try {
      body = await request.json();
    } catch {
      return refusal('BAD_REQUEST');
    }
    if (typeof body !== 'object' || body === null || Array.isArray(body)) return refusal('BAD_REQUEST');
    switch (name) {
      case DEVICE_REGISTRATION_FUNCTION:
        return registerDevice(body);
      case SIGN_IN_FUNCTION:
        return signIn(body);
      case SESSION_FUNCTION:
        return restore(request, body);
      case PC_MANAGEMENT_FUNCTION:
        return manage(request, body);
      case 'admin-recovery':
        return recover(body);
      default:
        return refusal('NOT_FOUND');
    }
  }

  async function authEndpoint(request, path, url) {
    if (path === '/auth/v1/settings' && request.method === 'GET') return selfHosted.authSettings(request);
    if (path === '/auth/v1/user' && request.method === 'GET') {
      const auth = sessionOf(request);
      return auth ? json(200, authUser(auth.user)) : json(401, { code: 401, error_code: 'bad_jwt', msg: 'invalid JWT' });
    }
    if (path === '/auth/v1/logout' && request.method === 'POST') {
      const auth = sessionOf(request);
      if (auth) auth.session.ended = true;
      return new Response(null, { status: 204 });
    }
    if (path === '/auth/v1/token' && url.searchParams.get('grant_type') === 'refresh_token') {
      const body = await request.json().catch(() => ({}));
      const old = state.refreshTokens.get(body.refresh_token);
      const user = old && !old.ended ? userById(old.userId) : null;
      if (!user) return json(400, { code: 400, error_code: 'refresh_token_not_found', msg: 'Invalid Refresh Token' });
      old.ended = true;
      state.refreshTokens.delete(body.refresh_token);
      return json(200, { ...issueSession(user, old.deviceId, old.aal), user: authUser(user) });
    }
    const factor = /^\/auth\/v1\/factors\/([^/]+)\/(challenge|verify)$/.exec(path);
    if (factor && request.method === 'POST') {
      const auth = sessionOf(request);
      if (!auth || factor[1] !== `totp-${auth.user.id}` || !auth.user.totpSecret) {
        return json(404, { code: 404, error_code: 'mfa_factor_not_found', msg: 'Factor not found' });
      }
      if (factor[2] === 'challenge') {
        const id = randomUUID();
        state.challenges.set(id, auth.user.id);
        return json(200, { id, type: 'totp', expires_at: state.now() + 300 });
      }
      const body = await request.json().catch(() => ({}));
      const now = state.now();
      const valid = [now - 30, now, now + 30].some((t) => totpCode(auth.user.totpSecret, t) === body.code);
      if (state.challenges.get(body.challenge_id) !== auth.user.id || !valid) {
        return json(422, { code: 422, error_code: 'mfa_verification_failed', msg: 'Invalid TOTP code entered' });
      }
      state.challenges.delete(body.challenge_id);
      auth.session.ended = true;
      return json(200, { ...issueSession(auth.user, auth.session.deviceId, 'aal2'), user: authUser(auth.user) });
    }
    return json(404, { code: 404, msg: 'not found' });
  }

  async function rest(request, path, url) {
    const auth = sessionOf(request);
    if (!auth) return json(401, { code: 'PGRST301', message: 'JWT expired or invalid', details: null, hint: null });
    const rpc = /^\/rest\/v1\/rpc\/([a-z_]+)$/.exec(path);
    if (rpc) {
      const args = await request.json().catch(() => ({}));
      state.rpcCalls.push({ name: rpc[1], args, userId: auth.user.id });
      if (rpc[1] === 'accept_notice') {
        if (args.p_kind === 'notice') auth.user.needsNotice = false;
        else if (args.p_kind === 'eula') auth.user.needsEula = false;
        else return json(400, { code: 'P0001', message: 'BAD_REQUEST', details: null, hint: null });
        return new Response(null, { status: 204 });
      }
      if (rpc[1] === 'log_session_end') {
        if (args.p_event !== 'logout' && args.p_event !== 'timeout') {
          return json(400, { code: 'P0001', message: 'BAD_REQUEST', details: null, hint: null });
        }
        return new Response(null, { status: 204 });
      }
      return json(404, { code: 'PGRST202', message: 'function not found', details: null, hint: null });
    }
    const table = /^\/rest\/v1\/([a-z_]+)$/.exec(path)?.[1];
    if (!table || request.method !== 'GET') return json(404, { code: 'PGRST205', message: 'not found' });
    let rows = table === 'tenant_settings' ? [state.tenantSettings] : (state.tables.get(table) ?? null);
    if (rows === null) return json(404, { code: 'PGRST205', message: `table ${table} not found` });
    const select = url.searchParams.get('select');
    if (select && select !== '*') {
      const columns = select.split(',');
      rows = rows.map((row) => Object.fromEntries(columns.map((c) => [c, row[c] ?? null])));
    }
    const limit = Number(url.searchParams.get('limit') ?? rows.length);
    rows = rows.slice(0, limit);
    if ((request.headers.get('accept') ?? '').includes('vnd.pgrst.object')) {
      if (rows.length !== 1) return json(406, { code: 'PGRST116', message: 'not one row' });
      return json(200, rows[0]);
    }
    return json(200, rows);
  }

  function cors(request, response) {
    const headers = new Headers(response.headers);
    headers.set('access-control-allow-origin', request.headers.get('origin') ?? '*');
    headers.set('access-control-allow-methods', 'GET, POST, PATCH, DELETE, OPTIONS');
    headers.set('access-control-allow-headers', request.headers.get('access-control-request-headers') ?? '*');
    headers.set('access-control-max-age', '600');
    return new Response(response.body, { status: response.status, headers });
  }

  /** Answers one request as the company server would. */
  async function handle(request) {
    const url = new URL(request.url);
    const path = url.pathname;
    if (request.method === 'OPTIONS') return cors(request, new Response(null, { status: 204 }));
    const override = state.overrides.get(`${request.method} ${path}`);
    const copy = request.clone();
    const body = request.method === 'GET' ? null : await copy.text().catch(() => null);
    state.calls.push({ method: request.method, path, search: url.search, headers: Object.fromEntries(request.headers), body });
    let response;
    try {
      if (override) response = await override(request);
      else if (path === '/pg/query') response = await selfHosted.pgQuery(request);
      else if (path === `/functions/v1/${SETUP_FUNCTION}`) response = await selfHosted.setupCompany(request);
      else if (path.startsWith('/functions/v1/')) response = await functions(request, path.slice('/functions/v1/'.length));
      else if (path.startsWith('/auth/v1/')) response = await authEndpoint(request, path, url);
      else if (path.startsWith('/rest/v1/')) response = await rest(request, path, url);
      else response = json(404, { error: { code: 'NOT_FOUND', message: 'not found' } });
    } catch (error) {
      response = error instanceof Refusal ? refusal(error.code, error.message) : refusal('INTERNAL', 'internal');
    }
    return cors(request, response);
  }

  const selfHosted = createSelfHostedRoutes({ state, json, refusal, Refusal, addUser, verifiedPc, keepDevice });

  /** Realtime: who may join a private channel. */
  function mayJoin(token, topic) {
    const claims = verifyJwt(token, jwtSecret);
    if (!claims || claims.exp <= state.now()) return false;
    const session = state.sessions.get(claims.session_id);
    if (!session || session.ended) return false;
    const user = userById(session.userId);
    if (!user) return false;
    if (topic === `user:${user.id}` || topic === `device:${session.deviceId}` || topic === 'tenant:branding') return true;
    return topic === 'admin:notifications' && user.role !== 'user';
  }

  /** Sends a broadcast to every socket joined to the channel; resolves with how many got it. */
  function broadcast(topic, event, payload) {
    let sent = 0;
    for (const client of realtime) sent += client.broadcast(topic, event, payload);
    return sent;
  }

  return {
    state,
    handle,
    addUser,
    userById,
    broadcast,
    /** Signs a user out on every PC: the sessions end and the user's channel is told. */
    forceLogout(userId, reason = 'admin') {
      for (const session of state.sessions.values()) if (session.userId === userId) session.ended = true;
      return broadcast(`user:${userId}`, 'force_logout', { reason });
    },
    /** Releases a PC as an Administrator would. */
    releaseDevice(deviceId) {
      const device = state.devices.get(deviceId);
      if (device) device.releasedAt = state.now();
      endDeviceSessions(deviceId);
      return broadcast(`device:${deviceId}`, 'force_logout', { reason: 'released' });
    },
    /** The current TOTP code of a user enrolled with `totp: true`. */
    totpCodeOf(username, seconds = state.now()) {
      const user = state.users.get(username.toLowerCase());
      return user?.totpSecret ? totpCode(user.totpSecret, seconds) : null;
    },
    /** The connection code for this server at `backendUrl`. */
    connectionCode(backendUrl) {
      const code = { v: 1, backendUrl, publishableKey: state.publishableKey, secret: toBase64Url(state.secret) };
      return `CRVC1-${toBase64Url(Buffer.from(JSON.stringify(code)))}`;
    },
    realtime: { clients: realtime, mayJoin },
  };
}
