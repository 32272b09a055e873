// @vitest-environment jsdom
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { appStore, initialAppState } from '../../app/state';
import { refusalFrom } from '../../server/functions';
import type { AdminCall } from '../forms/calls';
import { button, dialog, field, flush, mount, press, type, unmountAll } from '../test_support';
import { DataSection } from './DataSection';
import type { ExportDependencies } from './export_run';
import type { DataData, DataReads } from './reads';

afterEach(() => {
  unmountAll();
  appStore.set(initialAppState());
});

const ASHA = '3f2c1a9e-8b7d-4c6e-9f1a-2b3c4d5e6f70';
const HOLD = '9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d';

const DATA: DataData = {
  retention: { logRetentionDays: 1_095, answerRetentionDays: 0 },
  active: [
    {
      id: HOLD,
      filter: { tables: ['prompt_log'], userId: ASHA, before: '2025-07-01T00:00:00+05:30' },
      reason: 'Deviation DV-114 inquiry',
      createdAt: new Date('2025-06-02T04:30:00Z'),
      releasedAt: null,
      releaseReason: null,
    },
  ],
  released: [],
  people: [{ id: ASHA, username: 'asha', displayName: 'Asha Rao' }],
  domains: [{ id: 'QQV', name: 'QA / QC / Validation' }],
};

const refusal = (code: string, message: string) => refusalFrom(400, JSON.stringify({ error: { code, message } }));

function setUp(answer: (fn: string, action: string, fields?: Record<string, unknown>) => unknown) {
  const call = vi.fn<AdminCall>(async (fn, action, fields) => {
    const value = await answer(fn, action, fields);
    if (value instanceof Error) throw value;
    return { ok: true, ...(value as object) };
  });
  const reads: DataReads = { load: vi.fn(async () => DATA), pager: async () => [] };
  const exportDeps: ExportDependencies = { pager: async () => [], saveFile: async () => null, logAuditExport: async () => true, now: () => new Date() };
  const root = mount(<DataSection reads={reads} call={call} exportDeps={exportDeps} />);
  const card = (name: string) => root.querySelector<HTMLElement>(`[data-admin-card="${name}"]`)!;
  const select = (within: HTMLElement, label: string, value: string) => {
    const input = field(within, label) as unknown as HTMLSelectElement;
    act(() => {
      input.value = value;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    });
  };
  return { root, call, reads, card, select };
}

