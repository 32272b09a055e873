// What Activity & Audit reads from the company server: a tab's rows by page
// and their exact count up to a time, the people and PCs that name them, the
// results of questions, and the opening of an upload.

import type { SupabaseClient } from '@supabase/supabase-js';

import { AppError } from '../../bridge/errors';
import { containsPattern } from '../../history/rows';
import { loadFailed, readAllRows } from '../forms/calls';
import { istMidnight, istMidnightAfter, type AuditFilter } from './filters';
import type { AuditTab, Row } from './tabs';

export const SCREEN_PAGE_ROWS = 100;
export const FETCH_PAGE_ROWS = 1_000;
export const DEVICE_LIMIT = 1_000;
/** Question ids per read of their results, so the address stays short. */
const RESULT_IDS_PER_READ = 150;

/** Where a read stops: at the newest row shown (included), or before a moment (excluded). */
export type Ceiling = { upTo: string } | { before: string } | null;

export interface Person {
  id: string;
  username: string;
}

export interface UploadToOpen {
  fileName: string;
  mimeType: string;
  sizeBytes: number;
  sha256: string;
  storagePath: string;
}

export interface AuditReads {
  /** `rows` rows from the `offset`-th newest matching row, under the ceiling. */
  page(tab: AuditTab, filter: AuditFilter, ceiling: Ceiling, offset: number, rows: number): Promise<Row[]>;
  count(tab: AuditTab, filter: AuditFilter, ceiling: Ceiling): Promise<number>;
  people(): Promise<Person[]>;
  /** PC names by device id. */
  pcs(): Promise<Map<string, string>>;
  /** The `prompt_result` rows of the questions, by question id. */
  results(promptIds: string[]): Promise<Map<string, Row>>;
  /** Records the opening and answers what the preview needs. */
  openUpload(uploadId: string): Promise<UploadToOpen>;
}

/** The operations of a table query that this file uses. */
export interface Query extends PromiseLike<Answer> {
  eq(column: string, value: string): Query;
  gte(column: string, value: string): Query;
  lt(column: string, value: string): Query;
  lte(column: string, value: string): Query;
  like(column: string, pattern: string): Query;
  ilike(column: string, pattern: string): Query;
  or(filters: string): Query;
  order(column: string, options: { ascending: boolean }): Query;
  range(from: number, to: number): Query;
}

/** A prefix match for LIKE: the prefix's own `%`, `_` and backslash taken literally. */
export function prefixPattern(prefix: string): string {
  return `${prefix.replace(/[\\%_]/g, (sign) => `\\${sign}`)}%`;
}

/** A value inside an or=() tree, quoted so dots, commas and brackets stay part of it. */
function quotedValue(value: string): string {
  return `"${value.replace(/[\\"]/g, (sign) => `\\${sign}`)}"`;
}

/** The or=() tree of a case-insensitive contains-match on several columns. */
export function searchTree(columns: readonly string[], search: string): string {
  const pattern = quotedValue(containsPattern(search));
  return columns.map((column) => `${column}.ilike.${pattern}`).join(',');
}

/** Applies the tab's fixed filter, the filters and the ceiling to a query. */
export function applyFilters(query: Query, tab: AuditTab, filter: AuditFilter, ceiling: Ceiling): Query {
  let q = query;
  if (tab.fixed) q = q.eq(tab.fixed.column, tab.fixed.value);
  if (filter.from) q = q.gte('created_at', istMidnight(filter.from).toISOString());
  if (filter.to) q = q.lt('created_at', istMidnightAfter(filter.to).toISOString());
  if (ceiling && 'upTo' in ceiling) q = q.lte('created_at', ceiling.upTo);
  if (ceiling && 'before' in ceiling) q = q.lt('created_at', ceiling.before);
  if (filter.domainId && tab.hasDomain) q = q.eq('domain_id', filter.domainId);
  if (filter.userId) q = q.eq(tab.person.column, filter.userId);
  if (filter.event && tab.event) {
    q = tab.event.prefix ? q.like(tab.event.column, prefixPattern(filter.event)) : q.eq(tab.event.column, filter.event);
  }
  if (filter.search !== '') {
    const [only, ...more] = tab.searchIn;
    q = more.length === 0 ? q.ilike(only!, containsPattern(filter.search)) : q.or(searchTree(tab.searchIn, filter.search));
  }
  return q;
}

