import { describe, expect, it } from 'vitest';

import type { Role } from '../../app/state';
import { routeLabel, userRecord, userRecords, userRouteChoices } from './records';
import {
  createRequest,
  editRequests,
  mayManageAccount,
  mayManageAdministrators,
  newAccountErrors,
  roleDomainError,
  typedUsername,
  type EditedAccount,
  type EditForm,
  type NewAccountForm,
} from './rules';
import { dailyLimitText, lastSignIn, overrideLabel, rowActions, statusChips } from './UserTable';

const FORM: NewAccountForm = {
  username: 'asha.rao',
  displayName: 'Asha Rao',
  password: 'Sunrise2026',
  level2Password: 'Monsoon2026',
  role: 'user',
  domainId: 'QQV',
  dailyTokenLimit: '',
  routeOverrideId: null,
};

describe('who manages whom', () => {
  it.each<[Role | null, boolean]>([
    ['admin', true],
    ['backup_admin', false],
    ['user', false],
    [null, false],
  ])('%s may open Add Backup Admin: %s', (viewer, allowed) => expect(mayManageAdministrators(viewer)).toBe(allowed));

  it.each<[Role, Role, boolean]>([
    ['admin', 'user', true],
    ['admin', 'backup_admin', true],
    ['admin', 'admin', true],
    ['backup_admin', 'user', true],
    ['backup_admin', 'admin', false],
    ['backup_admin', 'backup_admin', false],
    ['user', 'user', false],
  ])('%s changing the account of a %s: %s', (viewer, role, allowed) => expect(mayManageAccount(viewer, role)).toBe(allowed));
});

describe('a new account', () => {
  it('is accepted when every rule holds, and sends only what is set', () => {
    expect(newAccountErrors(FORM)).toEqual({});
    expect(createRequest({ ...FORM, displayName: '  Asha Rao ' })).toEqual({
      username: 'asha.rao',
      displayName: 'Asha Rao',
      role: 'user',
      domainId: 'QQV',
      password: 'Sunrise2026',
      level2Password: 'Monsoon2026',
      dailyTokenLimit: undefined,
      routeOverrideId: undefined,
    });
    expect(createRequest({ ...FORM, dailyTokenLimit: '2,50,000' }).dailyTokenLimit).toBe(250_000);
  });

  it.each<[string, Partial<NewAccountForm>, keyof NewAccountForm]>([
    ['a user without a domain', { domainId: null }, 'domainId'],
    ['an administrator with a domain', { role: 'backup_admin', domainId: 'QQV' }, 'domainId'],
    ['an Admin with a domain', { role: 'admin', domainId: 'ENG' }, 'domainId'],
    ['a username of two characters', { username: 'ab' }, 'username'],
    ['a username of 33 characters', { username: 'a'.repeat(33) }, 'username'],
    ['a username starting with a dot', { username: '.asha' }, 'username'],
    ['a username with a space', { username: 'asha rao' }, 'username'],
    ['a username in capitals that was not lowered', { username: 'Asha' }, 'username'],
    ['a display name of 81 characters', { displayName: 'x'.repeat(81) }, 'displayName'],
    ['a blank display name', { displayName: '   ' }, 'displayName'],
    ['a display name on two lines', { displayName: 'Asha\nRao' }, 'displayName'],
    ['a password of nine characters', { password: 'Sunrise26' }, 'password'],
    ['a password without a digit', { password: 'Sunrisesunrise' }, 'password'],
    ['a password without a letter', { password: '2026202620' }, 'password'],
    ['a password over 72 bytes', { password: `a1${'é'.repeat(36)}` }, 'password'],
    ['a Level-2 password equal to the password', { level2Password: 'Sunrise2026' }, 'level2Password'],
    ['a Level-2 password without a digit', { level2Password: 'Monsoonmonsoon' }, 'level2Password'],
    ['a daily limit of 0', { dailyTokenLimit: '0' }, 'dailyTokenLimit'],
    ['a daily limit over 1,000,000,000', { dailyTokenLimit: '1,000,000,001' }, 'dailyTokenLimit'],
    ['a daily limit with decimals', { dailyTokenLimit: '1000.5' }, 'dailyTokenLimit'],
  ])('refuses %s', (_name, change, field) => {
    expect(Object.keys(newAccountErrors({ ...FORM, ...change }))).toEqual([field]);
  });

  it('accepts the edges of each rule', () => {
    for (const change of [
      { username: 'a.b' },
      { username: `9${'z'.repeat(31)}` },
      { username: 'ops_lead-2' },
      { displayName: 'x'.repeat(80) },
      { password: 'abcdefghi1', level2Password: 'abcdefghi2' },
      { dailyTokenLimit: '1' },
      { dailyTokenLimit: '1,000,000,000' },
      { role: 'backup_admin' as Role, domainId: null },
    ]) {
      expect(newAccountErrors({ ...FORM, ...change })).toEqual({});
    }
  });

  it('lowers the username as it is typed', () => {
    expect(typedUsername('Asha.RAO')).toBe('asha.rao');
    expect(Object.keys(newAccountErrors({ ...FORM, username: typedUsername('ASHA_1') }))).toEqual([]);
  });

  it('explains the placement rule', () => {
    expect(roleDomainError('user', null)).toBe('Choose the domain this user works in.');
    expect(roleDomainError('admin', 'QQV')).toBe('Administrators have no domain. Choose “No domain”.');
    expect(roleDomainError('user', 'not-a-domain')).toBe('Choose the domain this user works in.');
  });
});

