// What the AI and budget sections read from the company server: the tables
// as the row rules show them to Administrators, and the users through
// `admin-users`. Rows of another shape are dropped.

import type { SupabaseClient } from '@supabase/supabase-js';

import type { Tier } from '../../catalogue/catalogue';
import { server } from '../../server/connection';
import { usdInrRate } from '../budgets/meter';
import { callAdmin, loadFailed, readAllRows } from '../forms/calls';
import { isProviderKind, isTier, type KeyStatus, type ProviderKey } from './keys';
import type { PriceRow } from './prices';
import type { Route, RouteScope } from './routes';

type Row = Record<string, unknown>;

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const KEY_STATUSES: readonly string[] = ['untested', 'active', 'error', 'revoked'];

function isRow(value: unknown): value is Row {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

/** A number as PostgREST sends numeric and bigint columns (a JSON number, or text). */
export function numberOf(value: unknown): number | null {
  const number = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  return typeof number === 'number' && Number.isFinite(number) ? number : null;
}

function optionalNumber(value: unknown): number | null | undefined {
  if (value === null) return null;
  return numberOf(value) ?? undefined;
}

export function providerKeyOf(row: unknown): ProviderKey | null {
  if (!isRow(row)) return null;
  const id = text(row.id);
  const label = text(row.label);
  const status = row.status;
  if (!id || !label || !isProviderKind(row.provider) || typeof status !== 'string' || !KEY_STATUSES.includes(status)) return null;
  const keyLast4 = row.key_last4 === null ? null : text(row.key_last4);
  if (keyLast4 === null && row.key_last4 !== null) return null;
  return {
    id,
    provider: row.provider,
    label,
    baseUrl: text(row.base_url),
    keyLast4,
    status: status as KeyStatus,
    createdAt: typeof row.created_at === 'string' ? row.created_at : '',
  };
}

export function routeOf(row: unknown): Route | null {
  if (!isRow(row)) return null;
  const id = text(row.id);
  const providerId = text(row.provider_id);
  const model = text(row.model);
  const scope = row.scope;
  if (!id || !providerId || !model || (scope !== 'default' && scope !== 'domain' && scope !== 'user')) return null;
  const scopeId = row.scope_id === null ? null : text(row.scope_id);
  if ((scope === 'default') !== (scopeId === null)) return null;
  const classifierProviderId = row.classifier_provider_id === null ? null : text(row.classifier_provider_id);
  const classifierModel = row.classifier_model === null ? null : text(row.classifier_model);
  const maxOutputTokens = optionalNumber(row.max_output_tokens);
  const temperature = optionalNumber(row.temperature);
  if (maxOutputTokens === undefined || temperature === undefined) return null;
  return {
    id,
    scope: scope as RouteScope,
    scopeId,
    providerId,
    model,
    classifierProviderId,
    classifierModel: classifierProviderId === null ? null : classifierModel,
    maxOutputTokens,
    temperature,
  };
}

export function priceRowOf(row: unknown): PriceRow | null {
  if (!isRow(row)) return null;
  const id = text(row.id);
  const displayName = text(row.display_name);
  if (!id || !displayName || !isProviderKind(row.provider)) return null;
  const prices = [row.input_per_mtok, row.cached_input_per_mtok, row.output_per_mtok].map(optionalNumber);
  if (prices.some((price) => price === undefined)) return null;
  return {
    id,
    provider: row.provider,
    modelId: text(row.model_id),
    displayName,
    tier: isTier(row.tier) ? row.tier : null,
    classifier: row.classifier === true,
    inputPerMtok: prices[0]!,
    cachedInputPerMtok: prices[1]!,
    outputPerMtok: prices[2]!,
    isExample: row.is_example !== false,
  };
}

/** A domain of the company server's catalogue copy. */
export interface DomainRow {
  id: string;
  name: string;
  tier: Tier;
  defaultDailyTokens: number;
  sortOrder: number;
}

export function domainRowOf(row: unknown): DomainRow | null {
  if (!isRow(row)) return null;
  const id = text(row.id);
  const name = text(row.name);
  const defaultDailyTokens = numberOf(row.default_daily_tokens);
  const sortOrder = numberOf(row.sort_order);
  if (!id || !name || !isTier(row.default_tier) || defaultDailyTokens === null || sortOrder === null) return null;
  return { id, name, tier: row.default_tier, defaultDailyTokens, sortOrder };
}

/** A user as `admin-users` `list` answers, as far as these sections need it. */
export interface UserRow {
  id: string;
  username: string;
  displayName: string;
}

export function userRowOf(row: unknown): UserRow | null {
  if (!isRow(row)) return null;
  const id = text(row.id);
  const username = text(row.username);
  const displayName = typeof row.displayName === 'string' ? row.displayName : null;
  if (!id || !UUID.test(id) || !username || displayName === null) return null;
  return { id, username, displayName };
}

function rowsOf<T>(rows: readonly unknown[], parse: (row: unknown) => T | null): T[] {
  return rows.map(parse).filter((row): row is T => row !== null);
}

/** Runs one supabase-js read; a failure of any kind is LOAD_FAILED. */
async function readOnce(query: PromiseLike<{ data: unknown; error: unknown }>): Promise<unknown> {
  let answer: { data: unknown; error: unknown };
  try {
    answer = await query;
  } catch {
    throw loadFailed();
  }
  if (answer.error) throw loadFailed();
  return answer.data;
}

export interface ModelReads {
  keys(): Promise<ProviderKey[]>;
  routes(): Promise<Route[]>;
  prices(): Promise<PriceRow[]>;
  /** `usd_inr_rate`, or 88 when it is not set. */
  rate(): Promise<number>;
  domains(): Promise<DomainRow[]>;
  users(): Promise<UserRow[]>;
}

export function clientModelReads(client: () => SupabaseClient, listUsers = () => callAdmin('admin-users', 'list')): ModelReads {
  return {
    keys: async () =>
      rowsOf(
        await readAllRows((from, to) =>
          client()
            .from('ai_providers')
            .select('id,provider,label,base_url,key_last4,status,created_at')
            .order('created_at')
            .order('id')
            .range(from, to),
        ),
        providerKeyOf,
      ),
    routes: async () =>
      rowsOf(
        await readAllRows((from, to) =>
          client()
            .from('ai_routes')
            .select('id,scope,scope_id,provider_id,model,classifier_provider_id,classifier_model,max_output_tokens,temperature')
            .order('id')
            .range(from, to),
        ),
        routeOf,
      ),
    prices: async () =>
      rowsOf(
        await readAllRows((from, to) =>
          client()
            .from('model_prices')
            .select('id,provider,model_id,display_name,tier,classifier,input_per_mtok,cached_input_per_mtok,output_per_mtok,is_example')
            .order('provider')
            .order('display_name')
            .order('id')
            .range(from, to),
        ),
        priceRowOf,
      ),
    rate: async () => {
      const data = await readOnce(client().from('tenant_settings').select('usd_inr_rate').limit(1));
      if (!Array.isArray(data)) throw loadFailed();
      return usdInrRate(isRow(data[0]) ? data[0].usd_inr_rate : null);
    },
    domains: async () => {
      const data = await readOnce(
        client().from('domains').select('id,name,default_tier,default_daily_tokens,sort_order').order('sort_order'),
      );
      if (!Array.isArray(data)) throw loadFailed();
      return rowsOf(data, domainRowOf);
    },
    users: async () => {
      const answer = await listUsers();
      if (!Array.isArray(answer.users)) throw loadFailed();
      return rowsOf(answer.users, userRowOf).sort((a, b) => a.username.localeCompare(b.username, 'en'));
    },
  };
}

export const serverModelReads: ModelReads = clientModelReads(() => server.supabase());
