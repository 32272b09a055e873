import ExcelJS from 'exceljs';
import { describe, expect, it, vi } from 'vitest';

import { AppError } from '../../bridge/errors';
import { sha256Hex } from '../../documents/sha256';
import { exportTab, TOO_MANY_ROWS_MESSAGE, type AuditExportDependencies, type ExportRequest } from './export';
import { buildCsv, buildPdf, csvField, NO_ROWS_TEXT, pdfDefinition, shortened, type ExportTable } from './export_files';
import { appliedFilter, EMPTY_FILTERS } from './filters';
import type { LogAuditExportArgs } from '../forms/recorded_export';
import type { AuditReads, Ceiling } from './reads';
import { auditTab, type Row } from './tabs';

const MOMENT = new Date('2026-03-01T06:30:00Z'); // 12:00 IST

function loginRows(count: number): Row[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `00000000-0000-4000-8000-${String(count - i).padStart(12, '0')}`,
    created_at: new Date(MOMENT.getTime() - (i + 1) * 1_000).toISOString(),
    user_id: 'u1',
    username_attempted: 'asha',
    domain_id: 'QQV',
    event: 'success',
    device_id: null,
    device_name: 'QA-PC-1',
    app_version: '1.0.0',
  }));
}

function fakeReads(rows: Row[]) {
  const pages: Array<{ ceiling: Ceiling; offset: number; rows: number }> = [];
  const reads: AuditReads = {
    page: vi.fn(async (_tab, _filter, ceiling, offset, size) => {
      pages.push({ ceiling, offset, rows: size });
      return rows.slice(offset, offset + size);
    }),
    count: vi.fn(async () => rows.length),
    people: async () => [],
    pcs: async () => new Map(),
    results: async () => new Map(),
    openUpload: async () => {
      throw new Error('not used');
    },
  };
  return { reads, pages };
}

function setUp(rows: Row[], saved: string | null = '/Users/asha/Documents/Corvane/Audit Logins 01-03-2026.xlsx') {
  const { reads, pages } = fakeReads(rows);
  const deps = {
    reads,
    saveFile: vi.fn(async (_name: string, _b64: string, _filter: string, _ext: string[]) => saved),
    logAuditExport: vi.fn(async (_args: LogAuditExportArgs) => undefined),
    now: () => MOMENT,
  } satisfies AuditExportDependencies;
  return { deps, pages };
}

function request(format: ExportRequest['format'], search = ''): ExportRequest {
  return {
    tab: auditTab('logins'),
    filter: appliedFilter({ ...EMPTY_FILTERS, from: '2026-02-01', event: 'success', search }),
    format,
    names: { userName: (id) => (id === 'u1' ? 'asha' : '—'), pcName: () => '—' },
    exportedBy: 'Ravi Admin (ravi)',
  };
}

const savedBytes = (deps: ReturnType<typeof setUp>['deps']) => new Uint8Array(Buffer.from(deps.saveFile.mock.calls[0]![1], 'base64url'));

