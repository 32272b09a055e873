// The first Administrator and this PC on the new server: the forms' rules and
// the `setup-company` actions, sent to the new server's origin with the
// setup secret in their header.

import { AppError } from '../bridge/errors';
import { Fields, badResponse } from '../server/check';
import type { ServerConnection } from '../server/connection';
import { callFunction } from '../server/functions';
import { pcRegistrationRecord, type SessionHost } from '../signin/flows';
import { isOneLine } from '../signin/signing';

export const SETUP_FUNCTION = 'setup-company';
export const SETUP_SECRET_HEADER = 'x-corvane-setup-secret';
/** Creating the Administrator hashes two passwords on the server; give it time. */
export const SETUP_CALL_TIMEOUT_MS = 30_000;

const USERNAME = /^[a-z0-9][a-z0-9._-]{2,31}$/;
const LETTER = /[A-Za-z]/;
const DIGIT = /[0-9]/;
export const PASSWORD_MIN = 10;
export const PASSWORD_MAX = 72;
export const DISPLAY_NAME_MAX = 80;

const chars = (text: string) => [...text].length;
const utf8Bytes = (text: string) => new TextEncoder().encode(text).length;

export function isAdminUsername(value: string): boolean {
  return USERNAME.test(value);
}

export function usernameError(value: string): string | null {
  if (value === '') return 'Please choose a username.';
  if (isAdminUsername(value)) return null;
  if (isAdminUsername(value.toLowerCase())) return 'Use lower-case letters only.';
  return 'Use 3 to 32 lower-case letters, digits, dots, dashes or underscores, starting with a letter or digit.';
}

/**
 * Why a new password cannot be used: 10 to 72 characters with a letter and a
 * digit. The server's password hash reads at most 72 bytes, so a longer text
 * in UTF-8 is refused too.
 */
export function newPasswordError(value: string): string | null {
  if (value === '') return 'Please choose a password.';
  if (chars(value) < PASSWORD_MIN) return 'Use at least 10 characters.';
  if (chars(value) > PASSWORD_MAX || utf8Bytes(value) > PASSWORD_MAX) return 'Use at most 72 characters.';
  if (!LETTER.test(value) || !DIGIT.test(value)) return 'Use at least one letter and one digit.';
  return null;
}

export interface AdminForm {
  username: string;
  displayName: string;
  password: string;
  passwordAgain: string;
  level2Password: string;
  level2Again: string;
}

export const EMPTY_ADMIN_FORM: AdminForm = {
  username: '',
  displayName: '',
  password: '',
  passwordAgain: '',
  level2Password: '',
  level2Again: '',
};

export function adminFormErrors(form: AdminForm): Partial<Record<keyof AdminForm, string>> {
  const errors: Partial<Record<keyof AdminForm, string>> = {};
  const username = usernameError(form.username);
  if (username) errors.username = username;
  const name = form.displayName.trim();
  if (name === '') errors.displayName = 'Please enter your name as colleagues should see it.';
  else if (chars(name) > DISPLAY_NAME_MAX || !isOneLine(name)) errors.displayName = 'Use one line of at most 80 characters.';
  const password = newPasswordError(form.password);
  if (password) errors.password = password;
  else if (form.passwordAgain !== form.password) errors.passwordAgain = 'The two passwords are not the same.';
  const level2 = newPasswordError(form.level2Password);
  if (level2) errors.level2Password = level2;
  else if (form.level2Password === form.password) {
    errors.level2Password = 'The Level-2 password must be different from the password.';
  } else if (form.level2Again !== form.level2Password) errors.level2Again = 'The two Level-2 passwords are not the same.';
  return errors;
}

export interface RegisterForm {
  username: string;
  password: string;
}

export function registerFormErrors(form: RegisterForm): Partial<Record<keyof RegisterForm, string>> {
  const errors: Partial<Record<keyof RegisterForm, string>> = {};
  const username = usernameError(form.username);
  if (username) errors.username = username;
  if (form.password === '') errors.password = 'Please enter the password.';
  else if (chars(form.password) > PASSWORD_MAX) errors.password = 'The password has at most 72 characters.';
  return errors;
}

/** What the server says about its set-up. */
export interface SetupStatus {
  adminCreated: boolean;
  serverVersion: string | null;
  publishableKey: string;
  thisDeviceRegistered: boolean;
}

const PUBLISHABLE_KEY = /^[A-Za-z0-9._-]{1,512}$/;

export function checkStatusAnswer(answer: unknown): SetupStatus {
  const fields = Fields.of(answer);
  const ok = fields.raw('ok');
  if (ok !== undefined && ok !== true) throw badResponse();
  const publishableKey = fields.text('publishableKey', 1, 512);
  if (!PUBLISHABLE_KEY.test(publishableKey)) throw badResponse();
  return {
    adminCreated: fields.boolean('adminCreated'),
    serverVersion: fields.versionOrNull('serverVersion'),
    publishableKey,
    thisDeviceRegistered: fields.boolean('thisDeviceRegistered'),
  };
}

export function checkCreateAdminAnswer(answer: unknown): { userId: string } {
  const fields = Fields.of(answer);
  const ok = fields.raw('ok');
  if (ok !== undefined && ok !== true) throw badResponse();
  return { userId: fields.text('userId', 1, 64) };
}

export function checkRegisterAnswer(answer: unknown): void {
  Fields.of(answer).literal('ok', true);
}

export interface SetupCompanyDeps {
  /** The new server, current for the request rule. */
  connection: ServerConnection;
  /** The setup secret from the host; asked for each call and never kept. */
  setupSecret(): Promise<string>;
  host: Pick<SessionHost, 'deviceInfo' | 'appInfo' | 'deviceSign'>;
  now?: () => number;
  random?: (length: number) => Uint8Array;
}

async function call<T>(deps: SetupCompanyDeps, body: Record<string, unknown>, check: (a: unknown) => T): Promise<T> {
  const secret = await deps.setupSecret();
  return callFunction(SETUP_FUNCTION, body, check, {
    auth: 'apikey',
    connection: deps.connection,
    headers: { [SETUP_SECRET_HEADER]: secret },
    timeoutMs: SETUP_CALL_TIMEOUT_MS,
  });
}

/**
 * This PC's registration record for the set-up actions. Its proof is keyed
 * with the setup secret, which only this installation and the server's
 * configuration know.
 */
async function deviceRecord(deps: SetupCompanyDeps) {
  const secret = await deps.setupSecret();
  return pcRegistrationRecord(deps.host, secret, (deps.now ?? Date.now)(), deps.random);
}

export function setupStatus(deps: SetupCompanyDeps, deviceId: string): Promise<SetupStatus> {
  return call(deps, { action: 'status', deviceId }, checkStatusAnswer);
}

export async function createAdmin(deps: SetupCompanyDeps, form: AdminForm): Promise<{ userId: string }> {
  if (Object.keys(adminFormErrors(form)).length > 0) throw new AppError('BAD_REQUEST');
  const device = await deviceRecord(deps);
  return call(
    deps,
    {
      action: 'createAdmin',
      username: form.username,
      displayName: form.displayName.trim(),
      password: form.password,
      level2Password: form.level2Password,
      device,
    },
    checkCreateAdminAnswer,
  );
}

export async function registerAdminDevice(deps: SetupCompanyDeps, form: RegisterForm): Promise<void> {
  if (Object.keys(registerFormErrors(form)).length > 0) throw new AppError('BAD_REQUEST');
  const device = await deviceRecord(deps);
  await call(
    deps,
    { action: 'registerAdminDevice', username: form.username, password: form.password, device },
    checkRegisterAnswer,
  );
}
