// The sign-in flows against the company server: the server bundle on the
// platform stand-in, reached over HTTPS through this app's own server client.

import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import { messageFor } from '../bridge/errors';
import { initialAppState, type AppState } from '../app/state';
import { createStore } from '../app/store';
import { ShellTimers } from '../app/timers';
import {
  assuranceLevel,
  createSessionFlows,
  FORCED_SIGN_OUT_MESSAGE,
  LIVE_CHANNELS_TIMER,
  MISSING_CREDENTIALS_MESSAGE,
  RELEASED_MESSAGE,
  SESSION_LIMITS_TIMER,
  SIGNED_IN_AT_KEY,
} from './flows';
import { supabaseLiveChannels } from './live_channels';
import {
  closeTestClients,
  COMPANY_CLOSE_TIMEOUT_MS,
  COMPANY_START_TIMEOUT_MS,
  joinedTopics,
  jsonAnswer,
  neverAnswers,
  newSigningKey,
  repeatingRandom,
  startTestCompany,
  testConnection,
  testHost,
  type Person,
  type Role,
  type TestCompany,
  type TestConnection,
  type TestHost,
  type TestHostOptions,
} from './test_support';

const REGISTER = '/functions/v1/device-register';
const LOGIN = '/functions/v1/device-login';
const ACCEPT_NOTICE = '/rest/v1/rpc/accept_notice';
const SESSION_END = '/rest/v1/rpc/log_session_end';
const LOGOUT = '/auth/v1/logout';
const BROADCAST_WAIT = { timeout: 10_000, interval: 20 };

let company: TestCompany;

beforeAll(async () => {
  company = await startTestCompany();
}, COMPANY_START_TIMEOUT_MS);
afterAll(async () => {
  await company?.close();
}, COMPANY_CLOSE_TIMEOUT_MS);
afterEach(async () => {
  vi.useRealTimers();
  await closeTestClients();
});

interface FlowOptions {
  now?: () => number;
  random?: (length: number) => Uint8Array;
}

interface Setup extends TestConnection {
  host: TestHost;
  store: ReturnType<typeof createStore<AppState>>;
  timers: ShellTimers;
  flows: ReturnType<typeof createSessionFlows>;
  dropConnection: ReturnType<typeof vi.fn>;
}

function makeFlows(host: TestHost, test: TestConnection, options: FlowOptions = {}): Setup {
  const store = createStore<AppState>(initialAppState());
  const timers = new ShellTimers();
  const dropConnection = vi.fn(() => {
    timers.clear();
    test.connection.drop();
  });
  const flows = createSessionFlows({
    store,
    host,
    server: test.connection,
    timers,
    live: supabaseLiveChannels(test.connection),
    dropConnection,
    ...options,
  });
  return { connection: test.connection, network: test.network, host, store, timers, flows, dropConnection };
}

/** A PC registered with the company's connection code, on the sign-in screen. */
async function registered(hostOptions: TestHostOptions = {}): Promise<Setup> {
  const host = testHost(hostOptions);
  const setup = makeFlows(host, testConnection(host));
  await setup.flows.registerPc(await company.connectionCode());
  setup.store.set({ phase: 'signin' });
  return setup;
}

/** Someone who accepted the notice at an earlier sign-in, signed in on a registered PC and in the app. */
async function signedInApp(): Promise<Setup & { person: Person }> {
  const setup = await registered();
  const person = await company.person({ accepted: { notice: true, eula: true } });
  await setup.flows.signIn(person.username, person.password);
  expect(setup.store.get().phase).toBe('app');
  return { ...setup, person };
}

/** The same PC after a restart: a new server client over the same session store. */
async function restarted(setup: Setup): Promise<Setup> {
  // The old client goes away with the old window.
  await setup.connection.supabase().removeAllChannels();
  setup.connection.drop();
  const next = testConnection(setup.host);
  next.connection.use(company.connection);
  return makeFlows(setup.host, next);
}

/** The sessions the server bound to PCs for a person. */
function deviceSessions(userId: string) {
  return company.query<{ device_id: string; end_reason: string | null }>(
    'select device_id, end_reason from private.device_sessions where user_id = $1',
    [userId],
  );
}

