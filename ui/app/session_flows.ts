// The sign-in side of the app: restoring a session, signing in and out,
// registering this PC. Those flows register themselves here; the start
// sequence and the screens use what is registered. Nothing registered means
// the feature is not part of this build: no session is restored and the
// screens say that signing in is not possible.

import type { Connection } from '../bridge/commands';
import type { Profile } from './state';

/** What a sign-in or a restored session yields. */
export interface SignInOutcome {
  profile: Profile;
  needsNotice: boolean;
  needsEula: boolean;
  mfaRequired: boolean;
}

export type SessionEndEvent = 'logout' | 'timeout';

export interface SessionFlows {
  /** The stored session, when one is valid; null when nobody is signed in. */
  restoreSession(): Promise<SignInOutcome | null>;
  /** Continues after a sign-in or a restored session (two-step code, notice, app). */
  continueAfterSignIn(outcome: SignInOutcome): Promise<void>;
  /** Registers this PC with a connection code; resolves with the connection to use. */
  registerPc(code: string): Promise<Connection>;
  signIn(username: string, password: string): Promise<void>;
  verifyMfa(code: string): Promise<void>;
  acceptNotice(): Promise<void>;
  signOut(message?: string | null, event?: SessionEndEvent): Promise<void>;
  /** Continues a sign-in made while the set-up wizard was in front, once the wizard has finished. */
  continueAfterSetup(): Promise<void>;
}

let flows: Partial<SessionFlows> = {};

export function provideSessionFlows(provided: Partial<SessionFlows>): void {
  flows = { ...flows, ...provided };
}

export function sessionFlows(): Partial<SessionFlows> {
  return flows;
}