export interface Answer {
  data: unknown;
  error: unknown;
  count?: number | null;
}

async function answerOf(query: PromiseLike<Answer>): Promise<Answer> {
  let answer: Answer;
  try {
    answer = await query;
  } catch {
    throw loadFailed();
  }
  if (answer.error) throw loadFailed();
  return answer;
}

function rowsOf(data: unknown): Row[] {
  if (!Array.isArray(data)) throw loadFailed();
  return data.filter((row): row is Row => typeof row === 'object' && row !== null && !Array.isArray(row));
}

function uploadOf(answer: unknown): UploadToOpen {
  const a = (typeof answer === 'object' && answer !== null ? answer : {}) as Record<string, unknown>;
  const size = typeof a.sizeBytes === 'string' && /^\d+$/.test(a.sizeBytes) ? Number(a.sizeBytes) : a.sizeBytes;
  if (
    typeof a.fileName !== 'string' ||
    typeof a.mimeType !== 'string' ||
    typeof size !== 'number' ||
    !Number.isSafeInteger(size) ||
    size < 1 ||
    typeof a.sha256 !== 'string' ||
    typeof a.storagePath !== 'string'
  ) {
    throw new AppError('BAD_RESPONSE');
  }
  return { fileName: a.fileName, mimeType: a.mimeType, sizeBytes: size, sha256: a.sha256, storagePath: a.storagePath };
}

export function clientAuditReads(client: () => SupabaseClient): AuditReads {
  return {
    async page(tab, filter, ceiling, offset, rows) {
      const query = applyFilters(client().from(tab.table).select(tab.select) as unknown as Query, tab, filter, ceiling)
        .order('created_at', { ascending: false })
        .order('id', { ascending: false })
        .range(offset, offset + rows - 1);
      return rowsOf((await answerOf(query)).data);
    },
    async count(tab, filter, ceiling) {
      const counted = client().from(tab.table).select('id', { count: 'exact', head: true }) as unknown as Query;
      const query = applyFilters(counted, tab, filter, ceiling);
      const { count } = await answerOf(query);
      if (typeof count !== 'number') throw loadFailed();
      return count;
    },
    async people() {
      const rows = await readAllRows<Row>((from, to) =>
        client().from('profiles').select('id,username').order('username').order('id').range(from, to),
      );
      return rows
        .filter((row) => typeof row.id === 'string' && typeof row.username === 'string')
        .map((row) => ({ id: row.id as string, username: row.username as string }));
    },
    async pcs() {
      const query = client()
        .from('devices')
        .select('device_id,device_name')
        .order('last_seen', { ascending: false, nullsFirst: false })
        .order('device_id')
        .limit(DEVICE_LIMIT);
      const names = new Map<string, string>();
      for (const row of rowsOf((await answerOf(query)).data)) {
        if (typeof row.device_id === 'string') names.set(row.device_id, typeof row.device_name === 'string' && row.device_name !== '' ? row.device_name : 'Unnamed PC');
      }
      return names;
    },
    async results(promptIds) {
      const found = new Map<string, Row>();
      for (let start = 0; start < promptIds.length; start += RESULT_IDS_PER_READ) {
        const ids = promptIds.slice(start, start + RESULT_IDS_PER_READ);
        const query = client()
          .from('prompt_result')
          .select('prompt_id,provider,model,status,input_tokens,output_tokens,est_cost,answer_sha256')
          .in('prompt_id', ids);
        for (const row of rowsOf((await answerOf(query)).data)) if (typeof row.prompt_id === 'string') found.set(row.prompt_id, row);
      }
      return found;
    },
    async openUpload(uploadId) {
      const { data, error } = await client().rpc('log_upload_opened', { p_upload_id: uploadId });
      if (error) {
        const code = (error as { code?: string }).code;
        throw new AppError(code === 'P0002' ? 'NOT_FOUND' : 'INTERNAL');
      }
      return uploadOf(data);
    },
  };
}
