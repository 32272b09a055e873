// @vitest-environment jsdom
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { deferred } from '../../history/test_support';
import { field, flush, mount, press, type, unmountAll } from '../test_support';
import { AuditSection } from './AuditSection';
import type { AuditServices } from './AuditTabView';
import type { AuditExportDependencies } from './export';
import { SEARCH_EVERYTHING_HINT, type AuditFilter } from './filters';
import type { AuditReads, Ceiling } from './reads';
import type { AuditTab, Row } from './tabs';

afterEach(unmountAll);

const ADMIN = { id: 'a1', username: 'ravi' };
const ASHA = { id: 'u1', username: 'asha' };

function logins(count: number): Row[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `row-${i}`,
    created_at: new Date(Date.UTC(2026, 2, 1, 6, 30) - i * 1_000).toISOString(),
    user_id: 'u1',
    username_attempted: `try${i}`,
    domain_id: 'QQV',
    event: 'fail',
    device_name: 'QA-PC-1',
    app_version: '1.0.0',
  }));
}

const UPLOAD: Row = {
  id: 'up-1',
  created_at: '2026-03-01T06:00:00Z',
  user_id: 'u1',
  domain_id: 'QQV',
  device_id: 'd'.repeat(32),
  file_name: 'batch.pdf',
  mime_type: 'application/pdf',
  size_bytes: '2048',
  sha256: 'a'.repeat(64),
  reason: 'Batch review',
  description: 'Record',
};

function services(rowsOf: (tab: AuditTab) => Row[]) {
  const seen: Array<{ tab: string; filter: AuditFilter; ceiling: Ceiling; offset: number }> = [];
  const total = deferred<void>();
  const reads: AuditReads = {
    page: vi.fn(async (tab: AuditTab, filter: AuditFilter, ceiling: Ceiling, offset: number, size: number) => {
      seen.push({ tab: tab.key, filter, ceiling, offset });
      return rowsOf(tab).slice(offset, offset + size);
    }),
    count: vi.fn(async (tab: AuditTab, _filter: AuditFilter, ceiling: Ceiling) => {
      if (ceiling && 'upTo' in ceiling) await total.promise;
      return rowsOf(tab).length;
    }),
    people: async () => [ADMIN, ASHA],
    pcs: async () => new Map([['d'.repeat(32), 'QA-PC-7']]),
    results: async () => new Map(),
    openUpload: vi.fn(async () => ({ fileName: 'batch.pdf', mimeType: 'application/pdf', sizeBytes: 2048, sha256: 'a'.repeat(64), storagePath: 'u/batch.pdf' })),
  };
  const exports: AuditExportDependencies = {
    reads,
    saveFile: vi.fn(async (name: string) => `/Users/ravi/Documents/Corvane/${name}`),
    logAuditExport: vi.fn(async () => undefined),
    now: () => new Date('2026-03-01T06:30:00Z'),
  };
  const all: AuditServices = { reads, exports, openPreview: vi.fn(), showInFolder: vi.fn(async () => null) };
  return { all, seen, total };
}

/** Lets reads answer and the effects they start run, round after round. */
async function settled(rounds = 3): Promise<void> {
  for (let i = 0; i < rounds; i++) await flush();
}

const section = () => document.querySelector<HTMLElement>('[data-admin-section="A5"]')!;
const rows = () => section().querySelectorAll('[data-audit-row]');
const totalText = () => section().querySelector('[data-audit-total]')?.textContent;

