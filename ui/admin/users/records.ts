// The records Users & Domains shows: users from `admin-users` `list`, the
// domains, and the user routes that can be a model override. Rows of another
// shape are dropped.

import type { SupabaseClient } from '@supabase/supabase-js';

import type { Role } from '../../app/state';
import { DOMAIN_ID_PATTERN, type Tier } from '../../catalogue/catalogue';
import { callAdmin, readAllRows, type AdminCall } from '../forms/calls';
import { momentOf } from '../time';

export type UserStatus = 'active' | 'disabled' | 'locked';

export interface UserRecord {
  id: string;
  username: string;
  displayName: string;
  role: Role;
  domainId: string | null;
  domainName: string | null;
  status: UserStatus;
  failedLogins: number;
  dailyTokenLimit: number | null;
  routeOverrideId: string | null;
  level2Set: boolean;
  level2Locked: boolean;
  lastLoginAt: number | null;
  createdAt: Date | null;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const ROLES: readonly Role[] = ['user', 'admin', 'backup_admin'];
const STATUSES: readonly UserStatus[] = ['active', 'disabled', 'locked'];

const isText = (v: unknown, max: number): v is string => typeof v === 'string' && v.length >= 1 && v.length <= max;
const isCount = (v: unknown): v is number => typeof v === 'number' && Number.isSafeInteger(v) && v >= 0;

export function userRecord(value: unknown): UserRecord | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.id !== 'string' || !UUID.test(v.id)) return null;
  if (!isText(v.username, 64) || !isText(v.displayName, 100)) return null;
  if (!ROLES.includes(v.role as Role) || !STATUSES.includes(v.status as UserStatus)) return null;
  const domainId = v.domainId ?? null;
  if (domainId !== null && !(typeof domainId === 'string' && DOMAIN_ID_PATTERN.test(domainId))) return null;
  const domainName = v.domainName ?? null;
  if (domainName !== null && !isText(domainName, 200)) return null;
  const failedLogins = v.failedLogins ?? 0;
  if (!isCount(failedLogins)) return null;
  const limit = v.dailyTokenLimit ?? null;
  if (limit !== null && !(isCount(limit) && limit >= 1)) return null;
  const route = v.routeOverrideId ?? null;
  if (route !== null && !(typeof route === 'string' && UUID.test(route))) return null;
  if (typeof v.level2Set !== 'boolean' || typeof v.level2Locked !== 'boolean') return null;
  const lastLogin = v.lastLoginAt ?? null;
  if (lastLogin !== null && !isCount(lastLogin)) return null;
  return {
    id: v.id,
    username: v.username,
    displayName: v.displayName,
    role: v.role as Role,
    domainId,
    domainName,
    status: v.status as UserStatus,
    failedLogins,
    dailyTokenLimit: limit,
    routeOverrideId: route,
    level2Set: v.level2Set,
    level2Locked: v.level2Locked,
    lastLoginAt: lastLogin,
    createdAt: momentOf(v.createdAt),
  };
}

/** The users of a `list` answer, leaving out rows of another shape. */
export function userRecords(answer: Record<string, unknown>): UserRecord[] {
  if (!Array.isArray(answer.users)) return [];
  return answer.users.map(userRecord).filter((user): user is UserRecord => user !== null);
}

export interface DomainRow {
  id: string;
  name: string;
  group_name: string;
  enabled: boolean;
  default_tier: Tier;
  default_daily_tokens: number;
  sort_order: number;
}

const TIERS: readonly Tier[] = ['premium', 'standard', 'economy'];

export function domainRow(value: unknown): DomainRow | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.id !== 'string' || !DOMAIN_ID_PATTERN.test(v.id) || !isText(v.name, 200) || !isText(v.group_name, 200)) return null;
  if (typeof v.enabled !== 'boolean' || !TIERS.includes(v.default_tier as Tier)) return null;
  const tokens = Number(v.default_daily_tokens);
  if (!isCount(tokens) || !isCount(v.sort_order)) return null;
  return { ...(v as unknown as DomainRow), default_daily_tokens: tokens };
}

export const PROVIDER_NAMES: Readonly<Record<string, string>> = {
  anthropic: 'Anthropic',
  openai: 'OpenAI',
  google: 'Google Gemini',
  azure_openai: 'Azure OpenAI',
};

export interface UserRoute {
  id: string;
  /** The key's label with the provider, then the model. */
  label: string;
}

interface RouteRow {
  id: string;
  scope: string;
  scope_id: string | null;
  provider_id: string | null;
  model: string | null;
}

interface ProviderRow {
  id: string;
  provider: string;
  label: string;
}

/** "Main key (OpenAI) · gpt-4.1" */
export function routeLabel(route: RouteRow, providers: ReadonlyMap<string, ProviderRow>): string {
  const provider = route.provider_id ? providers.get(route.provider_id) : undefined;
  const key = provider ? `${provider.label} (${PROVIDER_NAMES[provider.provider] ?? provider.provider})` : 'No key';
  return `${key} · ${route.model ?? ''}`.trim();
}

/** The user routes to choose from, each named by its model and the person it belongs to. */
export function userRouteChoices(
  routes: readonly RouteRow[],
  labels: ReadonlyMap<string, string>,
  users: readonly UserRecord[],
): UserRoute[] {
  const owners = new Map(users.map((u) => [u.id, u.username]));
  return routes
    .filter((r) => r.scope === 'user')
    .map((r) => {
      const owner = r.scope_id ? owners.get(r.scope_id) : undefined;
      return { id: r.id, label: owner ? `${labels.get(r.id)} — as for ${owner}` : labels.get(r.id)! };
    })
    .sort((a, b) => a.label.localeCompare(b.label));
}

export interface UsersData {
  users: UserRecord[];
  domains: DomainRow[];
  /** Every route by id (for the labels of overrides), and the user routes to offer. */
  routeLabels: ReadonlyMap<string, string>;
  userRoutes: UserRoute[];
}

export interface UsersReads {
  load(): Promise<UsersData>;
}

export function clientUsersReads(client: () => SupabaseClient, call: AdminCall = callAdmin): UsersReads {
  return {
    async load() {
      const [list, domains, routes, providers] = await Promise.all([
        call('admin-users', 'list'),
        readAllRows<unknown>((a, b) =>
          client().from('domains').select('id,name,group_name,enabled,default_tier,default_daily_tokens,sort_order').order('sort_order').range(a, b),
        ),
        readAllRows<RouteRow>((a, b) => client().from('ai_routes').select('id,scope,scope_id,provider_id,model').order('id').range(a, b)),
        readAllRows<ProviderRow>((a, b) => client().from('ai_providers').select('id,provider,label').order('id').range(a, b)),
      ]);
      const byId = new Map(providers.map((p) => [p.id, p]));
      const routeLabels = new Map(routes.map((r) => [r.id, routeLabel(r, byId)]));
      const users = userRecords(list);
      return {
        users,
        domains: domains.map(domainRow).filter((d): d is DomainRow => d !== null),
        routeLabels,
        userRoutes: userRouteChoices(routes, routeLabels, users),
      };
    },
  };
}
