// From the first frame to the first real screen: the saved connection, a
// set-up under way, or a connection code placed on this machine. Also
// connecting to a server and keeping its branding fresh.

import type { Connection, SetupStateView } from '../bridge/commands';
import { toAppError } from '../bridge/errors';
import {
  BRANDING_REFRESH_INTERVAL_MS,
  type Branding,
  type BrandingAnswer,
  type RefreshedBranding,
} from '../server/branding';
import type { SignInOutcome } from './session_flows';
import type { AppState } from './state';
import type { Store } from './store';
import type { ShellTimers } from './timers';
import { nullAfterTimeout } from './deadline';

/** How long the splash waits for the branding answer and for a restored session. */
export const START_WAIT_MS = 1_500;

export interface BrandingDeps {
  store: Store<AppState>;
  /** Asks the server; rejects when the answer cannot be used. */
  load(previous: Branding): Promise<RefreshedBranding>;
  save(branding: Branding): void;
  apply(branding: Branding, logoUnavailable: boolean): Promise<void>;
}

/**
 * Refreshes the branding: on success the new record is saved, put into the
 * state and applied; any failure leaves the previous branding. Resolves with
 * the server's answer, or null.
 */
export async function refreshBranding(deps: BrandingDeps): Promise<BrandingAnswer | null> {
  let refreshed: RefreshedBranding;
  try {
    refreshed = await deps.load(deps.store.get().branding);
  } catch {
    return null;
  }
  deps.save(refreshed.branding);
  deps.store.set({ branding: refreshed.branding });
  await deps.apply(refreshed.branding, refreshed.logoUnavailable).catch(() => undefined);
  return refreshed.answer;
}

export interface ConnectDeps {
  store: Store<AppState>;
  timers: ShellTimers;
  /** Makes the connection current for the server client and the request rule. */
  useConnection(connection: Connection): void;
  refreshBranding(): Promise<BrandingAnswer | null>;
  /** Installs the company's approved version when this installation takes updates that way. */
  autoInstall(approvedVersion: string | null): Promise<boolean>;
  restoreSession?: () => Promise<SignInOutcome | null>;
  continueAfterSignIn?: (outcome: SignInOutcome) => Promise<void>;
  waitMs?: number;
}

export const BRANDING_TIMER = 'branding';

/** Connects to a server and decides the next phase (sign-in, or on as after a sign-in). */
export async function connect(connection: Connection, restore: boolean, deps: ConnectDeps): Promise<void> {
  const waitMs = deps.waitMs ?? START_WAIT_MS;
  deps.useConnection(connection);
  deps.timers.define(BRANDING_TIMER, () => {
    const id = setInterval(() => void deps.refreshBranding(), BRANDING_REFRESH_INTERVAL_MS);
    return () => clearInterval(id);
  });

  const branding = deps.refreshBranding().then((answer) => {
    // An approved update may install itself; the splash then says so.
    if (answer) void deps.autoInstall(answer.approvedVersion).catch(() => false);
    return answer;
  });
  const restoring = restore && deps.restoreSession ? deps.restoreSession : null;
  const [, outcome] = await Promise.all([
    nullAfterTimeout(() => branding, waitMs),
    restoring ? nullAfterTimeout(restoring, waitMs) : Promise.resolve(null),
  ]);

  if (deps.store.get().updatingTo !== null) return;
  if (outcome && deps.continueAfterSignIn) {
    await deps.continueAfterSignIn(outcome);
    return;
  }
  deps.store.set({ phase: 'signin' });
}

export interface StartDeps {
  store: Store<AppState>;
  connectionLoad(): Promise<Connection | null>;
  provisionStateLoad(): Promise<SetupStateView | null>;
  connectionCodeFile(): Promise<string | null>;
  connect(connection: Connection, restore: boolean): Promise<void>;
  /** Registers this PC with a connection code; absent when this build cannot. */
  registerPc?: (code: string) => Promise<Connection>;
  /** Forgets a connection made current for a failed registration. */
  dropConnection(): void;
}

function firstStartOnSignInTab(store: Store<AppState>, message: string | null, code: string | null = null): void {
  store.set({ phase: 'first_start', firstStartTab: 'signin', firstStartMessage: message, firstStartCode: code });
}

async function startSteps(deps: StartDeps): Promise<void> {
  const saved = await deps.connectionLoad();
  if (saved) {
    await deps.connect(saved, true);
    return;
  }
  const setup = await deps.provisionStateLoad();
  if (setup) {
    deps.store.set({ phase: 'setup', setup: { saved: setup, wizardStep: 1 } });
    return;
  }
  let code: string | null;
  try {
    code = await deps.connectionCodeFile();
  } catch (error) {
    firstStartOnSignInTab(deps.store, toAppError(error).message);
    return;
  }
  if (code === null) {
    deps.store.set({ phase: 'first_start', firstStartTab: 'setup' });
    return;
  }
  if (!deps.registerPc) {
    // The code waits on the first-start screen for this PC to be connected.
    firstStartOnSignInTab(deps.store, null, code);
    return;
  }
  let connection: Connection;
  try {
    connection = await deps.registerPc(code);
  } catch (error) {
    deps.dropConnection();
    firstStartOnSignInTab(deps.store, toAppError(error).message, code);
    return;
  }
  await deps.connect(connection, false);
}

let started = false;

/** Runs the start sequence once per launch; any unexpected failure ends on the first-start screen. */
export async function runStart(deps: StartDeps, once = true): Promise<void> {
  if (once) {
    if (started) return;
    started = true;
  }
  try {
    await startSteps(deps);
  } catch {
    if (deps.store.get().phase === 'splash') deps.store.set({ phase: 'first_start' });
  }
}
