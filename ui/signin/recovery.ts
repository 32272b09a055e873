// Password recovery with a recovery code: the request, its checks, the
// messages of its refusals, and the rule by which codes are compared.

import { AppError } from '../bridge/errors';
import { Fields } from '../server/check';
import { callFunction, ServerRefusal, type FunctionCallOptions } from '../server/functions';
import { isOneLine } from './signing';

export const RECOVERY_FUNCTION = 'admin-recovery';

export const RECOVERY_MESSAGES = Object.freeze({
  invalidCredentials: 'The username or recovery code is incorrect.',
  sameAsLevel2: 'The new password must be different from the Level-2 password.',
  invalidValues: 'Some values are not valid. Please check the form and try again.',
});

const RECOVERY_ALPHABET = /^[0-9A-HJKMNP-TV-Z]{16}$/;

/**
 * A recovery code as codes are compared: upper case, without spaces and
 * dashes, O read as 0 and I or L as 1. Returns the 16 characters, or null
 * when the entry cannot be a recovery code.
 */
export function normaliseRecoveryCode(entry: string): string | null {
  const folded = entry
    .toUpperCase()
    .replace(/[\s-]+/g, '')
    .replace(/O/g, '0')
    .replace(/[IL]/g, '1');
  return RECOVERY_ALPHABET.test(folded) ? folded : null;
}

/** A normalised code in its printed form: four groups of four joined by dashes. */
export function formatRecoveryCode(normalised: string): string {
  return normalised.match(/.{1,4}/g)?.join('-') ?? '';
}

export interface RecoveryRequest {
  username: string;
  code: string;
  newPassword: string;
}

export interface RecoveryFieldErrors {
  username?: string;
  code?: string;
  newPassword?: string;
}

const chars = (text: string) => [...text].length;

/**
 * A new password: 10 to 72 characters with at least one letter and one digit,
 * as the company server checks it — the letter from A to Z, and at most 72
 * bytes in UTF-8 (all that the password hash reads).
 */
export function isAcceptablePassword(password: string): boolean {
  const length = chars(password);
  return length >= 10 && length <= 72 && new TextEncoder().encode(password).length <= 72 &&
    /[A-Za-z]/.test(password) && /[0-9]/.test(password);
}

/** Checks the form; the username is trimmed, the code goes as typed. */
export function checkRecoveryRequest(input: RecoveryRequest): { request: RecoveryRequest } | { errors: RecoveryFieldErrors } {
  const username = input.username.trim();
  const errors: RecoveryFieldErrors = {};
  if (chars(username) < 1 || chars(username) > 64 || !isOneLine(username)) {
    errors.username = 'Enter your username (up to 64 characters).';
  }
  if (chars(input.code) < 1 || chars(input.code) > 64 || input.code.trim() === '') {
    errors.code = 'Enter one of your recovery codes.';
  }
  if (!isAcceptablePassword(input.newPassword)) {
    errors.newPassword = 'Use 10 to 72 characters with at least one letter and one digit.';
  }
  if (Object.keys(errors).length > 0) return { errors };
  return { request: { username, code: input.code, newPassword: input.newPassword } };
}

/** Sends the recovery request (publishable key only); resolves with the number of codes left. */
export async function recoverPassword(request: RecoveryRequest, options: FunctionCallOptions = {}): Promise<number> {
  const checked = checkRecoveryRequest(request);
  if ('errors' in checked) throw new AppError('BAD_REQUEST', RECOVERY_MESSAGES.invalidValues);
  return callFunction(
    RECOVERY_FUNCTION,
    checked.request,
    (answer) => {
      const fields = Fields.of(answer);
      fields.literal('ok', true);
      return fields.whole('codesLeft', 0, 1_000);
    },
    { ...options, auth: 'apikey' },
  );
}

/** The message a failed recovery shows. */
export function recoveryFailureMessage(error: unknown): string {
  if (error instanceof AppError && error.code === 'INVALID_CREDENTIALS') return RECOVERY_MESSAGES.invalidCredentials;
  if (error instanceof AppError && error.code === 'BAD_REQUEST') {
    const fromServer = error instanceof ServerRefusal ? error.serverMessage : null;
    return fromServer === RECOVERY_MESSAGES.sameAsLevel2 ? fromServer : RECOVERY_MESSAGES.invalidValues;
  }
  if (error instanceof AppError) return error.message;
  return new AppError('INTERNAL').message;
}
