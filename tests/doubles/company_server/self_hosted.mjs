// What a company's own (self-hosted) server answers while it is being set up:
// the SQL endpoint of its stack (`/pg/query`, service key only), the auth
// settings, and the `setup-company` function. The SQL runs on the double's
// PostgreSQL database (database.mjs); the function reads the configuration
// that provisioning wrote there, and the Administrator and PC it creates join
// the double's users and devices, so the ordinary sign-in functions accept
// them afterwards.
import { fromBase64Url, sameBytes, sha256Hex } from './crypto_helpers.mjs';

export const SETUP_FUNCTION = 'setup-company';
export const SETUP_SECRET_HEADER = 'x-corvane-setup-secret';

const SETUP_SECRET = /^[A-Za-z0-9_-]{43}$/;
const DEVICE_ID = /^[0-9a-f]{32}$/;
const USERNAME = /^[a-z0-9][a-z0-9._-]{2,31}$/;
const LINE_BREAK = /[\n\r\u000b\u000c\u0085\u2028\u2029]/;
const MAX_SETUP_BODY_BYTES = 65536;
const MAX_QUERY_BODY_BYTES = 8 * 1024 * 1024;

/** The auth settings of a server set up as Corvane needs it. */
export function safeAuthSettings() {
  return {
    external: { email: true, phone: false, anonymous_users: false, google: false, azure: false },
    disable_signup: true,
    mailer_autoconfirm: false,
    phone_autoconfirm: false,
    sms_provider: '',
    saml_enabled: false,
  };
}

const chars = (text) => [...text].length;

function newPasswordOk(value) {
  return (
    typeof value === 'string' &&
    chars(value) >= 10 &&
    chars(value) <= 72 &&
    Buffer.byteLength(value, 'utf8') <= 72 &&
    /[A-Za-z]/.test(value) &&
    /[0-9]/.test(value)
  );
}