describe('an edit', () => {
  const account: EditedAccount = {
    username: 'asha',
    displayName: 'Asha Rao',
    role: 'user',
    domainId: 'QQV',
    dailyTokenLimit: 50_000,
    routeOverrideId: null,
  };
  const form: EditForm = { ...account, dailyTokenLimit: '50,000' };

  it.each<[string, Partial<EditForm>, Record<string, unknown> | null, Record<string, unknown> | null]>([
    ['nothing changed', {}, null, null],
    ['only the display name, spaces trimmed', { displayName: ' Asha R. ' }, { displayName: 'Asha R.' }, null],
    ['the username', { username: 'asha.r' }, { username: 'asha.r' }, null],
    ['the limit cleared', { dailyTokenLimit: '' }, null, { dailyTokenLimit: null }],
    ['the limit typed with commas, same value', { dailyTokenLimit: '50000' }, null, null],
    ['the domain', { domainId: 'ENG' }, null, { domainId: 'ENG' }],
    ['a user made Backup Admin', { role: 'backup_admin', domainId: null }, null, { role: 'backup_admin', domainId: null }],
    ['an override chosen', { routeOverrideId: '6f1c2d1e-0000-4000-8000-000000000001' }, null, { routeOverrideId: '6f1c2d1e-0000-4000-8000-000000000001' }],
  ])('with %s', (_name, change, rename, update) => {
    expect(editRequests(account, { ...form, ...change })).toEqual({ rename, update });
  });
});

