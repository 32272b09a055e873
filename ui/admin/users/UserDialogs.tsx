// The dialogs of Users & Domains that change an account: add a user or an
// administrator, edit one, and reset a password or a Level-2 password.

import { useState } from 'preact/hooks';

import { showToast } from '../../app/toasts';
import type { Role } from '../../app/state';
import { Field } from '../../design';
import { callAdmin } from '../forms/calls';
import { LOCAL_REFUSAL_MESSAGE } from '../forms/errors';
import { FormDialog } from '../forms/FormDialog';
import { ReasonDialog } from '../forms/ReasonDialog';
import { formatCount } from '../forms/rules';
import { SelectField, type SelectOption } from '../forms/SelectField';
import type { DomainRow, UserRecord, UserRoute } from './records';
import {
  createRequest,
  editErrors,
  editRequests,
  isAdministratorRole,
  mayManageAdministrators,
  newAccountErrors,
  newPasswordError,
  ROLE_LABELS,
  typedUsername,
  type EditForm,
  type FormErrors,
  type NewAccountForm,
} from './rules';

export const MANAGE_ADMINS_MESSAGE = 'Only the Admin can manage Admin and Backup Admin accounts.';
const NO_DOMAIN = '';
const NO_ROUTE = '';
const PASSWORD_HINT = '10 to 72 characters with at least one letter and one digit.';

/** Username (typed text lower-cased) and display name, as adding and editing ask them. */
function NameFields<F extends { username: string; displayName: string }>({
  form,
  set,
  errors,
}: {
  form: F;
  set: (patch: Partial<F>) => void;
  errors: FormErrors<F>;
}) {
  return (
    <>
      <Field label="Username" value={form.username} onValue={(v) => set({ username: typedUsername(v) } as Partial<F>)} autoComplete="off" error={errors.username} required autoFocus />
      <Field label="Display name" value={form.displayName} onValue={(displayName) => set({ displayName } as Partial<F>)} error={errors.displayName} required />
    </>
  );
}

function roleOptions(viewer: Role | null): SelectOption[] {
  const roles: Role[] = mayManageAdministrators(viewer) ? ['user', 'backup_admin', 'admin'] : ['user'];
  return roles.map((role) => ({ value: role, label: ROLE_LABELS[role] }));
}

function domainOptions(domains: readonly DomainRow[]): SelectOption[] {
  return [{ value: NO_DOMAIN, label: 'No domain' }, ...domains.map((d) => ({ value: d.id, label: d.name }))];
}

function routeOptions(routes: readonly UserRoute[], current: string | null, labels: ReadonlyMap<string, string>): SelectOption[] {
  const options = [{ value: NO_ROUTE, label: 'None — use the domain or default route' }, ...routes.map((r) => ({ value: r.id, label: r.label }))];
  if (current && !routes.some((r) => r.id === current)) {
    options.push({ value: current, label: labels.get(current) ?? 'Route removed' });
  }
  return options;
}

function limitHint(role: Role, domainId: string | null, domains: readonly DomainRow[]): string {
  if (role !== 'user') return 'Leave empty for no own limit.';
  const domain = domains.find((d) => d.id === domainId);
  if (!domain) return 'Leave empty to use the domain default.';
  return `Leave empty to use the ${domain.name} default (${formatCount(domain.default_daily_tokens)} tokens).`;
}