function sameText(a, b) {
  if (typeof a !== 'string' || typeof b !== 'string') return false;
  return sameBytes(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'));
}

/**
 * The routes, over the double's state and helpers:
 * { state, json, refusal, Refusal, addUser, verifiedPc, keepDevice }.
 */
export function createSelfHostedRoutes({ state, json, refusal, Refusal, addUser, verifiedPc, keepDevice }) {
  // One setup-company change at a time, as the server's lock on its configuration does.
  let queue = Promise.resolve();
  const serially = (work) => {
    const run = queue.then(work, work);
    queue = run.catch(() => undefined);
    return run;
  };

  /** POST /pg/query: the stack's SQL endpoint, for the service key only. */
  async function pgQuery(request) {
    if (!state.database || !state.serviceKey) return json(404, { message: 'no route matched these values' });
    const apikey = request.headers.get('apikey');
    const authorization = request.headers.get('authorization');
    if (apikey === null && authorization === null) return json(401, { message: 'No API key found in request' });
    if (sameText(apikey, state.publishableKey)) return json(403, { message: 'You cannot consume this service' });
    if (!sameText(apikey, state.serviceKey) || !sameText(authorization, `Bearer ${state.serviceKey}`)) {
      return json(401, { message: 'Invalid authentication credentials' });
    }
    if (request.method !== 'POST') return json(405, { message: 'Use POST.' });
    const raw = await request.arrayBuffer();
    if (raw.byteLength > MAX_QUERY_BODY_BYTES) return json(413, { message: 'The query is too large.' });
    let body;
    try {
      body = JSON.parse(Buffer.from(raw).toString('utf8'));
    } catch {
      return json(400, { message: 'The body is not JSON.' });
    }
    if (typeof body !== 'object' || body === null || typeof body.query !== 'string' || body.query.trim() === '') {
      return json(400, { message: 'The body needs a query.' });
    }
    try {
      return json(200, await state.database.query(body.query));
    } catch (error) {
      if (typeof error?.code === 'string' && /^[0-9A-Z]{5}$/.test(error.code)) {
        return json(400, {
          code: error.code,
          message: error.message,
          formattedError: `ERROR:  ${error.code}: ${error.message}\n`,
        });
      }
      return json(500, { message: 'The database could not be reached.' });
    }
  }

  /** GET /auth/v1/settings with a key of the server. */
  function authSettings(request) {
    const apikey = request.headers.get('apikey');
    if (apikey === null) return json(401, { message: 'No API key found in request' });
    const known = sameText(apikey, state.publishableKey) || (state.serviceKey && sameText(apikey, state.serviceKey));
    if (!known) return json(401, { message: 'Invalid authentication credentials' });
    return json(200, state.authSettings);
  }

  // ---- setup-company ----------------------------------------------------------

  /** The set-up values provisioning wrote into private.config. */
  async function setupConfig() {
    try {
      const rows = await state.database.query(
        "select c.key, c.value from private.config c where c.key in ('setup_secret_sha256', 'server_version', 'setup_finished_at');",
      );
      return Object.fromEntries(rows.map((row) => [row.key, row.value]));
    } catch {
      // Not configured (no private.config) or the database is away: as the real function, an internal failure.
      throw new Refusal('INTERNAL', 'The server could not answer.');
    }
  }

  async function finishSetup() {
    await state.database.query(
      "insert into private.config (key, value) values ('setup_finished_at', " +
        "to_char(now() at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')) on conflict (key) do nothing;",
    );
  }

  function onlyFields(body, allowed) {
    if (Object.keys(body).some((key) => !allowed.includes(key))) {
      throw new Refusal('BAD_REQUEST', 'The request has unknown fields.');
    }
  }

  function adminExists() {
    return [...state.users.values()].some((user) => user.role === 'admin');
  }

  function status(body, { config }) {
    onlyFields(body, ['action', 'deviceId']);
    if (body.deviceId !== undefined && (typeof body.deviceId !== 'string' || !DEVICE_ID.test(body.deviceId))) {
      throw new Refusal('BAD_REQUEST', 'The device id is not valid.');
    }
    const device = body.deviceId === undefined ? undefined : state.devices.get(body.deviceId);
    return json(200, {
      ok: true,
      adminCreated: adminExists(),
      serverVersion: config.server_version ?? null,
      publishableKey: state.publishableKey,
      thisDeviceRegistered: device !== undefined && device.releasedAt === null,
    });
  }

  async function createAdmin(body, { secret }) {
    onlyFields(body, ['action', 'username', 'displayName', 'password', 'level2Password', 'device']);
    const { username, password, level2Password } = body;
    const displayName = typeof body.displayName === 'string' ? body.displayName.trim() : '';
    if (typeof username !== 'string' || !USERNAME.test(username)) throw new Refusal('BAD_REQUEST', 'The username is not valid.');
    if (displayName === '' || chars(displayName) > 80 || LINE_BREAK.test(displayName)) {
      throw new Refusal('BAD_REQUEST', 'The name is not valid.');
    }
    if (!newPasswordOk(password) || !newPasswordOk(level2Password) || password === level2Password) {
      throw new Refusal('BAD_REQUEST', 'The passwords are not valid.');
    }
    if (adminExists()) throw new Refusal('SETUP_DONE', 'An Administrator exists on this server.');
    if (state.users.has(username)) throw new Refusal('BAD_REQUEST', 'This username is already in use.');
    const pc = verifiedPc(body.device, secret, 'FORBIDDEN');
    await finishSetup();
    const user = addUser({ username, displayName, role: 'admin', domainId: null, password, level2Password });
    keepDevice(pc, true);
    return json(200, { ok: true, userId: user.id });
  }

  async function registerAdminDevice(body, { secret }) {
    onlyFields(body, ['action', 'username', 'password', 'device']);
    const { username, password } = body;
    if (typeof username !== 'string' || !USERNAME.test(username)) throw new Refusal('BAD_REQUEST', 'The username is not valid.');
    if (typeof password !== 'string' || chars(password) < 1 || chars(password) > 72) {
      throw new Refusal('BAD_REQUEST', 'password must have 1 to 72 characters.');
    }
    if (!adminExists()) throw new Refusal('FORBIDDEN', 'No Administrator exists on this server yet.');
    const pc = verifiedPc(body.device, secret, 'FORBIDDEN');
    const user = state.users.get(username);
    if (!user || !sameText(user.password, password)) throw new Refusal('INVALID_CREDENTIALS');
    if (user.disabled) throw new Refusal('DISABLED', 'This account is disabled.');
    if (user.role !== 'admin') throw new Refusal('FORBIDDEN', 'Only an Administrator can register this PC during the set-up.');
    await finishSetup();
    keepDevice(pc, true);
    return json(200, { ok: true });
  }

  const ACTIONS = { status, createAdmin, registerAdminDevice };

  /** POST /functions/v1/setup-company: authorised by the setup secret, whose SHA-256 the configuration holds. */
  async function setupCompany(request) {
    if (!state.database) return refusal('NOT_FOUND');
    if (request.method !== 'POST') return json(405, { error: { code: 'BAD_REQUEST', message: 'Use POST.' } });
    const raw = await request.arrayBuffer();
    if (raw.byteLength > MAX_SETUP_BODY_BYTES) return json(413, { error: { code: 'BAD_REQUEST', message: 'too large' } });
    let body;
    try {
      body = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(raw));
    } catch {
      return refusal('BAD_REQUEST', 'The request is not valid JSON.');
    }
    if (typeof body !== 'object' || body === null || Array.isArray(body) || !Object.hasOwn(ACTIONS, body.action)) {
      return refusal('BAD_REQUEST', 'Unknown action.');
    }
    const header = request.headers.get(SETUP_SECRET_HEADER) ?? '';
    return serially(async () => {
      const config = await setupConfig();
      if (config.setup_finished_at !== undefined) {
        return json(409, { error: { code: 'SETUP_DONE', message: 'The set-up of this server is finished.' } });
      }
      const stored = config.setup_secret_sha256;
      const presented = SETUP_SECRET.test(header) ? sha256Hex(Buffer.from(header, 'utf8')) : null;
      if (presented === null || typeof stored !== 'string' || !sameText(presented, stored)) {
        return refusal('FORBIDDEN', 'This installation may not set up this server.');
      }
      return ACTIONS[body.action](body, { config, secret: fromBase64Url(header) });
    });
  }

  return { pgQuery, authSettings, setupCompany };
}