describe('registering this PC', () => {
  it('proves the code and signs the record; the server registers the PC and the connection is saved after', async () => {
    const host = testHost();
    const { flows, connection, network } = makeFlows(host, testConnection(host));
    const saved = await flows.registerPc(`  ${await company.connectionCode()}\n`);
    expect(saved).toEqual(company.connection);
    expect(host.saved).toEqual([saved]);
    expect(connection.current()).toEqual(saved);
    const rows = await company.query(
      'select public_key, name, app_version, os_version, released_at from public.devices where id = $1',
      [host.deviceId],
    );
    expect(rows).toEqual([
      { public_key: host.publicKey, name: 'QA-PC-07', app_version: '1.1.0', os_version: 'macOS', released_at: null },
    ]);
    const [record] = network.bodiesTo(REGISTER);
    expect(Object.keys(record!).sort()).toEqual(
      ['appVersion', 'deviceId', 'deviceName', 'devicePublicKey', 'nonce', 'osVersion', 'proof', 'signature', 'ts'].sort(),
    );
    expect(host.signed).toEqual([
      `CRV-DEVREG-1\n${host.deviceId}\n${host.publicKey}\n${record!.ts}\n${record!.nonce}\n${record!.proof}`,
    ]);
  });

  interface RegistrationCase {
    name: string;
    code: string;
    prepare: () => Promise<{ host?: TestHostOptions; flows?: FlowOptions; connectionCode?: string }>;
  }
  const refusals: RegistrationCase[] = [
    {
      name: 'a code from before the Administrator made a new one',
      code: 'CONNECTION_CODE_INVALID',
      prepare: async () => {
        const connectionCode = await company.connectionCode();
        await company.rotateConnectionCode();
        return { connectionCode };
      },
    },
    { name: 'a signature by another key', code: 'BAD_SIGNATURE', prepare: async () => ({ host: { signingKey: newSigningKey() } }) },
    { name: 'a clock ten minutes slow', code: 'CLOCK_SKEW', prepare: async () => ({ flows: { now: () => Date.now() - 600_000 } }) },
    {
      name: 'a nonce another PC used',
      code: 'REPLAY',
      prepare: async () => {
        const random = repeatingRandom();
        const other = testHost();
        await makeFlows(other, testConnection(other), { random }).flows.registerPc(await company.connectionCode());
        return { flows: { random } };
      },
    },
    {
      name: 'a PC name with a control character',
      code: 'BAD_REQUEST',
      prepare: async () => ({ host: { app: { deviceName: 'QA\u0007PC' } } }),
    },
  ];
  it.each(refusals)('refuses $name with $code, saves nothing and forgets the connection', async ({ code, prepare }) => {
    const given = await prepare();
    const host = testHost(given.host);
    const { flows, connection, dropConnection } = makeFlows(host, testConnection(host), given.flows);
    await expect(flows.registerPc(given.connectionCode ?? (await company.connectionCode()))).rejects.toMatchObject({
      code,
      message: messageFor(code),
    });
    expect(host.saved).toEqual([]);
    expect(dropConnection).toHaveBeenCalled();
    expect(connection.current()).toBeNull();
    expect(await company.query('select id from public.devices where id = $1', [host.deviceId])).toEqual([]);
  });

  it('refuses an answer that names another PC', async () => {
    const host = testHost();
    const { flows, network } = makeFlows(host, testConnection(host));
    network.answerNext('POST', REGISTER, () => jsonAnswer({ ok: true, deviceId: 'f'.repeat(32) }));
    await expect(flows.registerPc(await company.connectionCode())).rejects.toMatchObject({ code: 'BAD_RESPONSE' });
    expect(host.saved).toEqual([]);
  });
});

