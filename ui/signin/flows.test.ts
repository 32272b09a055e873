import { afterEach, describe, expect, it, vi } from 'vitest';

import { messageFor } from '../bridge/errors';
import { initialAppState, type AppState } from '../app/state';
import { createStore } from '../app/store';
import { ShellTimers } from '../app/timers';
import {
  createSessionFlows,
  FORCED_SIGN_OUT_MESSAGE,
  LIVE_CHANNELS_TIMER,
  MISSING_CREDENTIALS_MESSAGE,
  RELEASED_MESSAGE,
  SESSION_LIMITS_TIMER,
  SIGNED_IN_AT_KEY,
  type LiveChannels,
} from './flows';
import { bodiesTo, BACKEND, testHost, testServer, type TestHost, type TestServer } from './test_support';

afterEach(() => vi.useRealTimers());

const LOGIN = '/functions/v1/device-login';

function fakeLive() {
  const handlers = new Map<string, (payload: unknown) => void>();
  const live: LiveChannels = {
    onBroadcast(topic, event, handler) {
      handlers.set(`${topic}#${event}`, handler);
      return () => handlers.delete(`${topic}#${event}`);
    },
  };
  return { live, handlers };
}

interface Setup {
  host: TestHost;
  server: TestServer;
  store: ReturnType<typeof createStore<AppState>>;
  timers: ShellTimers;
  flows: ReturnType<typeof createSessionFlows>;
  dropConnection: ReturnType<typeof vi.fn>;
  handlers: Map<string, (payload: unknown) => void>;
}

function makeFlows(host: TestHost, server: TestServer): Setup {
  const store = createStore<AppState>(initialAppState());
  const timers = new ShellTimers();
  const { live, handlers } = fakeLive();
  const dropConnection = vi.fn(() => {
    timers.clear();
    server.connection.drop();
  });
  const flows = createSessionFlows({ store, host, server: server.connection, timers, live, dropConnection });
  return { host, server, store, timers, flows, dropConnection, handlers };
}

/** A PC registered with the double and signed in to nothing yet. */
async function registered(): Promise<Setup> {
  const host = testHost();
  const server = testServer(host);
  const setup = makeFlows(host, server);
  await setup.flows.registerPc(server.double.connectionCode(BACKEND));
  setup.store.set({ phase: 'signin' });
  return setup;
}

describe('registering this PC', () => {
  it('proves the code and signs the record; the server accepts it and the connection is saved after', async () => {
    const host = testHost();
    const server = testServer(host);
    const { flows } = makeFlows(host, server);
    const connection = await flows.registerPc(`  ${server.double.connectionCode(BACKEND)}\n`);
    expect(connection).toEqual({ backendUrl: BACKEND, publishableKey: server.double.state.publishableKey });
    expect(host.saved).toEqual([connection]);
    expect(server.double.state.devices.get(host.deviceId)).toMatchObject({ deviceName: 'QA-PC-07', releasedAt: null });
    const [record] = bodiesTo(server.double, '/functions/v1/device-register');
    expect(Object.keys(record!).sort()).toEqual(
      ['appVersion', 'deviceId', 'deviceName', 'devicePublicKey', 'nonce', 'osVersion', 'proof', 'signature', 'ts'].sort(),
    );
    expect(host.signed).toEqual([
      `CRV-DEVREG-1\n${host.deviceId}\n${host.publicKey}\n${record!.ts}\n${record!.nonce}\n${record!.proof}`,
    ]);
  });

  it('does not save the connection and forgets it when the code is refused', async () => {
    const host = testHost();
    const server = testServer(host);
    const { flows, dropConnection } = makeFlows(host, server);
    const code = server.double.connectionCode(BACKEND);
    server.double.state.secret = new Uint8Array(32).fill(7);
    await expect(flows.registerPc(code)).rejects.toMatchObject({ code: 'CONNECTION_CODE_INVALID' });
    expect(host.saved).toEqual([]);
    expect(dropConnection).toHaveBeenCalled();
    expect(server.connection.current()).toBeNull();
  });

  it('refuses an answer that names another PC', async () => {
    const host = testHost();
    const server = testServer(host);
    server.double.state.overrides.set(
      'POST /functions/v1/device-register',
      () => new Response(JSON.stringify({ ok: true, deviceId: 'f'.repeat(32) }), { status: 200 }),
    );
    const { flows } = makeFlows(host, server);
    await expect(flows.registerPc(server.double.connectionCode(BACKEND))).rejects.toMatchObject({ code: 'BAD_RESPONSE' });
    expect(host.saved).toEqual([]);
  });
});

