// A2 Users & Domains: the domains with their switches, the users of the
// chosen domain, the administrators, and every change to an account.

import { useMemo, useState } from 'preact/hooks';

import { useAppState } from '../../app/hooks';
import { showToast } from '../../app/toasts';
import type { Role } from '../../app/state';
import { DOMAIN_GROUPS, catalogueEntry } from '../../catalogue/catalogue';
import { DomainIcon } from '../../catalogue/DomainIcon';
import { Banner, Button, Switch } from '../../design';
import { server } from '../../server/connection';
import { AdminSection } from '../forms/AdminSection';
import { callAdmin } from '../forms/calls';
import { adminErrorMessage } from '../forms/errors';
import { ReasonDialog } from '../forms/ReasonDialog';
import { formatCount } from '../forms/rules';
import { useLoad } from '../forms/useLoad';
import { AddAccountDialog, EditAccountDialog, ResetPasswordDialog } from './UserDialogs';
import { clientUsersReads, type DomainRow, type UsersData, type UsersReads, type UserRecord } from './records';
import { mayManageAccount, mayManageAdministrators } from './rules';
import { UserTable, type UserAction } from './UserTable';

export const USERS_INTRO = 'Switch domains on or off and manage the people who use them.';
export const SWITCH_OFF_TEXT = 'Users of this domain can no longer ask the AI until it is switched on again. Their history stays.';
export const SWITCHED_OFF_NOTE = 'This domain is switched off: its users cannot use AI until it is switched on again.';
export const ADMINS_NOTE = 'A Backup Admin has the same powers as the Admin (for recovery and leave periods).';
export const DISABLE_TEXT = 'The user is signed out at once and cannot sign in until enabled again. Logs are kept.';
export const FORCE_LOGOUT_TEXT = 'The user is returned to the sign-in screen on every PC within a minute.';

type Open =
  | { kind: 'add'; who: 'user' | 'administrator' }
  | { kind: 'edit' | 'password' | 'level2' | 'disable' | 'forceLogout'; user: UserRecord }
  | { kind: 'switchOff'; domain: DomainRow }
  | null;

/** "3 users" under a domain's name. */
export function userCountText(count: number): string {
  return count === 0 ? 'No users' : count === 1 ? '1 user' : `${formatCount(count)} users`;
}

function DomainsCard({
  domains,
  counts,
  chosen,
  onChoose,
  onSwitch,
}: {
  domains: readonly DomainRow[];
  counts: ReadonlyMap<string, number>;
  chosen: string | null;
  onChoose: (id: string) => void;
  onSwitch: (domain: DomainRow, on: boolean) => void;
}) {
  return (
    <section class="admin-card admin-card--wide" aria-label="Domains">
      <h3 class="admin-card__title">Domains</h3>
      {DOMAIN_GROUPS.map((group) => {
        const rows = domains.filter((d) => d.group_name === group);
        if (rows.length === 0) return null;
        return (
          <div key={group} class="admin-domains__group">
            <h4 class="admin-domains__group-title">{group}</h4>
            <ul class="admin-domains">
              {rows.map((domain) => {
                const icon = catalogueEntry(domain.id)?.icon;
                return (
                  <li key={domain.id} class="admin-domain" data-domain-id={domain.id} data-chosen={domain.id === chosen || undefined}>
                    {icon && <DomainIcon icon={icon} />}
                    <Switch
                      label={domain.name}
                      hint={userCountText(counts.get(domain.id) ?? 0)}
                      checked={domain.enabled}
                      onChange={(on) => onSwitch(domain, on)}
                    />
                    <Button
                      kind="ghost"
                      aria-pressed={domain.id === chosen}
                      aria-label={`Show the users of ${domain.name}`}
                      onClick={() => onChoose(domain.id)}
                    >
                      Users
                    </Button>
                  </li>
                );
              })}
            </ul>
          </div>
        );
      })}
    </section>
  );
}