describe('signing in', () => {
  it('signs the username in lower case, sends it as typed, and goes on through the notice into the app', async () => {
    const { store, flows, host, timers, connection, network } = await registered();
    const person = await company.person({ username: 'asha.rao', displayName: 'Asha Rao' });
    await company.query('update private.tenant_settings set idle_timeout_min = 30');
    try {
      await flows.signIn('Asha.Rao', person.password);
      const [request] = network.bodiesTo(LOGIN);
      expect(request!.username).toBe('Asha.Rao');
      expect(host.signed.at(-1)).toBe(`CRV-LOGIN-1\nasha.rao\n${host.deviceId}\n${request!.ts}\n${request!.nonce}`);
      expect(store.get()).toMatchObject({
        phase: 'notice',
        needsNotice: true,
        needsEula: true,
        profile: { id: person.id, username: 'asha.rao', displayName: 'Asha Rao', role: 'user', domainId: 'QQV' },
      });
      expect(host.sessions.get(SIGNED_IN_AT_KEY)).toMatch(/^[0-9]+$/);
      expect(await connection.accessToken()).toMatch(/\./);
      expect(await deviceSessions(person.id)).toEqual([{ device_id: host.deviceId, end_reason: null }]);
      expect(await company.query('select event, device_id from public.login_events where user_id = $1', [person.id])).toEqual([
        { event: 'success', device_id: host.deviceId },
      ]);

      await flows.acceptNotice();
      expect(network.bodiesTo(ACCEPT_NOTICE)).toEqual([{ p_kind: 'notice' }, { p_kind: 'eula' }]);
      expect(store.get()).toMatchObject({ phase: 'app', route: 'home', sessionSettings: { idleTimeoutMin: 30 } });
      expect(timers.isRunning(SESSION_LIMITS_TIMER) && timers.isRunning(LIVE_CHANNELS_TIMER)).toBe(true);
      expect(await joinedTopics(connection.supabase(), 2)).toEqual([`device:${host.deviceId}`, `user:${person.id}`]);
    } finally {
      await company.query('update private.tenant_settings set idle_timeout_min = 15');
    }
  });

  it.each([
    { name: 'the licence terms only', accepted: { notice: true, eula: false }, kinds: ['eula'] },
    { name: 'nothing', accepted: { notice: true, eula: true }, kinds: [] },
  ])('asks to accept $name when the rest was accepted before', async ({ accepted, kinds }) => {
    const { flows, store, network } = await registered();
    const person = await company.person({ accepted });
    await flows.signIn(person.username, person.password);
    expect(store.get()).toMatchObject({
      phase: kinds.length > 0 ? 'notice' : 'app',
      needsNotice: !accepted.notice,
      needsEula: !accepted.eula,
    });
    await flows.acceptNotice();
    expect(network.bodiesTo(ACCEPT_NOTICE).map((body) => body.p_kind)).toEqual(kinds);
    expect(store.get().phase).toBe('app');
    const [row] = await company.query(
      'select notice_accepted_at is not null as notice, eula_accepted_at is not null as eula from public.profiles where id = $1',
      [person.id],
    );
    expect(row).toEqual({ notice: true, eula: true });
  });

  it.each([
    ['an empty username', '   ', 'pw'],
    ['an empty password', 'asha', ''],
  ])('refuses %s without asking the server', async (_name, username, password) => {
    const { flows, network } = await registered();
    const sent = network.sent.length;
    await expect(flows.signIn(username, password)).rejects.toMatchObject({ message: MISSING_CREDENTIALS_MESSAGE });
    expect(network.sent).toHaveLength(sent);
  });

  interface SignInCase {
    name: string;
    code: string;
    role?: Role;
    password?: string;
    prepare?: (person: Person) => Promise<FlowOptions | void>;
  }
  const refusals: SignInCase[] = [
    { name: 'a wrong password', code: 'INVALID_CREDENTIALS', password: 'Not the password 1' },
    {
      name: 'a locked account',
      code: 'LOCKED',
      prepare: async (person) => {
        await company.query('update public.profiles set locked_at = now(), failed_logins = 5 where id = $1', [person.id]);
      },
    },
    {
      name: 'a disabled account',
      code: 'DISABLED',
      prepare: async (person) => {
        await company.query('update public.profiles set disabled = true where id = $1', [person.id]);
      },
    },
    {
      name: 'an Administrator on a PC not approved for them',
      code: 'ADMIN_PC_NOT_APPROVED',
      role: 'admin',
      prepare: async () => {
        await company.query('update private.tenant_settings set admin_approved_pcs_only = true');
      },
    },
    { name: 'a clock ten minutes fast', code: 'CLOCK_SKEW', prepare: async () => ({ now: () => Date.now() + 600_000 }) },
    {
      name: 'a nonce used before',
      code: 'REPLAY',
      prepare: async () => {
        const random = repeatingRandom();
        const other = await registered();
        const someone = await company.person();
        await makeFlows(other.host, other, { random }).flows.signIn(someone.username, someone.password);
        return { random };
      },
    },
  ];
  it.each(refusals)('stays on the sign-in screen with the message of $code for $name', async (given) => {
    const setup = await registered();
    const person = await company.person({ role: given.role ?? 'user' });
    try {
      const options = (await given.prepare?.(person)) ?? {};
      const { flows, store, host } = makeFlows(setup.host, setup, options);
      store.set({ phase: 'signin' });
      await expect(flows.signIn(person.username, given.password ?? person.password)).rejects.toMatchObject({
        code: given.code,
        message: messageFor(given.code),
      });
      expect(store.get()).toMatchObject({ phase: 'signin', profile: null });
      expect(host.sessions.size).toBe(0);
      expect(await deviceSessions(person.id)).toEqual([]);
    } finally {
      await company.query('update private.tenant_settings set admin_approved_pcs_only = false');
    }
  });

  it('sends a PC the Administrator removed back to the first start with the message', async () => {
    const { flows, store, host, connection, dropConnection } = await registered();
    const person = await company.person();
    await company.releasePc(host.deviceId, 'remove');
    await flows.signIn(person.username, person.password);
    expect(store.get()).toMatchObject({
      phase: 'first_start',
      firstStartTab: 'signin',
      firstStartMessage: messageFor('DEVICE_NOT_REGISTERED'),
    });
    expect(dropConnection).toHaveBeenCalled();
    expect(connection.current()).toBeNull();
  });

  it('shows the sign-in screen with the released message when this PC was released', async () => {
    const { flows, store, host } = await registered();
    const person = await company.person();
    await company.releasePc(host.deviceId);
    await flows.signIn(person.username, person.password);
    expect(store.get()).toMatchObject({ phase: 'signin', signInMessage: RELEASED_MESSAGE, profile: null });
    expect(host.sessions.size).toBe(0);
  });

  const good = {
    ok: true,
    session: { access_token: 'a.b.c', refresh_token: 'r', expires_at: 2_000_000_000, expires_in: 3600, token_type: 'bearer' },
    profile: { id: 'u1', username: 'asha', displayName: 'Asha', role: 'user', domainId: 'QQV' },
    needsNotice: false,
    needsEula: false,
    mfa: { enrolled: false, required: false },
  };
  it.each([
    ['no ok', { ...good, ok: undefined }],
    ['an empty access token', { ...good, session: { ...good.session, access_token: '' } }],
    ['a fractional expiry', { ...good, session: { ...good.session, expires_at: 1.5 } }],
    ['an unknown role', { ...good, profile: { ...good.profile, role: 'owner' } }],
    ['a lower-case domain', { ...good, profile: { ...good.profile, domainId: 'qqv' } }],
    ['a missing two-step record', { ...good, mfa: undefined }],
    ['a notice flag as text', { ...good, needsNotice: 'false' }],
    ['a display name of 101 characters', { ...good, profile: { ...good.profile, displayName: 'x'.repeat(101) } }],
    ['a body that is not JSON', '<!doctype html><p>Welcome</p>'],
  ])('refuses an answer with %s', async (_name, answer) => {
    const { flows, network, store, host } = await registered();
    network.answerNext('POST', LOGIN, () =>
      typeof answer === 'string' ? new Response(answer, { status: 200 }) : jsonAnswer(answer),
    );
    await expect(flows.signIn('asha', 'Quality2024')).rejects.toMatchObject({ code: 'BAD_RESPONSE' });
    expect(store.get().profile).toBeNull();
    expect(host.sessions.size).toBe(0);
  });

  it.each([
    ['a code in lower case', 400, 'INTERNAL'],
    ['a code in lower case with too many requests', 429, 'RATE_LIMITED'],
  ])('reads a refusal with %s by its status', async (_name, status, code) => {
    const { flows, network, store } = await registered();
    network.answerNext('POST', LOGIN, () => jsonAnswer({ error: { code: 'invalid_credentials', message: 'x' } }, status));
    await expect(flows.signIn('asha', 'Quality2024')).rejects.toMatchObject({ code, message: messageFor(code) });
    expect(store.get().phase).toBe('signin');
  });

  it('counts a session the auth service will not take as a failed sign-in', async () => {
    const { flows, store, host, network } = await registered();
    const person = await company.person();
    network.answerNext('GET', '/auth/v1/user', () =>
      jsonAnswer({ code: 401, error_code: 'bad_jwt', msg: 'invalid JWT: unable to parse or verify signature' }, 401),
    );
    await expect(flows.signIn(person.username, person.password)).rejects.toMatchObject({ code: 'BAD_RESPONSE' });
    expect(store.get().phase).toBe('signin');
    expect(host.sessions.size).toBe(0);
  });
});