function choose(label: string, value: string) {
  const select = field(section(), label) as unknown as HTMLSelectElement;
  act(() => {
    select.value = value;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
}

function tab(label: string) {
  const found = [...section().querySelectorAll<HTMLButtonElement>('[role="tab"]')].find((t) => t.textContent === label)!;
  act(() => found.click());
}

describe('Activity & Audit', () => {
  it('shows the first 100 rows, counts up to the newest shown and loads the rest up to it', async () => {
    const { all, seen, total } = services(() => logins(150));
    mount(<AuditSection services={all} />);
    await settled();
    expect([...section().querySelectorAll('[role="tab"]')].map((t) => t.textContent)).toEqual([
      'Logins', 'Prompts', 'Uploads', 'Exports', 'Blocked', 'Admin actions', 'Deletions',
    ]);
    expect(rows()).toHaveLength(100);
    expect(totalText()).toBe('Counting…');
    expect(rows()[0]!.textContent).toContain('01-03-2026 12:00:00');
    expect(rows()[0]!.textContent).toContain('QA / QC / Validation');
    expect(rows()[0]!.textContent).toContain('Wrong password');
    total.resolve();
    await settled();
    expect(totalText()).toBe('150 records');
    press(section(), 'Load more');
    await settled();
    expect(rows()).toHaveLength(150);
    expect(seen.at(-1)).toMatchObject({ offset: 100, ceiling: { upTo: logins(1)[0]!.created_at } });
    expect(section().textContent).not.toContain('Load more');
  });

  it('refuses dates out of order, applies the filters, and says a search of symbols finds everything', async () => {
    const { all, seen, total } = services(() => []);
    total.resolve();
    mount(<AuditSection services={all} />);
    await settled();
    expect(section().textContent).toContain('No records match these filters.');
    expect(totalText()).toBe('0 records');

    type(section(), 'From (IST)', '2026-03-02');
    type(section(), 'To (IST)', '2026-03-01');
    press(section(), 'Apply filters');
    expect(section().textContent).toContain('The start date is after the end date.');
    const asked = seen.length;

    type(section(), 'From (IST)', '2026-03-01');
    choose('User', 'u1');
    choose('Event', 'locked');
    type(section(), 'Search', '%%');
    expect(section().textContent).toContain(SEARCH_EVERYTHING_HINT);
    press(section(), 'Apply filters');
    await settled();
    expect(seen.length).toBe(asked + 1);
    expect(seen.at(-1)!.filter).toEqual({ from: '2026-03-01', to: '2026-03-01', domainId: null, userId: 'u1', event: 'locked', search: '' });

    press(section(), 'Clear');
    await settled();
    expect(seen.at(-1)!.filter).toEqual({ from: null, to: null, domainId: null, userId: null, event: null, search: '' });
  });

  it('names the PC of an upload and opens it through the recorded opening', async () => {
    const { all, total } = services((t) => (t.key === 'uploads' ? [UPLOAD] : []));
    total.resolve();
    mount(<AuditSection services={all} />);
    await settled();
    tab('Uploads');
    await settled();
    expect(rows()[0]!.textContent).toContain('QA-PC-7');
    expect(rows()[0]!.textContent).toContain('asha');
    press(rows()[0]!, 'Open');
    await settled();
    expect(all.reads.openUpload).toHaveBeenCalledWith('up-1');
    expect(all.openPreview).toHaveBeenCalledWith(expect.objectContaining({ uploadId: 'up-1', fileName: 'batch.pdf', storagePath: 'u/batch.pdf' }));
  });

  it('refuses too many rows for a PDF, and saves a CSV with "Show in Finder"', async () => {
    const { all, total } = services(() => logins(5_001));
    total.resolve();
    mount(<AuditSection services={all} />);
    await settled();
    press(section(), 'PDF document');
    await settled();
    expect(section().querySelector('[data-audit-export-error]')?.textContent).toBe(
      'Too many rows for this format. Narrow the date range or the filters.',
    );
    press(section(), 'CSV file');
    await vi.waitFor(
      async () => {
        await flush();
        expect(section().querySelector('[data-audit-export-result], [data-audit-export-error]')).not.toBeNull();
      },
      { timeout: 10_000, interval: 20 },
    );
    expect(section().querySelector('[data-audit-export-error]')).toBeNull();
    expect(section().querySelector('[data-audit-export-result]')?.textContent).toContain('Saved “Audit Logins 01-03-2026.csv”. ');
    press(section(), 'Show in Finder');
    await settled();
    expect(all.showInFolder).toHaveBeenCalledWith('/Users/ravi/Documents/Corvane/Audit Logins 01-03-2026.csv');
    expect(all.exports.logAuditExport).toHaveBeenCalledWith(expect.objectContaining({ p_tab: 'logins', p_format: 'csv', p_row_count: 5_001 }));
  });
});
