// Signing in and out on a registered PC: registering this PC with a
// connection code, the device-signed sign-in, the two-step code, the notice,
// the session's limits and live channels, and the one sign-out that every
// path ends in.

import type { AppInfo, DeviceInfo, ParsedConnectionCode, Connection } from '../bridge/commands';
import { AppError } from '../bridge/errors';
import { nullAfterTimeout } from '../app/deadline';
import type { SessionEndEvent, SessionFlows, SignInOutcome } from '../app/session_flows';
import { resetApp, type AppState, type Profile } from '../app/state';
import type { Store } from '../app/store';
import type { ShellTimers } from '../app/timers';
import { parseVersion } from '../app/updates';
import type { ServerConnection } from '../server/connection';
import { callFunction, ServerRefusal } from '../server/functions';
import { checkRegistrationAnswer, checkRestoreAnswer, checkSignInAnswer } from './answers';
import {
  ACCEPT_NOTICE_RPC,
  DEVICE_REGISTRATION_FUNCTION,
  SESSION_END_RPC,
  SESSION_FUNCTION,
  SIGN_IN_FUNCTION,
} from './company_functions';
import { readSessionSettings } from './session_settings';
import { startLimitTimer } from './session_limits';
import {
  checkSignature,
  deviceIdOf,
  isDeviceId,
  isOneLine,
  newNonce,
  randomBytes,
  registrationProof,
  registrationSigningString,
  signInSigningString,
  unixSeconds,
} from './signing';

export const RELEASED_MESSAGE = 'This PC was released by your Administrator.';
export const FORCED_SIGN_OUT_MESSAGE =
  'Your Administrator signed you out. Please sign in again if you need to continue.';
export const MISSING_CREDENTIALS_MESSAGE = 'Please enter your username and password.';

/** Where the sign-in time is remembered across restarts (the host's session store). */
export const SIGNED_IN_AT_KEY = 'crv.signedInAt';
/** The longest wait for recording the end of a session. */
export const SESSION_END_WAIT_MS = 3_000;

export const SESSION_LIMITS_TIMER = 'session-limits';
export const LIVE_CHANNELS_TIMER = 'live-channels';

const TWO_STEP_CODE = /^[0-9]{6}$/;

export interface SessionHost {
  deviceInfo(): Promise<DeviceInfo>;
  deviceSign(message: string): Promise<string>;
  appInfo(): Promise<AppInfo>;
  connectionParse(code: string): Promise<ParsedConnectionCode>;
  connectionSave(backendUrl: string, publishableKey: string): Promise<null>;
  sessionGet(key: string): Promise<string | null>;
  sessionSet(key: string, value: string): Promise<null>;
  sessionClear(): Promise<null>;
}

export interface LiveChannels {
  /** Listens for one broadcast event on a private channel; returns the stop function. */
  onBroadcast(topic: string, event: string, handler: (payload: unknown) => void): () => void;
}

export interface SessionFlowDeps {
  store: Store<AppState>;
  host: SessionHost;
  server: ServerConnection;
  timers: ShellTimers;
  live: LiveChannels;
  /** Stops the shell's timers and forgets the server client. */
  dropConnection(): void;
  /** Refreshes the branding when the company changes it. */
  onBrandingChanged?: () => void;
  /** Where use of the app is seen (the window). */
  activity?: EventTarget | null;
  now?: () => number;
  random?: (length: number) => Uint8Array;
}

/** Whether a two-step code may be sent at all: exactly six digits. */
export function isTwoStepCode(code: string): boolean {
  return TWO_STEP_CODE.test(code);
}

const length = (text: string) => [...text].length;

function oneLine(value: string, min: number, max: number): string {
  if (length(value) < min || length(value) > max || !isOneLine(value)) throw new AppError('BAD_REQUEST');
  return value;
}

/** This PC as the server knows it: id, public key, name and versions. */
export interface PcDescription {
  deviceId: string;
  devicePublicKey: string;
  deviceName: string;
  appVersion: string;
  osVersion: string;
}

/** Reads and checks this PC's identity and installation from the host. */
export async function describePc(host: Pick<SessionHost, 'deviceInfo' | 'appInfo'>): Promise<PcDescription> {
  const [device, app] = await Promise.all([host.deviceInfo(), host.appInfo()]);
  if (!isDeviceId(device.deviceId) || (await deviceIdOf(device.devicePublicKey)) !== device.deviceId) {
    throw new AppError('INTERNAL');
  }
  if (parseVersion(app.version) === null) throw new AppError('BAD_REQUEST');
  return {
    deviceId: device.deviceId,
    devicePublicKey: device.devicePublicKey,
    deviceName: oneLine(app.deviceName, 1, 120),
    appVersion: app.version,
    osVersion: oneLine(app.osVersion, 1, 128),
  };
}

