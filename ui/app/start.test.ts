import { afterEach, describe, expect, it, vi } from 'vitest';

import type { Connection } from '../bridge/commands';
import { AppError } from '../bridge/errors';
import { DEFAULT_BRANDING, type BrandingAnswer } from '../server/branding';
import type { SignInOutcome } from './session_flows';
import { connect, refreshBranding, runStart, type ConnectDeps, type StartDeps } from './start';
import { initialAppState, type AppState } from './state';
import { createStore } from './store';
import { ShellTimers } from './timers';

afterEach(() => vi.useRealTimers());

const CONNECTION: Connection = { backendUrl: 'https://abc.example.co', publishableKey: 'pk' };
const CODE_MESSAGE = 'This PC connection code is not valid. Please ask your Admin for the current code.';

function startDeps(overrides: Partial<StartDeps> = {}) {
  const store = createStore<AppState>(initialAppState());
  const deps: StartDeps = {
    store,
    connectionLoad: async () => null,
    provisionStateLoad: async () => null,
    connectionCodeFile: async () => null,
    connect: vi.fn(async () => store.set({ phase: 'signin' })),
    dropConnection: vi.fn(),
    ...overrides,
  };
  return { store, deps };
}

describe('start sequence', () => {
  it('shows the set-up tab when nothing is saved and no code file exists', async () => {
    const { store, deps } = startDeps();
    await runStart(deps, false);
    expect(store.get()).toMatchObject({ phase: 'first_start', firstStartTab: 'setup', firstStartMessage: null });
  });

  it('connects to a saved connection with session restore', async () => {
    const { store, deps } = startDeps({ connectionLoad: async () => CONNECTION });
    await runStart(deps, false);
    expect(deps.connect).toHaveBeenCalledWith(CONNECTION, true);
    expect(store.get().phase).toBe('signin');
  });

  it('enters the set-up when one is under way', async () => {
    const view = { wizardStep: 3 };
    const { store, deps } = startDeps({ provisionStateLoad: async () => view });
    await runStart(deps, false);
    expect(store.get()).toMatchObject({ phase: 'setup', setup: { saved: view } });
  });

  it.each([
    ['a bad code', 'INVALID_CODE', CODE_MESSAGE],
    ['unreadable protected files', 'IO', new AppError('IO').message],
  ])('shows the sign-in tab with the message of a code file that fails with %s', async (_name, code, message) => {
    const { store, deps } = startDeps({ connectionCodeFile: () => Promise.reject(new AppError(code)) });
    await runStart(deps, false);
    expect(store.get()).toMatchObject({ phase: 'first_start', firstStartTab: 'signin', firstStartMessage: message });
  });

  it('registers this PC with the code of the code file and connects without restore', async () => {
    const registerPc = vi.fn(async () => CONNECTION);
    const { deps } = startDeps({ connectionCodeFile: async () => 'CRVC1-abc', registerPc });
    await runStart(deps, false);
    expect(registerPc).toHaveBeenCalledWith('CRVC1-abc');
    expect(deps.connect).toHaveBeenCalledWith(CONNECTION, false);
  });

  it('forgets the connection and shows the message when that registration fails', async () => {
    const { store, deps } = startDeps({
      connectionCodeFile: async () => 'CRVC1-abc',
      registerPc: () => Promise.reject(new AppError('CONNECTION_CODE_INVALID')),
    });
    await runStart(deps, false);
    expect(deps.dropConnection).toHaveBeenCalled();
    expect(deps.connect).not.toHaveBeenCalled();
    expect(store.get()).toMatchObject({ phase: 'first_start', firstStartTab: 'signin', firstStartMessage: CODE_MESSAGE, firstStartCode: 'CRVC1-abc' });
  });

  it('offers the code file’s code on the sign-in tab when this build cannot register PCs', async () => {
    const { store, deps } = startDeps({ connectionCodeFile: async () => 'CRVC1-abc' });
    await runStart(deps, false);
    expect(store.get()).toMatchObject({ phase: 'first_start', firstStartTab: 'signin', firstStartCode: 'CRVC1-abc' });
  });

  it('ends on the first-start screen after an unexpected failure', async () => {
    const { store, deps } = startDeps({ connectionLoad: () => Promise.reject(new AppError('IO')) });
    await runStart(deps, false);
    expect(store.get().phase).toBe('first_start');
  });

  it('runs once per launch', async () => {
    const first = startDeps();
    const second = startDeps();
    await runStart(first.deps);
    await runStart(second.deps);
    expect(first.store.get().phase).toBe('first_start');
    expect(second.store.get().phase).toBe('splash');
  });
});