export function UsersSection({ reads }: { reads?: UsersReads }) {
  const source = useMemo(() => reads ?? clientUsersReads(() => server.supabase()), [reads]);
  const { data, state, reload } = useLoad<UsersData>(() => source.load());
  const viewer = useAppState((s) => s.profile);
  const viewerRole: Role | null = viewer?.role ?? null;
  const [chosen, setChosen] = useState<string | null>(null);
  const [open, setOpen] = useState<Open>(null);
  const [switching, setSwitching] = useState<string | null>(null);
  const close = () => setOpen(null);
  const done = () => void reload();

  const switchOn = async (domain: DomainRow) => {
    setSwitching(domain.id);
    try {
      await callAdmin('admin-settings', 'setDomainEnabled', { domainId: domain.id, enabled: true });
      showToast(`${domain.name} switched on.`);
      await reload();
    } catch (error) {
      showToast(adminErrorMessage(error), 'error');
    } finally {
      setSwitching(null);
    }
  };

  const simple = async (action: 'unlock' | 'enable', user: UserRecord) => {
    try {
      await callAdmin('admin-users', action, { userId: user.id });
      showToast(action === 'unlock' ? `${user.username} unlocked.` : `${user.username} enabled.`);
      await reload();
    } catch (error) {
      showToast(adminErrorMessage(error), 'error');
    }
  };

  const act = (action: UserAction, user: UserRecord) => {
    if (action === 'unlock' || action === 'enable') void simple(action, user);
    else setOpen({ kind: action, user });
  };

  const domains = data?.domains ?? [];
  const chosenDomain = domains.find((d) => d.id === chosen) ?? null;
  const users = data?.users ?? [];
  const domainUsers = chosenDomain ? users.filter((u) => u.role === 'user' && u.domainId === chosenDomain.id) : [];
  const administrators = users.filter((u) => u.role !== 'user');
  const withoutDomain = users.filter((u) => u.role === 'user' && (u.domainId === null || !domains.some((d) => d.id === u.domainId)));
  const counts = new Map<string, number>();
  for (const user of users) if (user.role === 'user' && user.domainId) counts.set(user.domainId, (counts.get(user.domainId) ?? 0) + 1);
  const routeLabels = data?.routeLabels ?? new Map<string, string>();
  const lists = { viewer: viewerRole, domains, routes: data?.userRoutes ?? [], routeLabels };
  const tableProps = { routeLabels, viewerRole, onAction: act };

  return (
    <AdminSection code="A2" title="Users & Domains" intro={USERS_INTRO} state={state} onRetry={() => void reload()}>
      <DomainsCard
        domains={domains}
        counts={counts}
        chosen={chosen}
        onChoose={setChosen}
        onSwitch={(domain, on) => {
          if (switching) return;
          if (on) void switchOn(domain);
          else setOpen({ kind: 'switchOff', domain });
        }}
      />

      <section class="admin-card admin-card--wide" aria-label={chosenDomain ? `Users in ${chosenDomain.name}` : 'Users'}>
        <div class="admin-card__head">
          <h3 class="admin-card__title">{chosenDomain ? `Users in ${chosenDomain.name}` : 'Users'}</h3>
          <Button kind="primary" disabled={!chosenDomain} onClick={() => setOpen({ kind: 'add', who: 'user' })}>
            Add user
          </Button>
        </div>
        {!chosenDomain ? (
          <p class="muted">Choose a domain above to see its users.</p>
        ) : (
          <>
            {!chosenDomain.enabled && <Banner kind="warning">{SWITCHED_OFF_NOTE}</Banner>}
            <UserTable caption={`Users in ${chosenDomain.name}`} users={domainUsers} empty="No users in this domain yet." {...tableProps} />
          </>
        )}
      </section>

      <section class="admin-card admin-card--wide" aria-label="Administrators">
        <div class="admin-card__head">
          <h3 class="admin-card__title">Administrators</h3>
          {mayManageAdministrators(viewerRole) && (
            <Button onClick={() => setOpen({ kind: 'add', who: 'administrator' })}>Add Backup Admin</Button>
          )}
        </div>
        <p class="muted">{ADMINS_NOTE}</p>
        <UserTable caption="Administrators" users={administrators} showRole empty="No administrators." {...tableProps} />
      </section>

      {withoutDomain.length > 0 && (
        <section class="admin-card admin-card--wide" aria-label="Users without a domain">
          <h3 class="admin-card__title">Users without a domain</h3>
          <p class="muted">These users cannot use AI until they have a domain. Choose one with “Edit”.</p>
          <UserTable caption="Users without a domain" users={withoutDomain} {...tableProps} />
        </section>
      )}

      {open?.kind === 'add' && (open.who === 'user' || mayManageAdministrators(viewerRole)) && (
        <AddAccountDialog kind={open.who} domainId={chosenDomain?.id ?? null} {...lists} onDone={done} onClose={close} />
      )}
      {open?.kind === 'edit' && mayManageAccount(viewerRole, open.user.role) && (
        <EditAccountDialog user={open.user} {...lists} onDone={done} onClose={close} />
      )}
      {(open?.kind === 'password' || open?.kind === 'level2') && (
        <ResetPasswordDialog user={open.user} kind={open.kind} onDone={done} onClose={close} />
      )}
      {open?.kind === 'disable' && (
        <ReasonDialog
          title="Disable user"
          text={`${open.user.displayName} (${open.user.username}): ${DISABLE_TEXT}`}
          confirmLabel="Disable"
          danger
          onConfirm={async (reason) => {
            await callAdmin('admin-users', 'disable', { userId: open.user.id, reason });
            showToast(`${open.user.username} disabled.`);
            done();
          }}
          onClose={close}
        />
      )}
      {open?.kind === 'forceLogout' && (
        <ReasonDialog
          title="Force logout"
          text={`${open.user.displayName} (${open.user.username}): ${FORCE_LOGOUT_TEXT}`}
          confirmLabel="Force logout"
          onConfirm={async (reason) => {
            await callAdmin('admin-users', 'forceLogout', { userId: open.user.id, reason });
            showToast(`${open.user.username} is being signed out.`);
            done();
          }}
          onClose={close}
        />
      )}
      {open?.kind === 'switchOff' && (
        <ReasonDialog
          title="Switch off"
          text={`${open.domain.name}: ${SWITCH_OFF_TEXT}`}
          confirmLabel="Switch off"
          minLength={3}
          danger
          onConfirm={async (reason) => {
            await callAdmin('admin-settings', 'setDomainEnabled', { domainId: open.domain.id, enabled: false, reason });
            showToast(`${open.domain.name} switched off.`);
            done();
          }}
          onClose={close}
        />
      )}
    </AdminSection>
  );
}