/** The fields an account has besides its name: role, domain, limit and override. */
function AccountFields<F extends { role: Role; domainId: string | null; dailyTokenLimit: string; routeOverrideId: string | null }>({
  form,
  set,
  errors,
  viewer,
  domains,
  routes,
  routeLabels,
}: {
  form: F;
  set: (patch: Partial<F>) => void;
  errors: Partial<Record<keyof F, string>>;
  viewer: Role | null;
  domains: readonly DomainRow[];
  routes: readonly UserRoute[];
  routeLabels: ReadonlyMap<string, string>;
}) {
  const roles = roleOptions(viewer);
  if (!roles.some((r) => r.value === form.role)) roles.push({ value: form.role, label: ROLE_LABELS[form.role] });
  return (
    <>
      <SelectField
        label="Role"
        value={form.role}
        options={roles}
        onValue={(value) => {
          const role = value as Role;
          // An administrator has no domain: choosing the role clears it.
          set({ role, ...(isAdministratorRole(role) ? { domainId: null } : {}) } as Partial<F>);
        }}
      />
      <SelectField
        label="Domain"
        value={form.domainId ?? NO_DOMAIN}
        options={domainOptions(domains)}
        onValue={(value) => set({ domainId: value === NO_DOMAIN ? null : value } as Partial<F>)}
        error={errors.domainId ?? null}
      />
      <Field
        label="Daily token limit (optional)"
        value={form.dailyTokenLimit}
        onValue={(dailyTokenLimit) => set({ dailyTokenLimit } as Partial<F>)}
        inputMode="numeric"
        hint={limitHint(form.role, form.domainId, domains)}
        error={errors.dailyTokenLimit ?? null}
      />
      <SelectField
        label="Model override (optional)"
        value={form.routeOverrideId ?? NO_ROUTE}
        options={routeOptions(routes, form.routeOverrideId, routeLabels)}
        onValue={(value) => set({ routeOverrideId: value === NO_ROUTE ? null : value } as Partial<F>)}
      />
    </>
  );
}

interface Lists {
  viewer: Role | null;
  domains: readonly DomainRow[];
  routes: readonly UserRoute[];
  routeLabels: ReadonlyMap<string, string>;
}

export interface AddAccountDialogProps extends Lists {
  /** "user" adds a user of `domainId`; "administrator" adds a Backup Admin. */
  kind: 'user' | 'administrator';
  domainId: string | null;
  onDone: () => void;
  onClose: () => void;
}

export function AddAccountDialog({ kind, domainId, viewer, domains, routes, routeLabels, onDone, onClose }: AddAccountDialogProps) {
  const title = kind === 'user' ? 'Add user' : 'Add Backup Admin';
  const [form, setForm] = useState<NewAccountForm>({
    username: '',
    displayName: '',
    password: '',
    level2Password: '',
    role: kind === 'user' ? 'user' : 'backup_admin',
    domainId: kind === 'user' ? domainId : null,
    dailyTokenLimit: '',
    routeOverrideId: null,
  });
  const [errors, setErrors] = useState<FormErrors<NewAccountForm>>({});
  const set = (patch: Partial<NewAccountForm>) => setForm((f) => ({ ...f, ...patch }));

  const check = (): true | string => {
    const found = newAccountErrors(form);
    setErrors(found);
    if (isAdministratorRole(form.role) && !mayManageAdministrators(viewer)) return MANAGE_ADMINS_MESSAGE;
    return Object.keys(found).length > 0 ? LOCAL_REFUSAL_MESSAGE : true;
  };

  const create = async (): Promise<boolean> => {
    await callAdmin('admin-users', 'create', createRequest(form));
    showToast(`User ${form.username} created.`);
    onDone();
    return true;
  };

  return (
    <FormDialog title={title} confirmLabel="Create user" check={check} onSubmit={create} onClose={onClose} size="large">
      <NameFields form={form} set={set} errors={errors} />
      <Field label="Password" type="password" autoComplete="new-password" value={form.password} onValue={(password) => set({ password })} hint={PASSWORD_HINT} error={errors.password} required />
      <Field
        label="Level-2 password"
        type="password"
        autoComplete="new-password"
        value={form.level2Password}
        onValue={(level2Password) => set({ level2Password })}
        hint="Different from the login password; needed for uploads."
        error={errors.level2Password}
        required
      />
      <AccountFields form={form} set={set} errors={errors} viewer={viewer} domains={domains} routes={routes} routeLabels={routeLabels} />
    </FormDialog>
  );
}

export interface EditAccountDialogProps extends Lists {
  user: UserRecord;
  onDone: () => void;
  onClose: () => void;
}

