import { describe, expect, it, vi } from 'vitest';

import {
  buildExportFile,
  EXPORT_TABLES,
  fullExportFileName,
  KEYLESS_ROW_MESSAGE,
  readExportTables,
  TOO_LARGE_MESSAGE,
  TOO_MANY_PAGES_MESSAGE,
  type ExportTable,
  type Key,
  type Pager,
  type Row,
} from './full_export';
import { runFullExport, type ExportDependencies, type LogAuditExportArgs } from './export_run';

/** A table held in memory, paged as the server pages it: by key, after the last key, at most `limit` rows. */
function fakePager(tables: Record<string, Row[]>) {
  const asked: Array<{ table: string; afterKey: Key | undefined; limit: number }> = [];
  const pager: Pager = async (table, key, afterKey, limit) => {
    asked.push({ table, afterKey, limit });
    const rows = [...(tables[table] ?? [])].sort((a, b) => String(a[key]).localeCompare(String(b[key])));
    return rows.filter((row) => afterKey === undefined || String(row[key]) > String(afterKey)).slice(0, limit);
  };
  return { pager, asked };
}

const ids = (count: number, prefix = 'r') => Array.from({ length: count }, (_, i) => ({ id: `${prefix}${String(i).padStart(7, '0')}`, n: i }));
const ONE: readonly ExportTable[] = [{ table: 'login_events', label: 'Sign-ins', key: 'id' }];

