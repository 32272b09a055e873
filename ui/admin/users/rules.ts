// The rules of Users & Domains: who may manage whom, the user forms' field
// rules, and which fields an edit sends.

import type { Role } from '../../app/state';
import { DOMAIN_ID_PATTERN } from '../../catalogue/catalogue';
import { newPasswordError, usernameError as setupUsernameError } from '../../setup/admin';
import { NOT_ONE_LINE, parseWholeNumber, wholeNumberError } from '../forms/rules';

export const DISPLAY_NAME_MAX = 80;
export const DAILY_LIMIT_RANGE = { min: 1, max: 1_000_000_000 } as const;

export const ROLE_LABELS: Readonly<Record<Role, string>> = { user: 'User', admin: 'Admin', backup_admin: 'Backup Admin' };

export function isAdministratorRole(role: Role): boolean {
  return role === 'admin' || role === 'backup_admin';
}

/** Only the Admin adds or changes administrator accounts; a Backup Admin manages users. */
export function mayManageAdministrators(viewer: Role | null | undefined): boolean {
  return viewer === 'admin';
}

/** Whether `viewer` may change the account of someone with `role`. */
export function mayManageAccount(viewer: Role | null | undefined, role: Role): boolean {
  if (!isAdministratorRole(viewer ?? 'user')) return false;
  return isAdministratorRole(role) ? mayManageAdministrators(viewer) : true;
}

/** Usernames are lower case: what is typed is lowered as it is typed. */
export function typedUsername(text: string): string {
  return text.toLowerCase();
}

export function usernameError(value: string): string | null {
  return setupUsernameError(value);
}

export function displayNameError(value: string): string | null {
  const name = value.trim();
  if (name === '') return 'Please enter the name as colleagues should see it.';
  if ([...name].length > DISPLAY_NAME_MAX || NOT_ONE_LINE.test(value)) return 'Use one line of at most 80 characters.';
  return null;
}

export { newPasswordError };

/** The Level-2 password of a new account: the password rule, and not the sign-in password. */
export function newLevel2Error(level2: string, password: string): string | null {
  const rule = newPasswordError(level2);
  if (rule) return rule;
  return level2 === password ? 'The Level-2 password must be different from the password.' : null;
}

export function dailyLimitError(text: string): string | null {
  return text.trim() === '' ? null : wholeNumberError(text, DAILY_LIMIT_RANGE);
}

/** The typed daily limit: null when empty (no own limit). Call only when `dailyLimitError` is null. */
export function dailyLimitValue(text: string): number | null {
  return text.trim() === '' ? null : parseWholeNumber(text);
}

/** A user works in one domain; an administrator has none. */
export function roleDomainError(role: Role, domainId: string | null): string | null {
  if (role === 'user') {
    return domainId !== null && DOMAIN_ID_PATTERN.test(domainId) ? null : 'Choose the domain this user works in.';
  }
  return domainId === null ? null : 'Administrators have no domain. Choose “No domain”.';
}

export interface AccountFields {
  role: Role;
  domainId: string | null;
  dailyTokenLimit: string;
  routeOverrideId: string | null;
}

export interface NewAccountForm extends AccountFields {
  username: string;
  displayName: string;
  password: string;
  level2Password: string;
}

export type FormErrors<F> = Partial<Record<keyof F, string>>;

export function newAccountErrors(form: NewAccountForm): FormErrors<NewAccountForm> {
  const errors: FormErrors<NewAccountForm> = {};
  const checks: Array<[keyof NewAccountForm, string | null]> = [
    ['username', usernameError(form.username)],
    ['displayName', displayNameError(form.displayName)],
    ['password', newPasswordError(form.password)],
    ['level2Password', newLevel2Error(form.level2Password, form.password)],
    ['domainId', roleDomainError(form.role, form.domainId)],
    ['dailyTokenLimit', dailyLimitError(form.dailyTokenLimit)],
  ];
  for (const [key, error] of checks) if (error) errors[key] = error;
  return errors;
}

/** The `create` request of a valid form; fields that are not set are left out. */
export function createRequest(form: NewAccountForm): Record<string, unknown> {
  const limit = dailyLimitValue(form.dailyTokenLimit);
  return {
    username: form.username,
    displayName: form.displayName.trim(),
    role: form.role,
    domainId: form.role === 'user' ? (form.domainId ?? undefined) : undefined,
    password: form.password,
    level2Password: form.level2Password,
    dailyTokenLimit: limit ?? undefined,
    routeOverrideId: form.routeOverrideId ?? undefined,
  };
}

export interface EditForm extends AccountFields {
  username: string;
  displayName: string;
}

export interface EditedAccount {
  username: string;
  displayName: string;
  role: Role;
  domainId: string | null;
  dailyTokenLimit: number | null;
  routeOverrideId: string | null;
}

export function editErrors(form: EditForm): FormErrors<EditForm> {
  const errors: FormErrors<EditForm> = {};
  const checks: Array<[keyof EditForm, string | null]> = [
    ['username', usernameError(form.username)],
    ['displayName', displayNameError(form.displayName)],
    ['domainId', roleDomainError(form.role, form.domainId)],
    ['dailyTokenLimit', dailyLimitError(form.dailyTokenLimit)],
  ];
  for (const [key, error] of checks) if (error) errors[key] = error;
  return errors;
}

/**
 * What an edit changes: the `rename` fields and the `update` fields, each only
 * when it differs from the account as it is; null where nothing changes. A
 * value that is cleared is sent as null.
 */
export function editRequests(
  account: EditedAccount,
  form: EditForm,
): { rename: Record<string, unknown> | null; update: Record<string, unknown> | null } {
  const rename: Record<string, unknown> = {};
  if (form.username !== account.username) rename.username = form.username;
  const displayName = form.displayName.trim();
  if (displayName !== account.displayName) rename.displayName = displayName;
  const update: Record<string, unknown> = {};
  if (form.role !== account.role) update.role = form.role;
  const domainId = form.role === 'user' ? form.domainId : null;
  if (domainId !== account.domainId) update.domainId = domainId;
  const limit = dailyLimitValue(form.dailyTokenLimit);
  if (limit !== account.dailyTokenLimit) update.dailyTokenLimit = limit;
  if (form.routeOverrideId !== account.routeOverrideId) update.routeOverrideId = form.routeOverrideId;
  return {
    rename: Object.keys(rename).length > 0 ? rename : null,
    update: Object.keys(update).length > 0 ? update : null,
  };
}