describe('signing in', () => {
  it('signs the username in lower case, sends it as typed, and goes on through the notice into the app', async () => {
    const setup = await registered();
    const { server, store, flows, host, timers } = setup;
    const user = server.double.addUser({ username: 'asha', password: 'Quality2024', domainId: 'QQV', needsEula: true });
    server.double.state.tenantSettings.idle_timeout_min = 30;

    await flows.signIn('Asha', 'Quality2024');
    const [request] = bodiesTo(server.double, LOGIN);
    expect(request!.username).toBe('Asha');
    expect(host.signed.at(-1)).toBe(`CRV-LOGIN-1\nasha\n${host.deviceId}\n${request!.ts}\n${request!.nonce}`);
    expect(store.get()).toMatchObject({ phase: 'notice', needsNotice: true, needsEula: true, profile: { id: user.id } });
    expect(host.sessions.get(SIGNED_IN_AT_KEY)).toMatch(/^[0-9]+$/);
    expect(await server.connection.accessToken()).toMatch(/\./);

    await flows.acceptNotice();
    expect(server.double.state.rpcCalls.map((c) => [c.name, c.args])).toEqual([
      ['accept_notice', { p_kind: 'notice' }],
      ['accept_notice', { p_kind: 'eula' }],
    ]);
    expect(store.get()).toMatchObject({ phase: 'app', route: 'home', sessionSettings: { idleTimeoutMin: 30 } });
    expect(timers.isRunning(SESSION_LIMITS_TIMER) && timers.isRunning(LIVE_CHANNELS_TIMER)).toBe(true);
    expect([...setup.handlers.keys()].sort()).toEqual([`device:${host.deviceId}#force_logout`, `user:${user.id}#force_logout`]);
  });

  it.each([
    ['an empty username', '   ', 'pw'],
    ['an empty password', 'asha', ''],
  ])('refuses %s without asking the server', async (_name, username, password) => {
    const { flows, server } = await registered();
    await expect(flows.signIn(username, password)).rejects.toMatchObject({ message: MISSING_CREDENTIALS_MESSAGE });
    expect(bodiesTo(server.double, LOGIN)).toHaveLength(0);
  });

  it('stays on the sign-in screen with the message of a wrong password', async () => {
    const { flows, server, store } = await registered();
    server.double.addUser({ username: 'asha', password: 'right-one-1' });
    await expect(flows.signIn('asha', 'wrong')).rejects.toMatchObject({ code: 'INVALID_CREDENTIALS' });
    expect(store.get().phase).toBe('signin');
  });

  it('sends an unregistered PC back to the first start with the message', async () => {
    const { flows, server, store, dropConnection } = await registered();
    server.double.state.devices.clear();
    server.double.addUser({ username: 'asha', password: 'Quality2024' });
    await flows.signIn('asha', 'Quality2024');
    expect(store.get()).toMatchObject({
      phase: 'first_start',
      firstStartTab: 'signin',
      firstStartMessage: messageFor('DEVICE_NOT_REGISTERED'),
    });
    expect(dropConnection).toHaveBeenCalled();
  });

  it('shows the sign-in screen with the released message when this PC was released', async () => {
    const { flows, server, store, host } = await registered();
    server.double.addUser({ username: 'asha', password: 'Quality2024' });
    server.double.releaseDevice(host.deviceId);
    await flows.signIn('asha', 'Quality2024');
    expect(store.get()).toMatchObject({ phase: 'signin', signInMessage: RELEASED_MESSAGE });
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
  ])('refuses an answer with %s', async (_name, answer) => {
    const { flows, server, store } = await registered();
    server.double.state.overrides.set(`POST ${LOGIN}`, () => new Response(JSON.stringify(answer), { status: 200 }));
    await expect(flows.signIn('asha', 'pw')).rejects.toMatchObject({ code: 'BAD_RESPONSE' });
    expect(store.get().profile).toBeNull();
  });

  it('counts a session the auth service will not take as a failed sign-in', async () => {
    const { flows, server, store, host } = await registered();
    server.double.addUser({ username: 'asha', password: 'Quality2024' });
    server.double.state.overrides.set('GET /auth/v1/user', () => new Response('{"msg":"bad jwt"}', { status: 401 }));
    await expect(flows.signIn('asha', 'Quality2024')).rejects.toMatchObject({ code: 'BAD_RESPONSE' });
    expect(store.get().phase).toBe('signin');
    expect(host.sessions.size).toBe(0);
  });
});

describe('two-step code', () => {
  async function atTwoStep() {
    const setup = await registered();
    setup.server.double.addUser({ username: 'admin', role: 'admin', password: 'Admin2024pass', totp: true, needsNotice: false });
    await setup.flows.signIn('admin', 'Admin2024pass');
    expect(setup.store.get().phase).toBe('mfa');
    return setup;
  }

  it.each(['12345', '12345a', '1234567', '١٢٣٤٥٦', ' 123456'])(
    'refuses %j locally without a request',
    async (code) => {
      const { flows, server } = await atTwoStep();
      const before = server.double.state.calls.length;
      await expect(flows.verifyMfa(code)).rejects.toMatchObject({ code: 'MFA_FAILED' });
      expect(server.double.state.calls.length).toBe(before);
    },
  );

  it('refuses a wrong code and accepts the current one', async () => {
    const { flows, server, store } = await atTwoStep();
    const current = server.double.totpCodeOf('admin')!;
    const wrong = String((Number(current) + 1) % 1_000_000).padStart(6, '0');
    await expect(flows.verifyMfa(wrong)).rejects.toMatchObject({ code: 'MFA_FAILED' });
    expect(store.get().phase).toBe('mfa');
    await flows.verifyMfa(current);
    expect(store.get()).toMatchObject({ phase: 'app', profile: { username: 'admin', role: 'admin' } });
  });
});