describe('Delete records', () => {
  it('offers no delete when every matching record is held', async () => {
    const { root, call, card } = setUp(() => ({ matching: 4, held: 4 }));
    await flush();
    expect(root.querySelector('[data-admin-section="A8"]')).not.toBeNull();
    type(card('delete-records'), 'To (IST)', '31-05-2025');
    press(card('delete-records'), 'Show what would be deleted');
    await flush();
    expect(call).toHaveBeenCalledWith('admin-delete', 'preview', { table: 'login_events', filter: { before: '2025-06-01T00:00:00+05:30' } });
    const preview = root.querySelector<HTMLElement>('[data-delete-preview]')!;
    expect(preview.dataset).toMatchObject({ matching: '4', held: '4' });
    expect(preview.textContent).toContain('Nothing would be deleted.');
    expect(() => button(preview, 'Delete records')).toThrow();
  });

  it('refuses a choice without a filter, or notifications by user, before asking the server', async () => {
    const { call, card, select } = setUp(() => ({ matching: 1, held: 0 }));
    await flush();
    const form = card('delete-records');
    press(form, 'Show what would be deleted');
    expect(form.textContent).toContain('Choose at least one filter, for example a “To” date.');
    select(form, 'Records', 'notifications');
    select(form, 'User', ASHA);
    press(form, 'Show what would be deleted');
    expect(form.textContent).toContain('Notifications can be filtered by date only.');
    expect(call).not.toHaveBeenCalled();
  });

  it('keeps the dialog with the server’s message after a refused delete, then reports the deletion', async () => {
    let attempts = 0;
    const { root, call, card, select } = setUp((_fn, action) => {
      if (action === 'preview') return { matching: 12, held: 2 };
      attempts += 1;
      if (attempts === 1) return refusal('FORBIDDEN', 'Your password is incorrect.');
      return { table: 'upload_log', deleted: 10, held: 2, related: {}, filesRemoved: 9, filesFailed: 1 };
    });
    await flush();
    const form = card('delete-records');
    select(form, 'Records', 'upload_log');
    select(form, 'Domain', 'QQV');
    press(form, 'Show what would be deleted');
    await flush();
    const preview = root.querySelector<HTMLElement>('[data-delete-preview]')!;
    expect(preview.textContent).toContain('The uploaded files are deleted with them.');
    press(preview, 'Delete records');
    const box = dialog('Delete records')!;
    expect(box.textContent).toContain('10 records of “Uploads (with the uploaded files)” will be deleted for good.');

    type(box, 'Reason', 'Trial data');
    press(box, 'Delete records');
    expect(box.textContent).toContain('Enter your sign-in password (up to 256 characters).');
    type(box, 'Your own sign-in password', 'wrong password');
    press(box, 'Delete records');
    await flush();
    expect(call).toHaveBeenLastCalledWith('admin-delete', 'delete', {
      table: 'upload_log',
      filter: { domainId: 'QQV' },
      reason: 'Trial data',
      password: 'wrong password',
    });
    expect(dialog('Delete records')).not.toBeNull();
    expect(box.querySelector('[role="alert"]')?.textContent).toContain('Your password is incorrect.');
    expect(field(box, 'Your own sign-in password').value).toBe('');

    type(box, 'Your own sign-in password', 'Sunrise2026');
    press(box, 'Delete records');
    await flush();
    expect(dialog('Delete records')).toBeNull();
    expect([...root.querySelectorAll('[data-delete-result] li')].map((li) => li.textContent)).toEqual([
      '10 records deleted.',
      '2 records kept by a legal hold.',
      '9 files removed.',
      '1 file could not be removed yet; the nightly clean-up removes it.',
    ]);
    expect(root.querySelector('[data-delete-preview]')).toBeNull();
  });

  it('takes a preview away when the choice changes, so a delete never uses other filters than those shown', async () => {
    const { root, card } = setUp(() => ({ matching: 3, held: 0 }));
    await flush();
    const form = card('delete-records');
    type(form, 'From (IST)', '01-01-2025');
    press(form, 'Show what would be deleted');
    await flush();
    expect(root.querySelector('[data-delete-preview]')).not.toBeNull();
    type(form, 'From (IST)', '01-01-2024');
    expect(root.querySelector('[data-delete-preview]')).toBeNull();
  });

  it('drops a preview that answers after the choice changed', async () => {
    let answer: (value: unknown) => void = () => undefined;
    const { root, card, select } = setUp(() => new Promise((resolve) => (answer = resolve)));
    await flush();
    const form = card('delete-records');
    type(form, 'To (IST)', '31-12-2024');
    press(form, 'Show what would be deleted');
    await flush();
    select(form, 'Records', 'prompt_log');
    answer({ matching: 7, held: 0 });
    await flush();
    expect(root.querySelector('[data-delete-preview]')).toBeNull();
  });
});

describe('Full data export', () => {
  it('shows each table it reads, then the saved file with the warning when the record failed', async () => {
    let release: () => void = () => undefined;
    const exportDeps: ExportDependencies = {
      pager: async (table) => {
        if (table === 'domains') await new Promise<void>((resolve) => (release = resolve));
        return [];
      },
      saveFile: async (name) => `/Users/priya/Documents/Corvane/${name}`,
      logAuditExport: async () => false,
      now: () => new Date('2026-12-14T20:00:00Z'),
    };
    const reads: DataReads = { load: async () => DATA, pager: async () => [] };
    const root = mount(<DataSection reads={reads} call={vi.fn()} exportDeps={exportDeps} />);
    await flush();
    const card = root.querySelector<HTMLElement>('[data-admin-card="full-export"]')!;
    press(card, 'Export all data (JSON)');
    await flush();
    expect(card.textContent).toContain('Reading Domains (3 of 22)…');
    expect(() => button(card, 'Export all data (JSON)')).toThrow();
    release();
    // Hashing the file answers outside the microtask queue.
    for (let i = 0; i < 50 && !card.querySelector('[data-export-saved]'); i++) {
      await new Promise((resolve) => setTimeout(resolve, 10));
      await flush();
    }
    expect(card.querySelector('[data-export-saved]')?.getAttribute('data-export-saved')).toBe('Full data export 15-12-2026.json');
    expect(card.textContent).toContain('The file is saved, but the export could not be recorded on your company server. Please export it again.');
    expect(button(card, 'Export all data (JSON)')).not.toBeNull();
  });

  it('says why an export stopped', async () => {
    const exportDeps: ExportDependencies = {
      pager: async () => [{ name: 'no key' }],
      saveFile: vi.fn(),
      logAuditExport: vi.fn(),
      now: () => new Date(),
    };
    const root = mount(<DataSection reads={{ load: async () => DATA, pager: async () => [] }} call={vi.fn()} exportDeps={exportDeps} />);
    await flush();
    press(root, 'Export all data (JSON)');
    await flush();
    expect(root.querySelector('[data-admin-card="full-export"] [role="alert"]')?.textContent).toBe('A record without its key was returned.');
    expect(exportDeps.saveFile).not.toHaveBeenCalled();
  });
});