describe('two-step code', () => {
  /** An Administrator with a two-step factor, signed in with the password and asked for the code. */
  async function atTwoStep() {
    const person = await company.person({ role: 'admin', accepted: { notice: true, eula: true } });
    const secret = await company.enrolTwoStep(person);
    const setup = await registered();
    await setup.flows.signIn(person.username, person.password);
    expect(setup.store.get().phase).toBe('mfa');
    return { ...setup, person, secret };
  }

  it.each(['12345', '12345a', '1234567', '١٢٣٤٥٦', ' 123456'])('refuses %j without a request', async (code) => {
    const { flows, network } = await atTwoStep();
    const sent = network.sent.length;
    await expect(flows.verifyMfa(code)).rejects.toMatchObject({ code: 'MFA_FAILED' });
    expect(network.sent).toHaveLength(sent);
  });

  it('refuses a wrong code and accepts the current one', async () => {
    const { flows, store, connection, secret } = await atTwoStep();
    const stale = company.totpCode(secret, Math.floor(Date.now() / 1000) - 600);
    await expect(flows.verifyMfa(stale)).rejects.toMatchObject({ code: 'MFA_FAILED' });
    expect(store.get().phase).toBe('mfa');
    expect(assuranceLevel((await connection.accessToken())!)).toBe('aal1');

    await flows.verifyMfa(company.totpCode(secret));
    expect(store.get()).toMatchObject({ phase: 'app', profile: { role: 'admin' } });
    expect(assuranceLevel((await connection.accessToken())!)).toBe('aal2');
  });

  it('joins the live channels with the raised session, so a release reaches the app', async () => {
    const { flows, store, connection, host, secret } = await atTwoStep();
    await flows.verifyMfa(company.totpCode(secret));
    expect(await joinedTopics(connection.supabase(), 2)).toContain(`device:${host.deviceId}`);
    await company.releasePc(host.deviceId);
    await vi.waitFor(
      () => expect(store.get()).toMatchObject({ phase: 'signin', signInMessage: RELEASED_MESSAGE }),
      BROADCAST_WAIT,
    );
  });

  describe('after a restart', () => {
    it('restores nothing for a session still waiting for its code', async () => {
      const setup = await atTwoStep();
      expect(await (await restarted(setup)).flows.restoreSession()).toBeNull();
    });

    it('restores the session once the code was given', async () => {
      const setup = await atTwoStep();
      await setup.flows.verifyMfa(company.totpCode(setup.secret));
      expect(await (await restarted(setup)).flows.restoreSession()).toMatchObject({
        profile: { id: setup.person.id, role: 'admin' },
        mfaRequired: false,
      });
    });
  });
});