describe('restoring a session', () => {
  async function signedInApp() {
    const setup = await registered();
    setup.server.double.addUser({ username: 'asha', password: 'Quality2024', needsNotice: false });
    await setup.flows.signIn('asha', 'Quality2024');
    expect(setup.store.get().phase).toBe('app');
    return setup;
  }

  /** The same PC after a restart: a new server client over the same session store and server. */
  function restarted(setup: Setup): Setup {
    const server = testServer(setup.host, setup.server.double);
    server.connection.use({ backendUrl: BACKEND, publishableKey: setup.server.double.state.publishableKey });
    // The old client goes away with the old window.
    setup.server.connection.drop();
    return makeFlows(setup.host, server);
  }

  it('yields the sign-in record of the stored session', async () => {
    const setup = await signedInApp();
    const next = restarted(setup);
    expect(await next.flows.restoreSession()).toMatchObject({ profile: { username: 'asha' }, mfaRequired: false });
  });

  it('yields nothing for a session still waiting for its two-step code', async () => {
    const setup = await registered();
    setup.server.double.addUser({ username: 'admin', role: 'admin', password: 'Admin2024pass', totp: true });
    await setup.flows.signIn('admin', 'Admin2024pass');
    expect(await restarted(setup).flows.restoreSession()).toBeNull();
  });

  it('keeps the stored session when the server cannot be reached', async () => {
    const setup = await signedInApp();
    const next = restarted(setup);
    next.server.down = true;
    expect(await next.flows.restoreSession()).toBeNull();
    expect(setup.host.sessions.size).toBeGreaterThan(1);
  });

  it('forgets the session of a released PC and says why', async () => {
    const setup = await signedInApp();
    const next = restarted(setup);
    setup.server.double.state.devices.get(setup.host.deviceId)!.releasedAt = 1;
    expect(await next.flows.restoreSession()).toBeNull();
    expect(setup.host.sessions.size).toBe(0);
    expect(next.store.get().signInMessage).toBe(RELEASED_MESSAGE);
  });

  describe('signing out', () => {
    it('runs once for concurrent calls, records the event and clears the stored session', async () => {
      const { flows, server, store, host, timers } = await signedInApp();
      const first = flows.signOut(null, 'logout');
      const second = flows.signOut('ignored', 'timeout');
      expect(store.get().phase).toBe('signing_out');
      await Promise.all([first, second]);
      expect(server.double.state.rpcCalls.filter((c) => c.name === 'log_session_end').map((c) => c.args)).toEqual([
        { p_event: 'logout' },
      ]);
      expect(store.get()).toMatchObject({ phase: 'signin', signInMessage: null, profile: null });
      expect(host.sessions.size).toBe(0);
      expect(timers.isRunning(SESSION_LIMITS_TIMER) || timers.isRunning(LIVE_CHANNELS_TIMER)).toBe(false);
      expect(server.double.state.calls.some((c) => c.path === '/auth/v1/logout')).toBe(true);
    });

    it('reaches the sign-in screen when recording the end never answers', async () => {
      const { flows, server, store } = await signedInApp();
      server.double.state.overrides.set('POST /rest/v1/rpc/log_session_end', () => new Promise<Response>(() => undefined));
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
      const { flows, server, store, host } = await signedInApp();
      server.down = true;
      await flows.signOut('bye', 'timeout');
      expect(store.get()).toMatchObject({ phase: 'signin', signInMessage: 'bye' });
      expect(host.sessions.size).toBe(0);
    });
  });

  describe('forced sign-out', () => {
    it('signs out once for two admin broadcasts, recording no event', async () => {
      const { flows, server, store, handlers, host } = await signedInApp();
      const user = [...server.double.state.users.values()][0]!;
      handlers.get(`user:${user.id}#force_logout`)!({ reason: 'admin' });
      handlers.get(`device:${host.deviceId}#force_logout`)?.({ reason: 'admin' });
      await flows.signOut();
      expect(store.get()).toMatchObject({ phase: 'signin', signInMessage: FORCED_SIGN_OUT_MESSAGE });
      expect(server.double.state.calls.filter((c) => c.path === '/auth/v1/logout')).toHaveLength(1);
      expect(server.double.state.rpcCalls.filter((c) => c.name === 'log_session_end')).toHaveLength(0);
    });

    it('shows the released message for a release of this PC', async () => {
      const { flows, store, handlers, host } = await signedInApp();
      handlers.get(`device:${host.deviceId}#force_logout`)!({ reason: 'released' });
      await flows.signOut();
      expect(store.get()).toMatchObject({ phase: 'signin', signInMessage: RELEASED_MESSAGE });
    });
  });
});
