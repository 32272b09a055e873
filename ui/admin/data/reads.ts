// What Data & Retention reads: the retention periods (tenant_settings), the
// legal holds (every active one, the newest 200 released), the people (from
// admin-users `list`) and domains to filter by, and the pages of the full
// export.

import type { SupabaseClient } from '@supabase/supabase-js';

import { AppError } from '../../bridge/errors';
import { DOMAIN_ID_PATTERN } from '../../catalogue/catalogue';
import { server } from '../../server/connection';
import { callAdmin, loadFailed, readAllRows, type AdminCall } from '../forms/calls';
import { momentOf } from '../time';
import { userRecords } from '../users/records';
import type { Pager } from './full_export';
import type { Retention } from './rules';

export const RELEASED_SHOWN = 200;

export interface LegalHold {
  id: string;
  filter: Record<string, unknown>;
  reason: string;
  createdAt: Date;
  releasedAt: Date | null;
  releaseReason: string | null;
}

export interface Person {
  id: string;
  username: string;
  displayName: string;
}

export interface DomainChoice {
  id: string;
  name: string;
}

export interface HoldLists {
  active: LegalHold[];
  released: LegalHold[];
}

export interface DataData extends HoldLists {
  retention: Retention;
  people: Person[];
  domains: DomainChoice[];
}

export interface DataReads {
  load(): Promise<DataData>;
  pager: Pager;
}

type Row = Record<string, unknown>;
const isRow = (v: unknown): v is Row => typeof v === 'object' && v !== null && !Array.isArray(v);

export function holdOf(value: unknown): LegalHold | null {
  if (!isRow(value) || typeof value.id !== 'string' || value.id === '') return null;
  if (!isRow(value.filter) || typeof value.reason !== 'string') return null;
  const createdAt = momentOf(value.created_at);
  if (!createdAt) return null;
  const releasedAt = value.released_at == null ? null : momentOf(value.released_at);
  if (value.released_at != null && !releasedAt) return null;
  const releaseReason = typeof value.release_reason === 'string' ? value.release_reason : null;
  return { id: value.id, filter: value.filter, reason: value.reason, createdAt, releasedAt, releaseReason };
}

const holds = (rows: unknown[]) => rows.map(holdOf).filter((h): h is LegalHold => h !== null);

const isDays = (v: unknown, min: number, max: number): v is number =>
  typeof v === 'number' && Number.isSafeInteger(v) && v >= min && v <= max;

export function retentionOf(row: unknown): Retention {
  if (!isRow(row) || !isDays(row.log_retention_days, 30, 36_500) || !isDays(row.answer_retention_days, 0, 3_650)) {
    throw loadFailed();
  }
  return { logRetentionDays: row.log_retention_days, answerRetentionDays: row.answer_retention_days };
}

const HOLD_COLUMNS = 'id,filter,reason,created_at,released_at,release_reason';

export function clientDataReads(client: () => SupabaseClient, call: AdminCall = callAdmin): DataReads {
  const retention = async () => {
    const { data, error } = await client().from('tenant_settings').select('log_retention_days,answer_retention_days').limit(1);
    if (error || !Array.isArray(data) || data.length !== 1) throw loadFailed();
    return retentionOf(data[0]);
  };
  const holdLists = async (): Promise<HoldLists> => {
    const [active, released] = await Promise.all([
      readAllRows((from, to) =>
        client()
          .from('legal_holds')
          .select(HOLD_COLUMNS)
          .is('released_at', null)
          .order('created_at', { ascending: false })
          .order('id', { ascending: false })
          .range(from, to),
      ),
      (async () => {
        const { data, error } = await client()
          .from('legal_holds')
          .select(HOLD_COLUMNS)
          .not('released_at', 'is', null)
          .order('released_at', { ascending: false })
          .order('id', { ascending: false })
          .limit(RELEASED_SHOWN);
        if (error || !Array.isArray(data)) throw loadFailed();
        return data as unknown[];
      })(),
    ]);
    return { active: holds(active), released: holds(released) };
  };
  const people = async (): Promise<Person[]> => {
    let answer: Record<string, unknown>;
    try {
      answer = await call('admin-users', 'list');
    } catch {
      throw loadFailed();
    }
    return userRecords(answer)
      .map(({ id, username, displayName }) => ({ id, username, displayName }))
      .sort((a, b) => a.username.localeCompare(b.username));
  };
  const domains = async (): Promise<DomainChoice[]> => {
    const rows = await readAllRows((from, to) => client().from('domains').select('id,name,sort_order').order('sort_order').order('id').range(from, to));
    return (rows as unknown[]).flatMap((r) =>
      isRow(r) && typeof r.id === 'string' && DOMAIN_ID_PATTERN.test(r.id) && typeof r.name === 'string' ? [{ id: r.id, name: r.name }] : [],
    );
  };
  const pager: Pager = async (table, key, afterKey, limit) => {
    let query = client().from(table).select('*');
    if (afterKey !== undefined) query = query.gt(key, afterKey);
    const { data, error } = await query.order(key, { ascending: true }).limit(limit);
    if (error || !Array.isArray(data)) throw new AppError('LOAD_FAILED');
    return data as Row[];
  };
  return {
    load: async () => {
      const [r, h, p, d] = await Promise.all([retention(), holdLists(), people(), domains()]);
      return { retention: r, ...h, people: p, domains: d };
    },
    pager,
  };
}

export const serverDataReads = (): DataReads => clientDataReads(() => server.supabase());