describe('the user list', () => {
  const row = {
    id: '2b1c2d1e-0000-4000-8000-000000000001',
    username: 'asha',
    displayName: 'Asha Rao',
    role: 'user',
    domainId: 'QQV',
    domainName: 'QA / QC / Validation',
    status: 'active',
    failedLogins: 0,
    dailyTokenLimit: null,
    routeOverrideId: null,
    level2Set: true,
    level2Locked: false,
    lastLoginAt: 1_765_700_000,
    createdAt: 1_765_000_000,
  };

  it('keeps well-formed rows and drops the others', () => {
    const users = userRecords({
      users: [
        row,
        { ...row, id: 'not-a-uuid' },
        { ...row, role: 'owner' },
        { ...row, status: 'sleeping' },
        { ...row, level2Set: 'yes' },
        { ...row, domainId: 'qqv' },
        { ...row, dailyTokenLimit: -5 },
        { ...row, id: '2b1c2d1e-0000-4000-8000-000000000002', username: 'ravi', failedLogins: undefined, lastLoginAt: null },
      ],
    });
    expect(users.map((u) => u.username)).toEqual(['asha', 'ravi']);
    expect(users[1]!.failedLogins).toBe(0);
    expect(userRecords({ users: 'nope' })).toEqual([]);
  });

  it('shows chips, limits, the override and the last sign-in', () => {
    const user = userRecord(row)!;
    expect(statusChips(user)).toEqual(['Active']);
    expect(statusChips({ ...user, status: 'locked', level2Locked: true })).toEqual(['Locked', 'Level-2 locked']);
    expect(dailyLimitText(user)).toBe('Domain default');
    expect(dailyLimitText({ ...user, dailyTokenLimit: 250_000 })).toBe('250,000');
    expect(dailyLimitText({ ...user, role: 'admin', domainId: null })).toBe('None');
    const labels = new Map([['r-1', 'Main key (OpenAI) · gpt-4.1']]);
    expect(overrideLabel(user, labels)).toBe('None');
    expect(overrideLabel({ ...user, routeOverrideId: 'r-1' }, labels)).toBe('Main key (OpenAI) · gpt-4.1');
    expect(overrideLabel({ ...user, routeOverrideId: 'r-2' }, labels)).toBe('Route removed');
    // 1 765 700 000 is 14-12-2025 08:13:20 UTC, 13:43 in India.
    expect(lastSignIn(user)).toBe('14-12-2025 13:43 IST');
    expect(lastSignIn({ ...user, lastLoginAt: null })).toBe('Never');
  });

  it.each<[string, Partial<typeof row>, string[]]>([
    ['an active user', {}, ['Edit', 'Reset password', 'Reset Level-2', 'Disable', 'Force logout']],
    ['a locked user', { status: 'locked' }, ['Edit', 'Reset password', 'Reset Level-2', 'Unlock', 'Disable', 'Force logout']],
    ['a Level-2 locked user', { level2Locked: true }, ['Edit', 'Reset password', 'Reset Level-2', 'Unlock', 'Disable', 'Force logout']],
    ['a disabled user', { status: 'disabled' }, ['Edit', 'Reset password', 'Reset Level-2', 'Enable', 'Force logout']],
  ])('offers %s its actions', (_name, change, labels) => {
    expect(rowActions(userRecord({ ...row, ...change })!).map(([, label]) => label)).toEqual(labels);
  });
});

describe('model overrides', () => {
  it('name a user route by its key, provider and model, and the person it was made for', () => {
    const providers = new Map([['p-1', { id: 'p-1', provider: 'azure_openai', label: 'Main key' }]]);
    const routes = [
      { id: 'r-1', scope: 'user', scope_id: '2b1c2d1e-0000-4000-8000-000000000001', provider_id: 'p-1', model: 'gpt-4.1' },
      { id: 'r-2', scope: 'domain', scope_id: 'QQV', provider_id: 'p-1', model: 'gpt-4.1-mini' },
      { id: 'r-3', scope: 'user', scope_id: 'gone', provider_id: 'p-9', model: 'claude' },
    ];
    const labels = new Map(routes.map((r) => [r.id, routeLabel(r, providers)]));
    expect(labels.get('r-1')).toBe('Main key (Azure OpenAI) · gpt-4.1');
    expect(labels.get('r-3')).toBe('No key · claude');
    const asha = userRecord({
      id: '2b1c2d1e-0000-4000-8000-000000000001', username: 'asha', displayName: 'Asha', role: 'user', domainId: 'QQV',
      domainName: null, status: 'active', dailyTokenLimit: null, routeOverrideId: null, level2Set: true, level2Locked: false,
      lastLoginAt: null, createdAt: null,
    })!;
    expect(userRouteChoices(routes, labels, [asha])).toEqual([
      { id: 'r-1', label: 'Main key (Azure OpenAI) · gpt-4.1 — as for asha' },
      { id: 'r-3', label: 'No key · claude' },
    ]);
  });
});
