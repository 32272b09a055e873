// The full data export: every row of the company's tables, read in key order
// page by page, built into one JSON file of at most 100 MB.

import { AppError } from '../../bridge/errors';
import { loadFailed } from '../forms/calls';
import { istDate } from '../time';

export const EXPORT_PAGE_ROWS = 1_000;
export const EXPORT_MAX_PAGES = 1_000;
export const EXPORT_MAX_BYTES = 104_857_600;

export const TOO_LARGE_MESSAGE =
  'Your data is larger than 100 MB, the most one export file can hold. Ask your backend owner for a database backup, or export date ranges in Activity & Audit.';
export const TOO_MANY_PAGES_MESSAGE =
  'Your data has more records than one export file can hold. Ask your backend owner for a database backup, or export date ranges in Activity & Audit.';
export const KEYLESS_ROW_MESSAGE = 'A record without its key was returned.';

/** The tables of the export in their order, each with its label and the column its rows are ordered and paged by. */
export const EXPORT_TABLES = [
  { table: 'branding', label: 'Branding', key: 'id' },
  { table: 'tenant_settings', label: 'Company settings', key: 'id' },
  { table: 'domains', label: 'Domains', key: 'id' },
  { table: 'profiles', label: 'Users', key: 'id' },
  { table: 'ai_providers', label: 'AI providers', key: 'id' },
  { table: 'ai_routes', label: 'AI routes', key: 'id' },
  { table: 'model_prices', label: 'Model prices', key: 'id' },
  { table: 'budgets', label: 'Budgets', key: 'id' },
  { table: 'usage_daily', label: 'Daily usage', key: 'id' },
  { table: 'login_events', label: 'Sign-ins', key: 'id' },
  { table: 'prompt_log', label: 'Prompts', key: 'id' },
  { table: 'prompt_result', label: 'Prompt results', key: 'prompt_id' },
  { table: 'answer_store', label: 'Stored answers', key: 'prompt_id' },
  { table: 'upload_log', label: 'Uploads', key: 'id' },
  { table: 'export_log', label: 'Downloads', key: 'id' },
  { table: 'notifications', label: 'Notifications', key: 'id' },
  { table: 'notification_rules', label: 'Notification rules', key: 'type' },
  { table: 'admin_actions', label: 'Admin actions', key: 'id' },
  { table: 'deletion_log', label: 'Deletion Log', key: 'id' },
  { table: 'legal_holds', label: 'Legal holds', key: 'id' },
  { table: 'devices', label: 'PCs', key: 'id' },
  { table: 'notices', label: 'Notices', key: 'id' },
] as const;

export type ExportTable = (typeof EXPORT_TABLES)[number];
export type Row = Record<string, unknown>;
export type Key = string | number | boolean;

/**
 * Reads one page of a table: at most `limit` rows ordered by `key`, after
 * `afterKey` when given. A failed read rejects.
 */
export type Pager = (table: string, key: string, afterKey: Key | undefined, limit: number) => Promise<Row[]>;

/** "Reading Sign-ins (10 of 22)…" */
export function progressText(label: string, index: number, total: number): string {
  return `Reading ${label} (${index} of ${total})…`;
}

export interface ExportProgress {
  label: string;
  /** 1-based. */
  index: number;
  total: number;
  text: string;
}

export interface ReadTables {
  tables: Array<{ table: string; rows: Row[] }>;
  totalRows: number;
}

export interface ReadOptions {
  onProgress?: (progress: ExportProgress) => void;
  /** Checked between pages; true stops the read with CANCELLED. */
  cancelled?: () => boolean;
  /** The running limit of the rows' JSON length; the file's limit unless a test sets another. */
  maxBytes?: number;
}

function keyOf(row: Row, key: string): Key {
  const value = row[key];
  if (typeof value === 'string' || typeof value === 'boolean' || (typeof value === 'number' && Number.isFinite(value))) return value;
  throw new AppError('BAD_RESPONSE', KEYLESS_ROW_MESSAGE);
}

/**
 * Reads every row of the tables in order. Each page starts after the last key
 * of the one before; a short page ends the table. Stops with the size message
 * once the rows' JSON grows past the limit, and refuses a table that still
 * has rows after the most pages.
 */
export async function readExportTables(
  pager: Pager,
  tables: readonly ExportTable[] = EXPORT_TABLES,
  options: ReadOptions = {},
): Promise<ReadTables> {
  const maxBytes = options.maxBytes ?? EXPORT_MAX_BYTES;
  const result: ReadTables = { tables: [], totalRows: 0 };
  // The rows as they will sit in the file: their JSON, joined by commas.
  let jsonLength = 0;
  for (const [index, spec] of tables.entries()) {
    options.onProgress?.({
      label: spec.label,
      index: index + 1,
      total: tables.length,
      text: progressText(spec.label, index + 1, tables.length),
    });
    const rows: Row[] = [];
    let afterKey: Key | undefined;
    let complete = false;
    for (let page = 0; page < EXPORT_MAX_PAGES; page++) {
      if (options.cancelled?.()) throw new AppError('CANCELLED');
      let batch: Row[];
      try {
        batch = await pager(spec.table, spec.key, afterKey, EXPORT_PAGE_ROWS);
      } catch (error) {
        throw error instanceof AppError && error.code === 'CANCELLED' ? error : loadFailed();
      }
      if (!Array.isArray(batch) || batch.length > EXPORT_PAGE_ROWS) throw new AppError('BAD_RESPONSE');
      for (const row of batch) {
        if (typeof row !== 'object' || row === null || Array.isArray(row)) throw new AppError('BAD_RESPONSE');
        afterKey = keyOf(row, spec.key);
        jsonLength += JSON.stringify(row).length + 1;
        if (jsonLength > maxBytes) throw new AppError('TOO_LARGE', TOO_LARGE_MESSAGE);
        rows.push(row);
      }
      if (batch.length < EXPORT_PAGE_ROWS) {
        complete = true;
        break;
      }
    }
    if (!complete) throw new AppError('TOO_LARGE', TOO_MANY_PAGES_MESSAGE);
    result.tables.push({ table: spec.table, rows });
    result.totalRows += rows.length;
  }
  return result;
}

export interface ExportHeader {
  /** Unix seconds. */
  exportedAt: number;
  appVersion: string;
}

/** The export file's UTF-8 bytes; more than the limit is the size message. */
export function buildExportFile(read: ReadTables, header: ExportHeader, maxBytes = EXPORT_MAX_BYTES): Uint8Array {
  const tables: Record<string, Row[]> = {};
  for (const { table, rows } of read.tables) tables[table] = rows;
  let text: string;
  try {
    text = JSON.stringify({
      format: 'corvane-data-export',
      version: 1,
      exportedAt: header.exportedAt,
      appVersion: header.appVersion,
      tables,
    });
  } catch {
    // A string longer than the engine can hold.
    throw new AppError('TOO_LARGE', TOO_LARGE_MESSAGE);
  }
  // Every UTF-16 unit is at least one UTF-8 byte: a text this long is too large before it is encoded.
  if (text.length > maxBytes) throw new AppError('TOO_LARGE', TOO_LARGE_MESSAGE);
  const bytes = new TextEncoder().encode(text);
  if (bytes.length > maxBytes) throw new AppError('TOO_LARGE', TOO_LARGE_MESSAGE);
  return bytes;
}

/** "Full data export 14-12-2026.json", with the IST date of the moment. */
export function fullExportFileName(at: Date): string {
  return `Full data export ${istDate(at)}.json`;
}