export interface PcRegistrationRecord extends PcDescription {
  ts: number;
  nonce: string;
  proof: string;
  signature: string;
}

/**
 * The record that registers this PC: its description, the proof of the
 * connection code's secret and the device signature over both.
 */
export async function pcRegistrationRecord(
  host: Pick<SessionHost, 'deviceInfo' | 'appInfo' | 'deviceSign'>,
  secret: string,
  nowMs: number = Date.now(),
  random: (length: number) => Uint8Array = randomBytes,
): Promise<PcRegistrationRecord> {
  const pc = await describePc(host);
  const ts = unixSeconds(nowMs);
  const nonce = newNonce(random);
  const proof = await registrationProof(secret, pc.deviceId, ts);
  const message = registrationSigningString({ deviceId: pc.deviceId, devicePublicKey: pc.devicePublicKey, ts, nonce, proof });
  const signature = checkSignature(await host.deviceSign(message));
  return { ...pc, ts, nonce, proof, signature };
}

function errorOfAuth(error: { status?: number; name?: string } | null): AppError {
  if (error && (error.name === 'AuthRetryableFetchError' || error.status === 0)) return new AppError('SERVER_UNREACHABLE');
  return new AppError('BAD_RESPONSE');
}

function errorOfDatabase(status: number): AppError {
  return new AppError(status === 0 ? 'SERVER_UNREACHABLE' : 'INTERNAL');
}

/** The access token's assurance level, read from its claims; null when unreadable. */
export function assuranceLevel(accessToken: string): string | null {
  const part = accessToken.split('.')[1];
  if (!part) return null;
  try {
    const json = atob(part.replace(/-/g, '+').replace(/_/g, '/').padEnd(Math.ceil(part.length / 4) * 4, '='));
    const claims: unknown = JSON.parse(json);
    const aal = typeof claims === 'object' && claims !== null ? (claims as { aal?: unknown }).aal : undefined;
    return typeof aal === 'string' ? aal : null;
  } catch {
    return null;
  }
}

export interface SignInSession extends SessionFlows {
  /** Continues a sign-in that was made while the set-up wizard was in front. */
  continueAfterSetup(): Promise<void>;
  /** The outcome waiting for the two-step code or the wizard, if any. */
  pendingOutcome(): SignInOutcome | null;
}