describe('restoring a session', () => {
  it('yields the sign-in record of the stored session', async () => {
    const setup = await signedInApp();
    const next = await restarted(setup);
    expect(await next.flows.restoreSession()).toMatchObject({
      profile: { id: setup.person.id, username: setup.person.username },
      needsNotice: false,
      mfaRequired: false,
    });
  });

  it('keeps the stored session when the server cannot be reached', async () => {
    const setup = await signedInApp();
    const next = await restarted(setup);
    next.network.down = true;
    expect(await next.flows.restoreSession()).toBeNull();
    expect(setup.host.sessions.size).toBeGreaterThan(1);
  });

  it.each([
    {
      name: 'this PC was released',
      message: RELEASED_MESSAGE,
      change: (setup: Setup & { person: Person }) => company.releasePc(setup.host.deviceId),
    },
    {
      name: 'the account was disabled',
      message: null,
      change: (setup: Setup & { person: Person }) =>
        company.query('update public.profiles set disabled = true where id = $1', [setup.person.id]),
    },
    {
      name: 'the server ended the session',
      message: null,
      change: (setup: Setup & { person: Person }) =>
        company.query("select private.end_sessions($1, null, 'password_reset')", [setup.person.id]),
    },
  ])('forgets the stored session when $name', async ({ message, change }) => {
    const setup = await signedInApp();
    const next = await restarted(setup);
    await change(setup);
    expect(await next.flows.restoreSession()).toBeNull();
    expect(setup.host.sessions.size).toBe(0);
    expect(next.store.get().signInMessage).toBe(message);
  });
});

