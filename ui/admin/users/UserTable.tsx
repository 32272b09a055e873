// A list of accounts with their chips, limits, override, last sign-in and
// the actions the signed-in administrator may take on each.

import type { Role } from '../../app/state';
import { formatCount } from '../forms/rules';
import { istDateTime } from '../time';
import type { UserRecord } from './records';
import { mayManageAccount, ROLE_LABELS } from './rules';

export type UserAction = 'edit' | 'password' | 'level2' | 'unlock' | 'enable' | 'disable' | 'forceLogout';

const STATUS_CHIPS = { active: 'Active', disabled: 'Disabled', locked: 'Locked' } as const;

/** The chips of an account's state. */
export function statusChips(user: UserRecord): string[] {
  const chips: string[] = [STATUS_CHIPS[user.status]];
  if (user.level2Locked) chips.push('Level-2 locked');
  return chips;
}

/** "Model override": the route's label, "None", or "Route removed" when the route is gone. */
export function overrideLabel(user: UserRecord, routeLabels: ReadonlyMap<string, string>): string {
  if (user.routeOverrideId === null) return 'None';
  return routeLabels.get(user.routeOverrideId) ?? 'Route removed';
}

/** "Daily limit": the user's own, else the domain's default (an administrator has none). */
export function dailyLimitText(user: UserRecord): string {
  if (user.dailyTokenLimit !== null) return formatCount(user.dailyTokenLimit);
  return user.role === 'user' ? 'Domain default' : 'None';
}

export function lastSignIn(user: UserRecord): string {
  return user.lastLoginAt === null ? 'Never' : `${istDateTime(new Date(user.lastLoginAt * 1_000))} IST`;
}

/** The actions of a row, in the order they are offered. */
export function rowActions(user: UserRecord): Array<[UserAction, string]> {
  const actions: Array<[UserAction, string]> = [
    ['edit', 'Edit'],
    ['password', 'Reset password'],
    ['level2', 'Reset Level-2'],
  ];
  if (user.status === 'locked' || user.level2Locked) actions.push(['unlock', 'Unlock']);
  actions.push(user.status === 'disabled' ? ['enable', 'Enable'] : ['disable', 'Disable']);
  actions.push(['forceLogout', 'Force logout']);
  return actions;
}

export interface UserTableProps {
  caption: string;
  users: readonly UserRecord[];
  routeLabels: ReadonlyMap<string, string>;
  viewerRole: Role | null;
  onAction: (action: UserAction, user: UserRecord) => void;
  showRole?: boolean;
  empty?: string;
}

export function UserTable({ caption, users, routeLabels, viewerRole, onAction, showRole = false, empty }: UserTableProps) {
  const sorted = [...users].sort((a, b) => a.username.localeCompare(b.username));
  return (
    <div class="table-wrap" role="region" aria-label={caption} tabIndex={0}>
      <table class="table admin-users">
        <caption class="visually-hidden">{caption}</caption>
        <thead>
          <tr>
            <th scope="col">User</th>
            {showRole && <th scope="col">Role</th>}
            <th scope="col">Status</th>
            <th scope="col" class="num">
              Daily limit
            </th>
            <th scope="col">Model override</th>
            <th scope="col">Last sign-in</th>
            <th scope="col">Actions</th>
          </tr>
        </thead>
        <tbody>
          {sorted.length === 0 && empty ? (
            <tr>
              <td colSpan={showRole ? 7 : 6} class="table__empty">
                {empty}
              </td>
            </tr>
          ) : (
            sorted.map((user) => {
              const allowed = mayManageAccount(viewerRole, user.role);
              return (
                <tr key={user.id} data-username={user.username} data-user-id={user.id}>
                  <td>
                    <span class="admin-users__name">{user.displayName}</span>
                    <span class="muted admin-users__username">{user.username}</span>
                  </td>
                  {showRole && <td>{ROLE_LABELS[user.role]}</td>}
                  <td>
                    <span class="admin-chips">
                      {statusChips(user).map((chip) => (
                        <span key={chip} class="admin-chip" data-chip={chip}>
                          {chip}
                        </span>
                      ))}
                    </span>
                  </td>
                  <td class="num">{dailyLimitText(user)}</td>
                  <td>{overrideLabel(user, routeLabels)}</td>
                  <td>{lastSignIn(user)}</td>
                  <td>
                    <span class="admin-actions">
                      {rowActions(user).map(([action, label]) => (
                        <button
                          // Disable and Enable are one button that changes, so the focus stays on it.
                          key={action === 'enable' ? 'disable' : action}
                          type="button"
                          class="btn btn--secondary admin-actions__button"
                          disabled={!allowed}
                          title={allowed ? undefined : 'Only the Admin can manage Admin and Backup Admin accounts.'}
                          onClick={() => onAction(action, user)}
                        >
                          {label}
                        </button>
                      ))}
                    </span>
                  </td>
                </tr>
              );
            })
          )}
        </tbody>
      </table>
    </div>
  );
}