const ANSWER: BrandingAnswer = {
  companyName: 'Acme',
  appDisplayName: 'Acme AI',
  logoUrl: null,
  logoVersion: 0,
  serverVersion: '1.1.0',
  approvedVersion: null,
  serverTime: 1,
};

function connectDeps(overrides: Partial<ConnectDeps> = {}) {
  const store = createStore<AppState>(initialAppState());
  const deps: ConnectDeps = {
    store,
    timers: new ShellTimers(),
    useConnection: vi.fn(),
    refreshBranding: async () => ANSWER,
    autoInstall: async () => false,
    ...overrides,
  };
  return { store, deps };
}

describe('connecting', () => {
  it('goes to sign-in within 1.5 s when the server does not answer', async () => {
    vi.useFakeTimers();
    const { store, deps } = connectDeps({
      refreshBranding: () => new Promise(() => undefined),
      restoreSession: () => new Promise(() => undefined),
      continueAfterSignIn: vi.fn(),
    });
    let done = false;
    void connect(CONNECTION, true, deps).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(1_499);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
    expect(store.get().phase).toBe('signin');
    expect(store.get().branding).toEqual(DEFAULT_BRANDING);
    expect(deps.useConnection).toHaveBeenCalledWith(CONNECTION);
    expect(deps.timers.isRunning('branding')).toBe(true);
  });

  it('continues as after a sign-in when a session was restored', async () => {
    const outcome = { profile: { id: 'u' }, needsNotice: false } as unknown as SignInOutcome;
    const continueAfterSignIn = vi.fn(async () => undefined);
    const { store, deps } = connectDeps({ restoreSession: async () => outcome, continueAfterSignIn });
    await connect(CONNECTION, true, deps);
    expect(continueAfterSignIn).toHaveBeenCalledWith(outcome);
    expect(store.get().phase).toBe('splash');
  });

  it('does not restore a session when connecting a newly registered PC', async () => {
    const restoreSession = vi.fn(async () => null);
    const { store, deps } = connectDeps({ restoreSession });
    await connect(CONNECTION, false, deps);
    expect(restoreSession).not.toHaveBeenCalled();
    expect(store.get().phase).toBe('signin');
  });

  it('stays on the splash while an approved update installs', async () => {
    const { store, deps } = connectDeps({
      refreshBranding: async () => ({ ...ANSWER, approvedVersion: '1.2.0' }),
      autoInstall: async (version) => {
        store.set({ updatingTo: version });
        return true;
      },
    });
    await connect(CONNECTION, true, deps);
    expect(store.get()).toMatchObject({ phase: 'splash', updatingTo: '1.2.0' });
  });

  it('refreshes the branding every 12 hours', async () => {
    vi.useFakeTimers();
    const refresh = vi.fn(async () => ANSWER);
    const { deps } = connectDeps({ refreshBranding: refresh });
    await connect(CONNECTION, false, deps);
    expect(refresh).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(43_200_000);
    expect(refresh).toHaveBeenCalledTimes(2);
    deps.timers.clear();
    await vi.advanceTimersByTimeAsync(43_200_000);
    expect(refresh).toHaveBeenCalledTimes(2);
  });
});

describe('branding refresh in the state', () => {
  it('keeps the previous branding when the refresh fails, and saves and applies a new one', async () => {
    const store = createStore<AppState>(initialAppState());
    const save = vi.fn();
    const apply = vi.fn(async () => undefined);
    const failing = await refreshBranding({ store, load: () => Promise.reject(new AppError('SERVER_UNREACHABLE')), save, apply });
    expect(failing).toBeNull();
    expect(store.get().branding).toEqual(DEFAULT_BRANDING);
    expect(save).not.toHaveBeenCalled();

    const branding = { ...DEFAULT_BRANDING, appDisplayName: 'Acme AI' };
    await refreshBranding({ store, load: async () => ({ branding, answer: ANSWER, logoUnavailable: true }), save, apply });
    expect(store.get().branding).toEqual(branding);
    expect(save).toHaveBeenCalledWith(branding);
    expect(apply).toHaveBeenCalledWith(branding, true);
  });
});
