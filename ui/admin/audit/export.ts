// Exporting a tab: count what matches up to now, refuse more rows than the
// format holds, read them in pages of 1,000 up to the export moment, build the
// file, save it where the Administrator chooses and record the export on the
// company server. The moment is the newest matching record's own time as the
// server wrote it, so a PC whose clock runs ahead or behind neither takes in
// records that arrive during the export nor leaves out the newest ones.

import type { SupabaseClient } from '@supabase/supabase-js';

import { host } from '../../bridge/commands';
import { AppError } from '../../bridge/errors';
import { domainView } from '../../catalogue/catalogue';
import { MAX_SAVE_BYTES } from '../../preview/download';
import { saveRecordedExport, type RecordedExportDependencies, type RecordedExportOutcome } from '../forms/recorded_export';
import { server } from '../../server/connection';
import { istDate } from '../time';
import type { ExportTable } from './export_files';
import { EXPORT_FORMATS, type ExportFormat } from './export_formats';
import { dayLabel, exportFilterObject, istTimeCell, type AuditFilter } from './filters';
import { FETCH_PAGE_ROWS, type AuditReads, type Ceiling } from './reads';
import { eventLabel, type AuditTab, type Row, type RowContext } from './tabs';

export const TOO_MANY_ROWS_MESSAGE = 'Too many rows for this format. Narrow the date range or the filters.';
export const FILE_SIZE_MESSAGE = 'This file cannot be saved: it is empty or larger than 100 MB.';

export interface AuditExportDependencies extends RecordedExportDependencies {
  reads: AuditReads;
  now(): Date;
}

export interface ExportRequest {
  tab: AuditTab;
  filter: AuditFilter;
  format: ExportFormat;
  /** Names of people and PCs, as the tab shows them. */
  names: Pick<RowContext, 'userName' | 'pcName'>;
  exportedBy: string;
  onProgress?: (read: number, total: number) => void;
  /** The file is being made, then saved. */
  onStep?: (step: 'building' | 'saving') => void;
}

export type ExportOutcome = RecordedExportOutcome;

/** "Audit Logins 14-12-2026.xlsx" */
export function exportFileName(tab: AuditTab, format: ExportFormat, at: Date): string {
  return `Audit ${tab.label} ${istDate(at)}.${format}`;
}

/** The item and value lines that describe an export's filters. */
export function filterLines(
  tab: AuditTab,
  filter: AuditFilter,
  userName: (id: string) => string,
  rows: number,
  exportedBy: string,
  at: Date,
): [string, string][] {
  const domain = filter.domainId ? (domainView(filter.domainId)?.name ?? filter.domainId) : 'All';
  return [
    ['Tab', tab.label],
    ['From', filter.from ? dayLabel(filter.from) : 'Beginning'],
    ['To', filter.to ? dayLabel(filter.to) : 'Today'],
    ['Domain', domain],
    ['User', filter.userId ? userName(filter.userId) : 'All'],
    ['Event', eventLabel(tab, filter.event)],
    ['Search', filter.search === '' ? '—' : filter.search],
    ['Rows', String(rows)],
    ['Exported by', exportedBy],
    ['Exported at', `${istTimeCell(at)} IST`],
  ];
}

/** Reads every row of the tab up to the ceiling, in pages of 1,000. */
async function readRows(deps: AuditExportDependencies, request: ExportRequest, ceiling: Ceiling, total: number): Promise<Row[]> {
  const rows: Row[] = [];
  if (ceiling === null) return rows;
  while (rows.length < total) {
    const page = await deps.reads.page(request.tab, request.filter, ceiling, rows.length, FETCH_PAGE_ROWS);
    rows.push(...page);
    request.onProgress?.(Math.min(rows.length, total), total);
    if (page.length < FETCH_PAGE_ROWS) break;
  }
  return rows.slice(0, total);
}

async function contextFor(deps: AuditExportDependencies, request: ExportRequest, rows: Row[]): Promise<RowContext> {
  const results = request.tab.withResults
    ? await deps.reads.results(rows.map((row) => row.id).filter((id): id is string => typeof id === 'string'))
    : new Map<string, Row>();
  return { ...request.names, result: (id) => (typeof id === 'string' ? (results.get(id) ?? null) : null) };
}

/** Builds the file; the workbook and PDF libraries load with the first export, not with the app. */
async function build(format: ExportFormat, table: ExportTable, at: Date): Promise<Uint8Array> {
  const files = await import('./export_files');
  if (format === 'xlsx') return files.buildWorkbook(table, at);
  if (format === 'pdf') return files.buildPdf(table);
  return files.buildCsv(table);
}

/**
 * Exports a tab. Rejects with TOO_MANY_ROWS before reading when more rows
 * match than the format holds; resolves `cancelled` when the save panel is
 * closed.
 */
export async function exportTab(deps: AuditExportDependencies, request: ExportRequest): Promise<ExportOutcome> {
  const { tab, filter, format } = request;
  const info = EXPORT_FORMATS[format];
  const moment = deps.now();
  const newest = (await deps.reads.page(tab, filter, null, 0, 1))[0]?.created_at;
  const ceiling: Ceiling = typeof newest === 'string' ? { upTo: newest } : null;
  const total = ceiling === null ? 0 : await deps.reads.count(tab, filter, ceiling);
  if (total > info.maxRows) throw new AppError('TOO_MANY_ROWS', TOO_MANY_ROWS_MESSAGE);
  request.onProgress?.(0, total);
  const rows = await readRows(deps, request, ceiling, total);
  request.onStep?.('building');
  const context = await contextFor(deps, request, rows);
  const table: ExportTable = {
    tabLabel: tab.label,
    columns: tab.columns,
    rows: rows.map((row) => tab.columns.map((column) => column.cell(row, context))),
    filterLines: filterLines(tab, filter, (id) => request.names.userName(id), rows.length, request.exportedBy, moment),
  };
  const bytes = await build(format, table, moment);
  if (bytes.length < 1 || bytes.length > MAX_SAVE_BYTES) throw new AppError('FILE_SIZE', FILE_SIZE_MESSAGE);
  request.onStep?.('saving');
  return saveRecordedExport(
    deps,
    { bytes, proposedName: exportFileName(tab, format, moment), filterName: info.label, extensions: [format] },
    { tab: tab.key, format, filter: exportFilterObject(filter), rowCount: rows.length },
  );
}

/** The host's save panel and the company server of the app. */
export function platformExportDependencies(reads: AuditReads, client: () => SupabaseClient = () => server.supabase()): AuditExportDependencies {
  return {
    reads,
    saveFile: (defaultName, bytesB64, filterName, extensions) => host.saveFile(defaultName, bytesB64, filterName, extensions),
    logAuditExport: async (args) => {
      const { error } = await client().rpc('log_audit_export', args);
      if (error) throw new AppError('INTERNAL');
    },
    now: () => new Date(),
  };
}