export function createSessionFlows(deps: SessionFlowDeps): SignInSession {
  const { store, host, server, timers } = deps;
  const now = deps.now ?? (() => Date.now());
  const random = deps.random ?? randomBytes;

  let pending: SignInOutcome | null = null;
  let deviceId: string | null = null;
  let signingOut: Promise<void> | null = null;
  let forcedOnce = false;

  // The live channels belong to the app: whichever way it is left, they end.
  store.subscribe((state, previous) => {
    if (previous.phase === 'app' && state.phase !== 'app') timers.remove(LIVE_CHANNELS_TIMER);
  });

  async function thisDeviceId(): Promise<string> {
    deviceId ??= (await describePc(host)).deviceId;
    return deviceId;
  }

  function stopSessionTimers(): void {
    timers.remove(SESSION_LIMITS_TIMER);
    timers.remove(LIVE_CHANNELS_TIMER);
  }

  async function sessionStartMs(): Promise<number> {
    const saved = await host.sessionGet(SIGNED_IN_AT_KEY).catch(() => null);
    const seconds = saved !== null && /^[0-9]{1,12}$/.test(saved) ? Number(saved) : NaN;
    return Number.isSafeInteger(seconds) && seconds * 1000 <= now() ? seconds * 1000 : now();
  }

  async function startSessionLimits(): Promise<void> {
    const startedAtMs = await sessionStartMs();
    const settings = store.get().sessionSettings;
    timers.define(SESSION_LIMITS_TIMER, () =>
      startLimitTimer(
        { idleTimeoutMin: settings.idleTimeoutMin, sessionMaxHours: settings.sessionMaxHours, startedAtMs },
        { now, activity: deps.activity ?? null, onLimit: (message) => void signOut(message, 'timeout') },
      ),
    );
  }

  function onForcedSignOut(payload: unknown): void {
    const reason =
      typeof payload === 'object' && payload !== null ? (payload as { reason?: unknown }).reason : undefined;
    if (reason === 'released') {
      void released();
      return;
    }
    if (forcedOnce) return;
    forcedOnce = true;
    void signOut(FORCED_SIGN_OUT_MESSAGE);
  }

  function startLiveChannels(profile: Profile, device: string): void {
    timers.define(LIVE_CHANNELS_TIMER, () => {
      const stops = [
        deps.live.onBroadcast(`user:${profile.id}`, 'force_logout', onForcedSignOut),
        deps.live.onBroadcast(`device:${device}`, 'force_logout', onForcedSignOut),
      ];
      if (deps.onBrandingChanged) {
        const refresh = deps.onBrandingChanged;
        stops.push(deps.live.onBroadcast('tenant:branding', 'branding_changed', () => refresh()));
      }
      return () => {
        for (const stop of stops) stop();
      };
    });
  }

  async function enterApp(outcome: SignInOutcome): Promise<void> {
    const settings = await readSessionSettings(server.supabase());
    const device = await thisDeviceId();
    pending = null;
    forcedOnce = false;
    resetApp(
      { phase: 'app', route: 'home', profile: outcome.profile, sessionSettings: settings, signInMessage: null },
      store,
    );
    await startSessionLimits();
    startLiveChannels(outcome.profile, device);
  }

  async function afterTwoStep(outcome: SignInOutcome): Promise<void> {
    if (outcome.needsNotice || outcome.needsEula) {
      pending = outcome;
      store.set({ phase: 'notice' });
      return;
    }
    await enterApp(outcome);
  }

  async function continueAfterSignIn(outcome: SignInOutcome): Promise<void> {
    const state = store.get();
    if (state.phase === 'setup' && (state.setup?.wizardStep ?? 0) >= 4) {
      pending = outcome;
      await startSessionLimits();
      return;
    }
    store.set({
      profile: outcome.profile,
      needsNotice: outcome.needsNotice,
      needsEula: outcome.needsEula,
      signInMessage: null,
    });
    if (outcome.mfaRequired) {
      pending = outcome;
      store.set({ phase: 'mfa' });
      return;
    }
    await afterTwoStep(outcome);
  }

  async function signOut(message: string | null = null, event?: SessionEndEvent): Promise<void> {
    if (signingOut) return signingOut;
    signingOut = (async () => {
      stopSessionTimers();
      pending = null;
      resetApp({ phase: 'signing_out' }, store);
      const client = server.current() ? server.supabase() : null;
      if (client && event) {
        const signal = AbortSignal.timeout(SESSION_END_WAIT_MS);
        await nullAfterTimeout(
          () => Promise.resolve(client.rpc(SESSION_END_RPC, { p_event: event }).abortSignal(signal)),
          SESSION_END_WAIT_MS,
        );
      }
      if (client) {
        try {
          const { error } = await client.auth.signOut({ scope: 'local' });
          if (error) await client.auth.stopAutoRefresh();
        } catch {
          // The stored session is cleared below in any case.
        }
      }
      await host.sessionClear().catch(() => null);
      resetApp({ phase: 'signin', signInMessage: message }, store);
    })().finally(() => {
      signingOut = null;
    });
    return signingOut;
  }

  /** This PC was released: end the session and say so on the sign-in screen. */
  function released(): Promise<void> {
    return signOut(RELEASED_MESSAGE);
  }

  /** This PC is unknown to the server: back to the first start, connecting with a code. */
  function notRegistered(error: AppError): void {
    stopSessionTimers();
    pending = null;
    deps.dropConnection();
    resetApp({ phase: 'first_start', firstStartTab: 'signin', firstStartMessage: error.message }, store);
  }

  async function signIn(username: string, password: string): Promise<void> {
    if (username.trim() === '' || password === '') throw new AppError('BAD_REQUEST', MISSING_CREDENTIALS_MESSAGE);
    if (length(username) > 64 || !isOneLine(username) || length(password) > 256) throw new AppError('BAD_REQUEST');
    server.require();
    const pc = await describePc(host);
    deviceId = pc.deviceId;
    const ts = unixSeconds(now());
    const nonce = newNonce(random);
    const signature = checkSignature(
      await host.deviceSign(signInSigningString({ username, deviceId: pc.deviceId, ts, nonce })),
    );
    const request = {
      username,
      password,
      deviceId: pc.deviceId,
      ts,
      nonce,
      signature,
      deviceName: pc.deviceName,
      appVersion: pc.appVersion,
      osVersion: pc.osVersion,
    };
    let answer;
    try {
      answer = await callFunction(SIGN_IN_FUNCTION, request, checkSignInAnswer, { auth: 'apikey', connection: server });
    } catch (error) {
      if (error instanceof AppError && error.code === 'DEVICE_NOT_REGISTERED') return notRegistered(error);
      if (error instanceof AppError && error.code === 'DEVICE_RELEASED') return released();
      throw error;
    }
    const { error } = await server.supabase().auth.setSession({
      access_token: answer.session.access_token,
      refresh_token: answer.session.refresh_token,
    });
    if (error) {
      await host.sessionClear().catch(() => null);
      throw errorOfAuth(error);
    }
    await host.sessionSet(SIGNED_IN_AT_KEY, String(unixSeconds(now())));
    await continueAfterSignIn(answer.outcome);
  }

  async function restoreSession(): Promise<SignInOutcome | null> {
    if (!server.current()) return null;
    const client = server.supabase();
    const { data } = await client.auth.getSession();
    const session = data.session;
    if (!session) return null;
    let answer;
    try {
      answer = await callFunction(SESSION_FUNCTION, { deviceId: await thisDeviceId() }, checkRestoreAnswer, {
        connection: server,
      });
    } catch (error) {
      // The server refused this session: forget it. A network failure keeps it for the next start.
      if (error instanceof ServerRefusal) {
        await client.auth.signOut({ scope: 'local' }).catch(() => undefined);
        await host.sessionClear().catch(() => null);
        if (error.code === 'DEVICE_RELEASED') store.set({ signInMessage: RELEASED_MESSAGE });
      }
      return null;
    }
    // A session still waiting for its two-step code is not a session.
    if (answer.outcome.mfaRequired && assuranceLevel(session.access_token) !== 'aal2') return null;
    return { ...answer.outcome, mfaRequired: false };
  }

  async function verifyMfa(code: string): Promise<void> {
    if (!isTwoStepCode(code)) throw new AppError('MFA_FAILED');
    const outcome = pending;
    if (!outcome) throw new AppError('MFA_FAILED');
    const auth = server.supabase().auth;
    try {
      const factors = await auth.mfa.listFactors();
      const factor = factors.data?.totp.find((f) => f.status === 'verified');
      if (!factor) throw new AppError('MFA_FAILED');
      const { error } = await auth.mfa.challengeAndVerify({ factorId: factor.id, code });
      if (error) throw new AppError('MFA_FAILED');
    } catch (error) {
      throw error instanceof AppError ? error : new AppError('MFA_FAILED');
    }
    await afterTwoStep(outcome);
  }

  async function acceptNotice(): Promise<void> {
    const outcome = pending;
    const state = store.get();
    if (!outcome || state.phase !== 'notice') return;
    const client = server.supabase();
    const kinds = [...(state.needsNotice ? ['notice'] : []), ...(state.needsEula ? ['eula'] : [])];
    for (const kind of kinds) {
      const { error, status } = await client.rpc(ACCEPT_NOTICE_RPC, { p_kind: kind });
      if (error) throw errorOfDatabase(status);
    }
    await enterApp({ ...outcome, needsNotice: false, needsEula: false });
  }

  async function registerPc(code: string): Promise<Connection> {
    const parsed = await host.connectionParse(code.trim());
    const connection = { backendUrl: parsed.backendUrl, publishableKey: parsed.publishableKey };
    server.use(connection);
    try {
      const record = await pcRegistrationRecord(host, parsed.secret, now(), random);
      await callFunction(DEVICE_REGISTRATION_FUNCTION, record, checkRegistrationAnswer(record.deviceId), {
        auth: 'apikey',
        connection: server,
      });
      deviceId = record.deviceId;
      await host.connectionSave(connection.backendUrl, connection.publishableKey);
      return connection;
    } catch (error) {
      deps.dropConnection();
      throw error;
    }
  }

  async function continueAfterSetup(): Promise<void> {
    const outcome = pending;
    if (!outcome) return;
    pending = null;
    stopSessionTimers();
    store.set({ phase: 'signin' });
    await continueAfterSignIn(outcome);
  }

  return {
    restoreSession,
    continueAfterSignIn,
    registerPc,
    signIn,
    verifyMfa,
    acceptNotice,
    signOut,
    continueAfterSetup,
    pendingOutcome: () => pending,
  };
}