describe('reading the tables', () => {
  it('names every table in order and reads each one in key order', async () => {
    expect(EXPORT_TABLES.map((t) => t.table)).toEqual([
      'branding', 'tenant_settings', 'domains', 'profiles', 'ai_providers', 'ai_routes', 'model_prices', 'budgets',
      'usage_daily', 'login_events', 'prompt_log', 'prompt_result', 'answer_store', 'upload_log', 'export_log',
      'notifications', 'notification_rules', 'admin_actions', 'deletion_log', 'legal_holds', 'devices', 'notices',
    ]);
    const { pager } = fakePager({
      domains: [{ id: 'QQV' }, { id: 'ADM' }],
      prompt_result: [{ prompt_id: 'p2' }, { prompt_id: 'p1' }],
      notification_rules: [{ type: 'deletion' }],
    });
    const progress = vi.fn();
    const read = await readExportTables(pager, EXPORT_TABLES, { onProgress: (p) => progress(p.text) });
    expect(read.tables.map((t) => t.table)).toEqual(EXPORT_TABLES.map((t) => t.table));
    expect(read.tables.find((t) => t.table === 'domains')?.rows).toEqual([{ id: 'ADM' }, { id: 'QQV' }]);
    expect(read.tables.find((t) => t.table === 'prompt_result')?.rows).toEqual([{ prompt_id: 'p1' }, { prompt_id: 'p2' }]);
    expect(read.totalRows).toBe(5);
    expect(progress).toHaveBeenCalledTimes(22);
    expect(progress.mock.calls[0]).toEqual(['Reading Branding (1 of 22)…']);
    expect(progress.mock.calls[21]).toEqual(['Reading Notices (22 of 22)…']);
  });

  it.each<[string, number, Array<Key | undefined>]>([
    ['an empty table takes one page', 0, [undefined]],
    ['a short page ends the table', 999, [undefined]],
    ['a full page asks for the next one after its last key', 1_000, [undefined, 'r0000999']],
    ['each page starts after the one before', 2_500, [undefined, 'r0000999', 'r0001999']],
  ])('%s', async (_name, count, afterKeys) => {
    const { pager, asked } = fakePager({ login_events: ids(count) });
    const read = await readExportTables(pager, ONE);
    expect(asked.map((a) => a.afterKey)).toEqual(afterKeys);
    expect(asked.every((a) => a.limit === 1_000)).toBe(true);
    expect(read.tables[0]!.rows.map((r) => r.n)).toEqual(Array.from({ length: count }, (_, i) => i));
  });

  it('refuses a table that still has rows after 1,000 pages rather than export part of it', async () => {
    let pages = 0;
    const endless: Pager = async (_table, _key, afterKey) => {
      pages += 1;
      const start = afterKey === undefined ? 0 : Number(afterKey) + 1;
      return Array.from({ length: 1_000 }, (_, i) => ({ id: start + i }));
    };
    await expect(readExportTables(endless, ONE, { maxBytes: Number.MAX_SAFE_INTEGER })).rejects.toMatchObject({ message: TOO_MANY_PAGES_MESSAGE });
    expect(pages).toBe(1_000);
  });

  it.each<[string, Row]>([
    ['without its key', { username: 'asha' }],
    ['with a null key', { id: null }],
    ['with an object as key', { id: { nested: 1 } }],
  ])('fails on a row %s', async (_name, row) => {
    const { pager } = fakePager({ login_events: [{ id: 'a' }, row] });
    await expect(readExportTables(pager, ONE)).rejects.toMatchObject({ message: KEYLESS_ROW_MESSAGE });
  });

  it('stops as soon as the rows grow past the limit', async () => {
    const rows = ids(2_500);
    // Each row counts its JSON and the comma after it.
    const limit = rows.slice(0, 1_500).reduce((sum, row) => sum + JSON.stringify(row).length + 1, 0);
    const { pager, asked } = fakePager({ login_events: rows, prompt_log: ids(1) });
    const tables: ExportTable[] = [...ONE, { table: 'prompt_log', label: 'Prompts', key: 'id' }];
    await expect(readExportTables(pager, tables, { maxBytes: limit })).rejects.toMatchObject({ code: 'TOO_LARGE', message: TOO_LARGE_MESSAGE });
    expect(asked).toHaveLength(2);
    // Exactly at the limit is still allowed.
    await expect(readExportTables(fakePager({ login_events: ids(1_500) }).pager, ONE, { maxBytes: limit })).resolves.toMatchObject({ totalRows: 1_500 });
  });

  it.each<[string, Pager, string]>([
    ['a refused page', async () => Promise.reject(new Error('permission denied')), 'LOAD_FAILED'],
    ['an answer that is not a list', async () => ({ rows: [] }) as unknown as Row[], 'BAD_RESPONSE'],
    ['more rows than asked for', async () => ids(1_001), 'BAD_RESPONSE'],
  ])('fails on %s', async (_name, pager, code) => {
    await expect(readExportTables(pager, ONE)).rejects.toMatchObject({ code });
  });

  it('stops between pages once cancelled', async () => {
    let cancel = false;
    const { pager, asked } = fakePager({ login_events: ids(3_000) });
    const counting: Pager = async (...args) => {
      cancel = true;
      return pager(...args);
    };
    await expect(readExportTables(counting, ONE, { cancelled: () => cancel })).rejects.toMatchObject({ code: 'CANCELLED' });
    expect(asked).toHaveLength(1);
  });
});

describe('the export file', () => {
  const read = { tables: [{ table: 'domains', rows: [{ id: 'QQV', name: 'QA / QC / Validation' }] }, { table: 'notices', rows: [] }], totalRows: 1 };

  it('holds the header and the tables in order', () => {
    const bytes = buildExportFile(read, { exportedAt: 1_765_700_000, appVersion: '1.1.0' });
    const text = new TextDecoder().decode(bytes);
    expect(text.startsWith('{"format":"corvane-data-export","version":1,"exportedAt":1765700000,"appVersion":"1.1.0","tables":{"domains":')).toBe(true);
    expect(JSON.parse(text).tables).toEqual({ domains: [{ id: 'QQV', name: 'QA / QC / Validation' }], notices: [] });
  });

  it('counts UTF-8 bytes, not characters, against the limit', () => {
    const wide = { tables: [{ table: 'notices', rows: [{ id: 'n', body: '₹'.repeat(100) }] }], totalRows: 1 };
    const size = buildExportFile(wide, { exportedAt: 0, appVersion: '1.1.0' }).length;
    expect(size).toBeGreaterThan(300);
    expect(() => buildExportFile(wide, { exportedAt: 0, appVersion: '1.1.0' }, size)).not.toThrow();
    expect(() => buildExportFile(wide, { exportedAt: 0, appVersion: '1.1.0' }, size - 1)).toThrow(TOO_LARGE_MESSAGE);
  });

  it.each<[string, string]>([
    ['2026-12-14T18:29:59Z', 'Full data export 14-12-2026.json'],
    ['2026-12-14T18:30:00Z', 'Full data export 15-12-2026.json'],
    ['2026-01-01T00:00:00Z', 'Full data export 01-01-2026.json'],
  ])('is named with the IST day of %s', (at, name) => expect(fullExportFileName(new Date(at))).toBe(name));
});