describe('Retention', () => {
  it('checks the days before sending and says what tonight’s clean-up deletes', async () => {
    const { call, card, reads } = setUp(() => ({}));
    await flush();
    const form = card('retention');
    type(form, 'Keep logs and uploads for (days)', '20');
    press(form, 'Save retention');
    expect(form.textContent).toContain('Enter a whole number of days from 30 to 36,500.');
    type(form, 'Keep logs and uploads for (days)', '1,000');
    act(() => (form.querySelectorAll('input[type="radio"]')[1] as HTMLInputElement).click());
    type(form, 'Keep answer text for (days)', '30');
    press(form, 'Save retention');
    const box = dialog('Save retention')!;
    expect(box.textContent).toContain('Logs and uploads are kept for 1,000 days.');
    expect(box.textContent).toContain('Tonight at 02:00 IST the clean-up deletes sign-ins');
    type(box, 'Reason', 'ok');
    press(box, 'Save');
    expect(box.textContent).toContain('Please give a reason on one line (3–200 characters).');
    type(box, 'Reason', 'Policy QA-017');
    press(box, 'Save');
    await flush();
    expect(call).toHaveBeenCalledWith('admin-settings', 'setRetention', { logRetentionDays: 1_000, answerRetentionDays: 30, reason: 'Policy QA-017' });
    expect(appStore.get().toasts.map((t) => t.text)).toContain('Retention saved. The nightly clean-up at 02:00 IST uses the new period.');
    expect(reads.load).toHaveBeenCalledTimes(2);
  });
});

describe('Legal holds', () => {
  it('shows what a hold keeps, adds one with its filter and releases one with a reason', async () => {
    const { root, call } = setUp((_fn, action) => (action === 'addLegalHold' ? { holdId: '11111111-2222-4333-8444-555555555555' } : {}));
    await flush();
    const row = root.querySelector<HTMLElement>(`[data-hold-id="${HOLD}"]`)!;
    expect(row.textContent).toContain('Prompts · User: asha · To 30-06-2025');
    expect(row.textContent).toContain('Added 02-06-2025 10:00 IST');

    press(root, 'Add legal hold');
    const add = dialog('Add legal hold')!;
    expect(add.textContent).toContain('The hold cannot be changed later, only released.');
    act(() => add.querySelector<HTMLInputElement>('input[value="upload_log"]')!.click());
    type(add, 'From (IST)', '01-06-2025');
    type(add, 'To (IST)', '31-05-2025');
    type(add, 'Reason', 'Audit 2025');
    press(add, 'Add legal hold');
    expect(add.textContent).toContain('The start date is after the end date.');
    type(add, 'To (IST)', '30-06-2025');
    press(add, 'Add legal hold');
    await flush();
    expect(call).toHaveBeenCalledWith('admin-settings', 'addLegalHold', {
      filter: { tables: ['upload_log'], after: '2025-06-01T00:00:00+05:30', before: '2025-07-01T00:00:00+05:30' },
      reason: 'Audit 2025',
    });
    expect(dialog('Add legal hold')).toBeNull();

    press(row, 'Release');
    const release = dialog('Release legal hold')!;
    type(release, 'Reason', 'Inquiry closed');
    press(release, 'Release');
    await flush();
    expect(call).toHaveBeenCalledWith('admin-settings', 'releaseLegalHold', { holdId: HOLD, reason: 'Inquiry closed' });
    expect(appStore.get().toasts.map((t) => t.text)).toEqual([
      'Legal hold added. Matching records are kept until it is released.',
      'Legal hold released.',
    ]);
  });
});