describe('signing out', () => {
  it('runs once for concurrent calls, records the event and clears the stored session', async () => {
    const { flows, store, host, timers, network, connection, person } = await signedInApp();
    const client = connection.supabase();
    await joinedTopics(client, 2);
    const first = flows.signOut(null, 'logout');
    const second = flows.signOut('ignored', 'timeout');
    expect(store.get().phase).toBe('signing_out');
    await Promise.all([first, second]);
    expect(network.bodiesTo(SESSION_END)).toEqual([{ p_event: 'logout' }]);
    expect(network.sent.filter((request) => request.path === LOGOUT)).toHaveLength(1);
    expect(store.get()).toMatchObject({ phase: 'signin', signInMessage: null, profile: null });
    expect(host.sessions.size).toBe(0);
    expect(timers.isRunning(SESSION_LIMITS_TIMER) || timers.isRunning(LIVE_CHANNELS_TIMER)).toBe(false);
    await vi.waitFor(() => expect(client.getChannels()).toEqual([]), BROADCAST_WAIT);
    expect(await deviceSessions(person.id)).toEqual([{ device_id: host.deviceId, end_reason: 'logout' }]);
    expect(
      await company.query("select device_id from public.login_events where user_id = $1 and event = 'logout'", [person.id]),
    ).toEqual([{ device_id: host.deviceId }]);
  });

  it('reaches the sign-in screen when recording the end never answers', async () => {
    const { flows, store, network } = await signedInApp();
    network.answerNext('POST', SESSION_END, neverAnswers);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const done = flows.signOut(null, 'logout');
    await vi.advanceTimersByTimeAsync(2_900);
    expect(store.get().phase).toBe('signing_out');
    await vi.advanceTimersByTimeAsync(200);
    vi.useRealTimers();
    await done;
    expect(store.get().phase).toBe('signin');
  });

  it('reaches the sign-in screen with the server unreachable', async () => {
    const { flows, store, host, network } = await signedInApp();
    network.down = true;
    await flows.signOut('bye', 'timeout');
    expect(store.get()).toMatchObject({ phase: 'signin', signInMessage: 'bye' });
    expect(host.sessions.size).toBe(0);
  });
});

describe('forced sign-out', () => {
  it('signs out once for two admin broadcasts, recording no event', async () => {
    const { store, host, network, connection, person } = await signedInApp();
    await joinedTopics(connection.supabase(), 2);
    // Both channels at once, as the server broadcasts an Administrator's sign-out.
    await company.query(
      `select realtime.send(jsonb_build_object('reason', 'admin'), 'force_logout', 'user:' || $1::text, true),
              realtime.send(jsonb_build_object('reason', 'admin'), 'force_logout', 'device:' || $2::text, true)`,
      [person.id, host.deviceId],
    );
    await vi.waitFor(() => expect(store.get().phase).toBe('signin'), BROADCAST_WAIT);
    expect(store.get().signInMessage).toBe(FORCED_SIGN_OUT_MESSAGE);
    expect(network.sent.filter((request) => request.path === LOGOUT)).toHaveLength(1);
    expect(network.bodiesTo(SESSION_END)).toEqual([]);
    expect(host.sessions.size).toBe(0);
  });

  it('shows the released message when an Administrator releases this PC', async () => {
    const { store, host, connection, person } = await signedInApp();
    await joinedTopics(connection.supabase(), 2);
    await company.releasePc(host.deviceId);
    await vi.waitFor(
      () => expect(store.get()).toMatchObject({ phase: 'signin', signInMessage: RELEASED_MESSAGE }),
      BROADCAST_WAIT,
    );
    expect(host.sessions.size).toBe(0);
    expect(await deviceSessions(person.id)).toEqual([{ device_id: host.deviceId, end_reason: 'released' }]);
  });
});