describe('exporting a tab', () => {
  it('refuses 5,001 rows as a PDF before reading or saving anything', async () => {
    const { deps } = setUp(loginRows(5_001));
    const refused = await exportTab(deps, request('pdf')).catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(AppError);
    expect(refused).toMatchObject({ code: 'TOO_MANY_ROWS', message: TOO_MANY_ROWS_MESSAGE });
    const newest = { upTo: loginRows(1)[0]!.created_at };
    expect(deps.reads.count).toHaveBeenCalledWith(expect.anything(), expect.anything(), newest);
    // Only the newest matching record was read, to fix the moment the count stops at.
    expect(deps.reads.page).toHaveBeenCalledTimes(1);
    expect(deps.reads.page).toHaveBeenCalledWith(expect.anything(), expect.anything(), null, 0, 1);
    expect(deps.saveFile).not.toHaveBeenCalled();
  });

  it('writes 5,001 rows as a workbook of two data sheets and the "Filter" sheet, and records it', async () => {
    const { deps, pages } = setUp(loginRows(5_001));
    const outcome = await exportTab(deps, request('xlsx', 'asha%'));
    const reading = pages.slice(1);
    expect(reading.map((p) => p.offset)).toEqual([0, 1_000, 2_000, 3_000, 4_000, 5_000]);
    expect(reading.every((p) => p.rows === 1_000)).toBe(true);
    expect(reading.every((p) => JSON.stringify(p.ceiling) === JSON.stringify({ upTo: loginRows(1)[0]!.created_at }))).toBe(true);

    const [name, , filterName, extensions] = deps.saveFile.mock.calls[0]!;
    expect([name, filterName, extensions]).toEqual(['Audit Logins 01-03-2026.xlsx', 'Excel workbook', ['xlsx']]);
    const bytes = savedBytes(deps);
    const wb = new ExcelJS.Workbook();
    await wb.xlsx.load(Buffer.from(bytes) as unknown as ArrayBuffer);
    expect(wb.worksheets.map((ws) => ws.name)).toEqual(['Logins 1', 'Logins 2', 'Filter']);
    expect(wb.getWorksheet('Logins 1')!.rowCount).toBe(5_001);
    expect(wb.getWorksheet('Logins 2')!.rowCount).toBe(2);
    const first = wb.getWorksheet('Logins 1')!;
    expect(first.getRow(1).values).toEqual([undefined, 'Time', 'User', 'Username typed', 'Domain', 'Event', 'PC name', 'App version']);
    expect(first.getRow(2).values).toEqual([undefined, '01-03-2026 11:59:59', 'asha', 'asha', 'QA / QC / Validation', 'Signed in', 'QA-PC-1', '1.0.0']);

    const filter = wb.getWorksheet('Filter')!;
    expect([filter.getColumn(1).width, filter.getColumn(2).width]).toEqual([18, 60]);
    const lines = filter.getSheetValues().slice(1).map((row) => (row as unknown[]).slice(1));
    expect(lines).toEqual([
      ['Item', 'Value'],
      ['Tab', 'Logins'],
      ['From', '01-02-2026'],
      ['To', 'Today'],
      ['Domain', 'All'],
      ['User', 'All'],
      ['Event', 'Signed in'],
      ['Search', 'asha'],
      ['Rows', '5001'],
      ['Exported by', 'Ravi Admin (ravi)'],
      ['Exported at', '01-03-2026 12:00:00 IST'],
    ]);

    expect(deps.logAuditExport).toHaveBeenCalledWith({
      p_tab: 'logins',
      p_format: 'xlsx',
      p_filter: { from: '2026-02-01', event: 'success', search: 'asha' },
      p_row_count: 5_001,
      p_file_name: 'Audit Logins 01-03-2026.xlsx',
      p_sha256: await sha256Hex(bytes),
    });
    expect(outcome).toEqual({ kind: 'saved', path: '/Users/asha/Documents/Corvane/Audit Logins 01-03-2026.xlsx', fileName: 'Audit Logins 01-03-2026.xlsx', rows: 5_001, recorded: true });
  });

  it('ends quietly when the save panel is closed, and says when the export could not be recorded', async () => {
    const cancelled = setUp(loginRows(3), null);
    expect(await exportTab(cancelled.deps, request('csv'))).toEqual({ kind: 'cancelled' });
    expect(cancelled.deps.logAuditExport).not.toHaveBeenCalled();

    const unrecorded = setUp(loginRows(3), '/Users/asha/Desktop/logins.csv');
    unrecorded.deps.logAuditExport.mockRejectedValueOnce(new AppError('INTERNAL'));
    expect(await exportTab(unrecorded.deps, request('csv'))).toMatchObject({ kind: 'saved', fileName: 'logins.csv', rows: 3, recorded: false });
  });

  it('builds a real PDF when no rows match', async () => {
    const { deps } = setUp([], '/tmp/Audit Logins 01-03-2026.pdf');
    const outcome = await exportTab(deps, request('pdf'));
    expect(outcome).toMatchObject({ kind: 'saved', rows: 0 });
    expect(new TextDecoder().decode(savedBytes(deps).subarray(0, 5))).toBe('%PDF-');
  }, 30_000);
});

describe('the files', () => {
  const table: ExportTable = {
    tabLabel: 'Admin actions',
    columns: auditTab('admin_actions').columns,
    rows: [],
    filterLines: [['Tab', 'Admin actions']],
  };

  it.each<[string, string, number | null, string]>([
    ['a cell at the limit is kept', 'x'.repeat(1_000), 1_000, 'x'.repeat(1_000)],
    ['a longer cell ends with the mark, within the limit', 'x'.repeat(1_001), 1_000, `${'x'.repeat(986)} … [shortened]`],
    ['no limit keeps everything', 'x'.repeat(30_000), null, 'x'.repeat(30_000)],
  ])('%s', (_name, text, max, kept) => {
    expect(shortened(text, max)).toBe(kept);
    if (max !== null) expect([...shortened(text, max)].length).toBeLessThanOrEqual(max);
  });

  it('titles the PDF with the tab and says when no rows match', () => {
    const doc = JSON.stringify(pdfDefinition(table).content);
    expect(doc).toContain('"Activity & Audit – Admin actions"');
    expect(doc).toContain(NO_ROWS_TEXT);
  });

  it('keeps CSV fields that a spreadsheet would run as formulas as text, and quotes what needs it', async () => {
    expect([csvField('=HYPERLINK("x")'), csvField('-5 °C'), csvField('a,b'), csvField(12.5), csvField('@SUM(A1)')]).toEqual([
      '"\'=HYPERLINK(""x"")"',
      "'-5 °C",
      '"a,b"',
      '12.5',
      "'@SUM(A1)",
    ]);
    const bytes = buildCsv({ ...table, rows: [['t', 'System', 'users.create', '—', '{"a":1}', 'ok']] });
    expect([...bytes.subarray(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    expect(new TextDecoder().decode(bytes.subarray(3))).toBe('Time,Administrator,Action,Target,Details,Reason\r\nt,System,users.create,—,"{""a"":1}",ok\r\n');
  });

  it('lays out a PDF of many columns', async () => {
    const prompts = auditTab('prompts');
    const bytes = await buildPdf({
      tabLabel: 'Prompts',
      columns: prompts.columns,
      rows: [prompts.columns.map((c, i) => (c.numeric ? i : 'x'.repeat(1_500)))],
      filterLines: [['Tab', 'Prompts']],
    });
    expect(bytes.length).toBeGreaterThan(1_000);
  }, 30_000);
});