export function EditAccountDialog({ user, viewer, domains, routes, routeLabels, onDone, onClose }: EditAccountDialogProps) {
  const [account, setAccount] = useState(() => ({
    username: user.username,
    displayName: user.displayName,
    role: user.role,
    domainId: user.domainId,
    dailyTokenLimit: user.dailyTokenLimit,
    routeOverrideId: user.routeOverrideId,
  }));
  const [form, setForm] = useState<EditForm>({
    username: user.username,
    displayName: user.displayName,
    role: user.role,
    domainId: user.domainId,
    dailyTokenLimit: user.dailyTokenLimit === null ? '' : formatCount(user.dailyTokenLimit),
    routeOverrideId: user.routeOverrideId,
  });
  const [errors, setErrors] = useState<FormErrors<EditForm>>({});
  const set = (patch: Partial<EditForm>) => setForm((f) => ({ ...f, ...patch }));

  const check = (): true | string => {
    const found = editErrors(form);
    setErrors(found);
    if ((isAdministratorRole(form.role) || isAdministratorRole(user.role)) && !mayManageAdministrators(viewer)) {
      return MANAGE_ADMINS_MESSAGE;
    }
    return Object.keys(found).length > 0 ? LOCAL_REFUSAL_MESSAGE : true;
  };

  const save = async (): Promise<boolean> => {
    const { rename, update } = editRequests(account, form);
    if (!rename && !update) return true;
    let changed = false;
    try {
      if (rename) {
        await callAdmin('admin-users', 'rename', { userId: user.id, ...rename });
        changed = true;
        // A retry after a refused update must not send the new name again.
        setAccount((a) => ({ ...a, username: form.username, displayName: form.displayName.trim() }));
      }
      if (update) await callAdmin('admin-users', 'update', { userId: user.id, ...update });
    } catch (error) {
      if (changed) onDone();
      throw error;
    }
    showToast('Changes saved.');
    onDone();
    return true;
  };

  return (
    <FormDialog title="Edit user" confirmLabel="Save changes" check={check} onSubmit={save} onClose={onClose} size="large">
      <NameFields form={form} set={set} errors={errors} />
      <AccountFields form={form} set={set} errors={errors} viewer={viewer} domains={domains} routes={routes} routeLabels={routeLabels} />
    </FormDialog>
  );
}

export interface ResetDialogProps {
  user: UserRecord;
  kind: 'password' | 'level2';
  onDone: () => void;
  onClose: () => void;
}

/** Reset password / Reset Level-2: a new password with the password rule, and a reason. */
export function ResetPasswordDialog({ user, kind, onDone, onClose }: ResetDialogProps) {
  const [password, setPassword] = useState('');
  const [error, setError] = useState<string | null>(null);
  const level2 = kind === 'level2';
  return (
    <ReasonDialog
      title={level2 ? 'Reset Level-2' : 'Reset password'}
      text={
        level2
          ? `A new Level-2 password for ${user.displayName} (${user.username}). It must differ from their sign-in password; wrong attempts are cleared.`
          : `A new sign-in password for ${user.displayName} (${user.username}).`
      }
      confirmLabel={level2 ? 'Reset Level-2' : 'Reset password'}
      check={() => {
        const problem = newPasswordError(password);
        setError(problem);
        return problem === null;
      }}
      onConfirm={async (reason) => {
        const typed = password;
        setPassword('');
        if (level2) await callAdmin('admin-users', 'setLevel2', { userId: user.id, level2Password: typed, reason });
        else await callAdmin('admin-users', 'setPassword', { userId: user.id, password: typed, reason });
        showToast(level2 ? 'Level-2 password reset.' : 'Password reset.');
        onDone();
      }}
      onClose={onClose}
    >
      <Field
        label={level2 ? 'New Level-2 password' : 'New password'}
        type="password"
        autoComplete="new-password"
        value={password}
        onValue={setPassword}
        hint={level2 ? `${PASSWORD_HINT} Different from the login password; needed for uploads.` : PASSWORD_HINT}
        error={error}
        required
      />
    </ReasonDialog>
  );
}
