// Two-step sign-in for the signed-in administrator's own account, through the
// auth client's time-based one-time-password factors, and the audit record of
// each change (`log_mfa_change`).

import type { SupabaseClient } from '@supabase/supabase-js';

import { AppError } from '../../bridge/errors';
import { qrImageUrl } from './qr';

export const TOTP_OFF_MESSAGE =
  'Authenticator apps are switched off on your company server. Ask the owner of the server to switch on TOTP in Supabase Auth.';
export const FRESH_SIGN_IN_MESSAGE =
  'To remove the authenticator app, sign out, sign in again with your 6-digit code, and then try again.';
export const ENROLLED_MESSAGE =
  'Two-step sign-in is on. From your next sign-in you need the 6-digit code from your authenticator app.';
export const REMOVED_MESSAGE = 'Two-step sign-in is off. The authenticator app is removed from your account.';
export const NOT_RECORDED_MESSAGE =
  'The change is made, but it could not be recorded on your company server (Activity & Audit, Admin actions).';
export const DEFAULT_ISSUER = 'Corvane';

export type MfaAuth = Pick<SupabaseClient['auth']['mfa'], 'listFactors' | 'enroll' | 'challengeAndVerify' | 'unenroll'>;
export type MfaRpc = (name: 'log_mfa_change', args: { p_event: 'enrolled' | 'removed'; p_reason?: string }) => PromiseLike<{ error: unknown }>;

export interface TwoStepStatus {
  on: boolean;
  /** When the verified authenticator was added. */
  since: Date | null;
}

export interface Enrolment {
  factorId: string;
  qrUrl: string;
  secret: string;
}

interface FactorLike {
  id: string;
  factor_type: string;
  status: string;
  created_at?: string;
}

function errorCode(error: unknown): string {
  return typeof error === 'object' && error !== null && typeof (error as { code?: unknown }).code === 'string'
    ? (error as { code: string }).code
    : '';
}

function errorText(error: unknown): string {
  return typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string'
    ? (error as { message: string }).message
    : '';
}

/** Whether an auth error says that authenticator apps are switched off on the server. */
export function isTotpOff(error: unknown): boolean {
  const code = errorCode(error);
  return (/^mfa_totp_/.test(code) && /not_enabled|disabled/.test(code)) || /disabled for TOTP/i.test(errorText(error));
}

/** The app's error for an auth failure of a two-step change. */
function authFailure(error: unknown, action: 'enrol' | 'verify' | 'remove'): AppError {
  if (isTotpOff(error)) return new AppError('MFA_DISABLED', TOTP_OFF_MESSAGE);
  const code = errorCode(error);
  if (action === 'remove' && code === 'insufficient_aal') return new AppError('MFA_FAILED', FRESH_SIGN_IN_MESSAGE);
  if (action === 'verify' && (code === 'mfa_verification_failed' || code === 'mfa_challenge_expired' || code === '')) {
    return new AppError('MFA_FAILED');
  }
  const status = typeof error === 'object' && error !== null ? (error as { status?: unknown }).status : undefined;
  if (status === 0 || errorText(error) === 'Failed to fetch') return new AppError('SERVER_UNREACHABLE');
  return new AppError('INTERNAL');
}

async function totpFactors(auth: MfaAuth): Promise<FactorLike[]> {
  let answer: Awaited<ReturnType<MfaAuth['listFactors']>>;
  try {
    answer = await auth.listFactors();
  } catch {
    throw new AppError('SERVER_UNREACHABLE');
  }
  if (answer.error || !answer.data) throw new AppError('LOAD_FAILED', 'This section could not be loaded. Check your network and try again.');
  return (answer.data.all as FactorLike[]).filter((f) => f.factor_type === 'totp');
}

export async function twoStepStatus(auth: MfaAuth): Promise<TwoStepStatus> {
  const verified = (await totpFactors(auth)).filter((f) => f.status === 'verified');
  if (verified.length === 0) return { on: false, since: null };
  const times = verified.map((f) => Date.parse(f.created_at ?? '')).filter((t) => !Number.isNaN(t));
  return { on: true, since: times.length > 0 ? new Date(Math.min(...times)) : null };
}

/**
 * Starts a set-up: removes unverified factors left from earlier attempts,
 * enrols a new one with `issuer`, and checks its QR picture. A picture that
 * is not an acceptable SVG removes the new factor again.
 */
export async function beginEnrolment(auth: MfaAuth, issuer: string): Promise<Enrolment> {
  for (const factor of await totpFactors(auth)) {
    if (factor.status !== 'verified') {
      const { error } = await auth.unenroll({ factorId: factor.id });
      if (error) throw authFailure(error, 'enrol');
    }
  }
  const { data, error } = await auth.enroll({ factorType: 'totp', issuer: issuer.trim() || DEFAULT_ISSUER });
  if (error || !data) throw authFailure(error, 'enrol');
  const totp = (data as { totp?: { qr_code?: unknown; secret?: unknown } }).totp;
  const qrUrl = qrImageUrl(totp?.qr_code);
  const secret = typeof totp?.secret === 'string' && /^[A-Za-z2-7=\s]{16,128}$/.test(totp.secret) ? totp.secret : null;
  if (!qrUrl || !secret) {
    await auth.unenroll({ factorId: data.id }).catch(() => undefined);
    throw new AppError('BAD_RESPONSE');
  }
  return { factorId: data.id, qrUrl, secret };
}

/** Verifies the 6-digit code against the new factor, which switches two-step sign-in on. */
export async function verifyEnrolment(auth: MfaAuth, factorId: string, code: string): Promise<void> {
  if (!/^\d{6}$/.test(code)) throw new AppError('MFA_FAILED');
  let error: unknown;
  try {
    ({ error } = await auth.challengeAndVerify({ factorId, code }));
  } catch (thrown) {
    error = thrown;
  }
  if (error) throw authFailure(error, 'verify');
}

/** Removes a factor that was never verified (the dialog was left). */
export async function abandonEnrolment(auth: MfaAuth, factorId: string): Promise<void> {
  try {
    await auth.unenroll({ factorId });
  } catch {
    // The next set-up removes it.
  }
}

/** Removes every authenticator of the account. */
export async function removeTwoStep(auth: MfaAuth): Promise<void> {
  for (const factor of await totpFactors(auth)) {
    let error: unknown;
    try {
      ({ error } = await auth.unenroll({ factorId: factor.id }));
    } catch (thrown) {
      error = thrown;
    }
    if (error) throw authFailure(error, 'remove');
  }
}

/** Records the change; false when the record could not be made. */
export async function recordMfaChange(rpc: MfaRpc, event: 'enrolled' | 'removed', reason?: string): Promise<boolean> {
  try {
    const { error } = await rpc('log_mfa_change', reason === undefined ? { p_event: event } : { p_event: event, p_reason: reason });
    return !error;
  } catch {
    return false;
  }
}

/** The confirmation of a change, with the note when its record failed. */
export function changeMessage(done: string, recorded: boolean): string {
  return recorded ? done : `${done} ${NOT_RECORDED_MESSAGE}`;
}
