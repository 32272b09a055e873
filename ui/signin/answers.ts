// The company server's answers to signing in, restoring a session and
// registering this PC, checked field by field. Anything else is BAD_RESPONSE.

import type { SignInOutcome } from '../app/session_flows';
import type { Profile, Role } from '../app/state';
import { badResponse, Fields } from '../server/check';

const ROLES: readonly Role[] = ['user', 'admin', 'backup_admin'];
const DOMAIN_ID = /^[A-Z][A-Z0-9_]{1,15}$/;

export interface IssuedSession {
  access_token: string;
  refresh_token: string;
  expires_at: number;
  expires_in: number;
  token_type: string;
}

export interface SignInAnswer {
  session: IssuedSession;
  outcome: SignInOutcome;
  mfaEnrolled: boolean;
}

function checkProfile(fields: Fields): Profile {
  const role = fields.raw('role');
  if (typeof role !== 'string' || !ROLES.includes(role as Role)) throw badResponse();
  const domainId = fields.raw('domainId');
  if (domainId !== null && (typeof domainId !== 'string' || !DOMAIN_ID.test(domainId))) throw badResponse();
  return {
    id: fields.text('id', 1, 64),
    username: fields.text('username', 1, 64),
    displayName: fields.text('displayName', 1, 100),
    role: role as Role,
    domainId: domainId as string | null,
  };
}

function checkOutcome(fields: Fields): { outcome: SignInOutcome; mfaEnrolled: boolean } {
  fields.literal('ok', true);
  const mfa = fields.object('mfa');
  return {
    outcome: {
      profile: checkProfile(fields.object('profile')),
      needsNotice: fields.boolean('needsNotice'),
      needsEula: fields.boolean('needsEula'),
      mfaRequired: mfa.boolean('required'),
    },
    mfaEnrolled: mfa.boolean('enrolled'),
  };
}

function checkSession(fields: Fields): IssuedSession {
  return {
    access_token: fields.text('access_token', 1, 16_384),
    refresh_token: fields.text('refresh_token', 1, 4_096),
    expires_at: fields.whole('expires_at'),
    expires_in: fields.whole('expires_in'),
    token_type: fields.text('token_type', 1, 64),
  };
}

/** The sign-in function's answer. */
export function checkSignInAnswer(answer: unknown): SignInAnswer {
  const fields = Fields.of(answer);
  return { session: checkSession(fields.object('session')), ...checkOutcome(fields) };
}

/** The session function's answer: the same record as a sign-in, without tokens. */
export function checkRestoreAnswer(answer: unknown): { outcome: SignInOutcome; mfaEnrolled: boolean } {
  return checkOutcome(Fields.of(answer));
}

/** The registration function's answer: it must name this PC. */
export function checkRegistrationAnswer(deviceId: string): (answer: unknown) => void {
  return (answer) => {
    const fields = Fields.of(answer);
    fields.literal('ok', true);
    fields.literal('deviceId', deviceId);
  };
}