describe('saving and recording the export', () => {
  function deps(saveAnswer: string | null | Error, recorded: boolean | Error = true) {
    const logged: LogAuditExportArgs[] = [];
    const saved: Array<{ name: string; b64: string; filter: string; extensions: string[] }> = [];
    const d: ExportDependencies = {
      pager: fakePager({ domains: [{ id: 'ADM' }], devices: [{ id: 'd1' }, { id: 'd2' }] }).pager,
      saveFile: async (name, b64, filter, extensions) => {
        saved.push({ name, b64, filter, extensions });
        if (saveAnswer instanceof Error) throw saveAnswer;
        return saveAnswer;
      },
      logAuditExport: async (args) => {
        logged.push(args);
        if (recorded instanceof Error) throw recorded;
        return recorded;
      },
      now: () => new Date('2026-12-14T20:00:00Z'),
    };
    return { d, logged, saved };
  }

  it('saves the JSON file and records it as full_export with an empty filter and the row count', async () => {
    const { d, logged, saved } = deps('/Users/priya/Documents/Corvane/export.json');
    const outcome = await runFullExport(d);
    expect(outcome).toEqual({ kind: 'saved', path: '/Users/priya/Documents/Corvane/export.json', fileName: 'export.json', rows: 3, recorded: true });
    expect(saved[0]).toMatchObject({ name: 'Full data export 15-12-2026.json', filter: 'JSON file', extensions: ['json'] });
    const bytes = Uint8Array.from(atob(saved[0]!.b64.replace(/-/g, '+').replace(/_/g, '/')), (c) => c.charCodeAt(0));
    const file = JSON.parse(new TextDecoder().decode(bytes));
    expect(file).toMatchObject({ format: 'corvane-data-export', version: 1, exportedAt: 1_797_278_400, appVersion: '1.1.0' });
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    expect(logged).toEqual([
      {
        p_tab: 'full_export',
        p_format: 'json',
        p_filter: {},
        p_row_count: 3,
        p_file_name: 'export.json',
        p_sha256: [...digest].map((b) => b.toString(16).padStart(2, '0')).join(''),
      },
    ]);
  });

  it.each<[string, boolean | Error]>([
    ['refused', false],
    ['unreachable', new Error('fetch failed')],
  ])('keeps the saved file when the record is %s', async (_name, recorded) => {
    const { d } = deps('/tmp/x.json', recorded);
    expect(await runFullExport(d)).toMatchObject({ kind: 'saved', recorded: false });
  });

  it('ends quietly when the save panel is closed, recording nothing', async () => {
    const { d, logged } = deps(null);
    expect(await runFullExport(d)).toEqual({ kind: 'cancelled' });
    expect(logged).toEqual([]);
  });

  it.each<[string, unknown, string]>([
    ['a folder that cannot be written', 'IO', 'The file could not be saved there. Please choose another folder and try again.'],
    ['any other failure', 'NOT_ALLOWED', 'The file could not be saved. Please try again.'],
  ])('says so when %s', async (_name, code, message) => {
    const { d, logged } = deps(null);
    d.saveFile = async () => Promise.reject(code);
    await expect(runFullExport(d)).rejects.toMatchObject({ message });
    expect(logged).toEqual([]);
  });
});
