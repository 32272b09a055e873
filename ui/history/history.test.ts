import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { createPromptsPanel, createUploadsPanel, promptsView, uploadsView, PROMPTS_EMPTY, PROMPTS_NO_MATCH, PROMPTS_SEARCHING, UPLOADS_EMPTY, UPLOADS_NO_MATCH } from './panels';
import { clientHistoryReads, PROMPT_PAGE_ROWS, UPLOAD_PAGE_ROWS, type HistoryReads, type Page } from './reads';
import {
  containsPattern,
  decisionBadge,
  groupByIstDay,
  istDay,
  istTime,
  promptRowOf,
  uploadRowOf,
  uploadSizeText,
  uploadType,
  type PromptRow,
  type UploadRow,
} from './rows';
import { deferred, fakeRest, settle, type Deferred } from './test_support';

const SHA = 'a'.repeat(64);

function rawUpload(fields: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id: 'u-1',
    file_name: 'Batch record.pdf',
    mime_type: 'application/pdf',
    size_bytes: 2048,
    sha256: SHA,
    storage_path: 'user-1/u-1.pdf',
    reason: 'Deviation check',
    description: 'Line 3 batch 42',
    created_at: '2026-12-14T10:00:00Z',
    ...fields,
  };
}

function prompt(id: string, text: string, createdAt = '2026-12-14T10:00:00Z'): PromptRow {
  return promptRowOf({ id, prompt_text: text, created_at: createdAt, decision: 'allowed' })!;
}

function upload(id: string, fields: Record<string, unknown> = {}): UploadRow {
  return uploadRowOf(rawUpload({ id, ...fields }))!;
}

function page<T>(rows: T[], size: number, received = rows.length): Page<T> {
  return { rows, received, full: received >= size };
}

describe('rows of the wrong shape', () => {
  it.each<[string, Record<string, unknown>]>([
    ['without an id', { id: null }],
    ['with an empty text', { prompt_text: '' }],
    ['with a number for text', { prompt_text: 42 }],
    ['without a time', { created_at: undefined }],
    ['with a time that is not one', { created_at: 'yesterday' }],
  ])('a prompt %s is dropped', (_name, change) => {
    expect(promptRowOf({ id: 'p-1', prompt_text: 'Cleaning validation', created_at: '2026-12-14T10:00:00Z', ...change })).toBeNull();
  });

  it('keeps a prompt with an unknown or missing decision, without a badge', () => {
    const row = promptRowOf({ id: 'p-1', prompt_text: 'x', created_at: '2026-12-14T10:00:00Z', decision: 'escalated' })!;
    expect(row.decision).toBe('escalated');
    expect(decisionBadge(row.decision)).toBeNull();
    expect(decisionBadge(promptRowOf({ id: 'p', prompt_text: 'x', created_at: '2026-12-14T10:00:00Z' })!.decision)).toBeNull();
    expect(decisionBadge('toString')).toBeNull();
  });

  it.each([
    ['allowed', 'Answered'],
    ['blocked', 'Outside domain'],
    ['clarify', 'Asked for detail'],
  ])('decision %s shows %s', (decision, badge) => expect(decisionBadge(decision)).toBe(badge));

  it.each<[string, Record<string, unknown>]>([
    ['size 0', { size_bytes: 0 }],
    ['size "0"', { size_bytes: '0' }],
    ['a negative size', { size_bytes: -5 }],
    ['a fractional size', { size_bytes: 10.5 }],
    ['a size text that is not whole digits', { size_bytes: '1e3' }],
    ['a size text with a sign', { size_bytes: '+12' }],
    ['a size text with spaces', { size_bytes: ' 12' }],
    ['no size', { size_bytes: null }],
    ['no file name', { file_name: '' }],
    ['no MIME type', { mime_type: undefined }],
    ['no digest', { sha256: null }],
    ['no storage path', { storage_path: '' }],
    ['no id', { id: 7 }],
    ['no time', { created_at: null }],
  ])('an upload with %s is dropped', (_name, change) => {
    expect(uploadRowOf(rawUpload(change))).toBeNull();
  });

  it('reads a size given as text and leaves a missing reason or description empty', () => {
    const row = uploadRowOf(rawUpload({ size_bytes: '1024', reason: null, description: undefined }))!;
    expect(row.sizeBytes).toBe(1024);
    expect(row.reason).toBe('');
    expect(row.description).toBe('');
  });
});

describe('upload words', () => {
  it.each<[number, string]>([
    [1, '1 bytes'],
    [1023, '1023 bytes'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1024.0 KB'],
    [1024 * 1024, '1.0 MB'],
    [52_428_800, '50.0 MB'],
    [1024 ** 3 - 1, '1024.0 MB'],
    [1024 ** 3, '1.00 GB'],
    [5.5 * 1024 ** 3, '5.50 GB'],
  ])('%i bytes read %s', (bytes, text) => expect(uploadSizeText(bytes)).toBe(text));

  it('shows an upload whose size is the text "1024" as 1.0 KB', () => {
    expect(uploadSizeText(uploadRowOf(rawUpload({ size_bytes: '1024' }))!.sizeBytes)).toBe('1.0 KB');
  });

  it.each<[string, string, string, boolean]>([
    ['a.pdf', 'application/pdf', 'PDF', true],
    ['a.docx', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', 'Word', true],
    ['a.xlsx', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', 'Excel', true],
    ['a.PPTX', 'application/vnd.openxmlformats-officedocument.presentationml.presentation', 'PowerPoint', true],
    ['a.txt', 'text/plain', 'Text', true],
    ['a.csv', 'text/csv', 'CSV', true],
    ['a.png', 'image/png', 'PNG image', true],
    ['a.jpeg', 'image/jpeg', 'JPEG image', true],
    ['a.jpg', 'image/jpeg', 'JPEG image', true],
    ['a.pdf', 'image/png', 'image/png', false],
    ['a.doc', 'application/msword', 'application/msword', false],
    ['no extension', 'application/pdf', 'application/pdf', false],
  ])('%s (%s) is labelled %s', (fileName, mimeType, label, previewable) => {
    expect(uploadType({ fileName, mimeType })).toEqual({ label, previewable });
  });
});

describe('India time', () => {
  it.each<[string, string, string]>([
    ['2026-12-14T18:29:59Z', '14-12-2026', '23:59 IST'],
    ['2026-12-14T18:30:00Z', '15-12-2026', '00:00 IST'],
    ['2026-12-31T18:30:00Z', '01-01-2027', '00:00 IST'],
    ['2026-03-01T00:00:00+05:30', '01-03-2026', '00:00 IST'],
    ['2026-06-05T03:04:00Z', '05-06-2026', '08:34 IST'],
  ])('%s is %s %s', (time, day, clock) => {
    const ms = Date.parse(time);
    expect(istDay(ms)).toBe(day);
    expect(istTime(ms)).toBe(clock);
  });

  it('groups rows on either side of midnight in India into two days, newest first', () => {
    const rows = [
      prompt('a', 'before midnight', '2026-12-14T18:29:00Z'),
      prompt('b', 'after midnight', '2026-12-14T18:31:00Z'),
      prompt('c', 'same UTC day, earlier', '2026-12-14T01:00:00Z'),
    ];
    const groups = groupByIstDay(rows);
    expect(groups.map((g) => [g.day, g.rows.map((r) => r.id)])).toEqual([
      ['15-12-2026', ['b']],
      ['14-12-2026', ['a', 'c']],
    ]);
  });
});

describe('the search pattern', () => {
  it.each<[string, string]>([
    ['100%', '%100\\%%'],
    ['batch_no', '%batch\\_no%'],
    ['c:\\temp', '%c:\\\\temp%'],
    ['\\%_', '%\\\\\\%\\_%'],
    ['plain text', '%plain text%'],
  ])('%j is matched as %j', (key, pattern) => expect(containsPattern(key)).toBe(pattern));
});

describe('reading the history from the company server', () => {
  it('asks for the person’s own prompts, newest first, by range, with the escaped search', async () => {
    const rest = fakeRest(() => ({ body: [{ id: 'p-1', prompt_text: 'Yield of 100% batch_2', created_at: '2026-12-14T10:00:00Z', decision: 'allowed' }] }));
    const reads = clientHistoryReads(() => rest.client);
    const found = await reads.prompts('user-1', 100, '100%');
    const request = rest.requests[0]!;
    expect(request.path).toBe('prompt_log');
    expect(request.params.get('select')).toBe('id,prompt_text,created_at,decision');
    expect(request.params.get('user_id')).toBe('eq.user-1');
    expect(request.params.get('prompt_text')).toBe('ilike.%100\\%%');
    expect(request.params.get('order')).toBe('created_at.desc,id.desc');
    expect([request.params.get('offset'), request.params.get('limit')]).toEqual(['100', '100']);
    expect(found).toEqual({ rows: [expect.objectContaining({ id: 'p-1' })], received: 1, full: false });

    await reads.prompts('user-1', 0, 'lot_\\a');
    expect(rest.requests[1]!.params.get('prompt_text')).toBe('ilike.%lot\\_\\\\a%');
    await reads.prompts('user-1', 0, '');
    expect(rest.requests[2]!.params.has('prompt_text')).toBe(false);
  });

  it('holds the server’s matches to the text itself, though "*" reads as a wildcard there', async () => {
    const rows = [
      { id: 'p-1', prompt_text: 'Grade A*B cleanroom', created_at: '2026-12-14T10:00:00Z' },
      { id: 'p-2', prompt_text: 'Grade AB cleanroom', created_at: '2026-12-14T09:00:00Z' },
    ];
    const rest = fakeRest(() => ({ body: rows }));
    const found = await clientHistoryReads(() => rest.client).prompts('user-1', 0, 'a*b');
    expect(found.rows.map((r) => r.id)).toEqual(['p-1']);
    expect(found.received).toBe(2);
  });

  it('counts a full page by what the server sent, dropping the malformed rows', async () => {
    const body = Array.from({ length: UPLOAD_PAGE_ROWS }, (_, i) => rawUpload({ id: `u-${i}`, size_bytes: i % 2 === 0 ? 0 : '10' }));
    const rest = fakeRest(() => ({ body }));
    const found = await clientHistoryReads(() => rest.client).uploads('user-1', 0);
    expect(found.rows).toHaveLength(UPLOAD_PAGE_ROWS / 2);
    expect(found.full).toBe(true);
    expect(found.received).toBe(UPLOAD_PAGE_ROWS);
    const request = rest.requests[0]!;
    expect(request.path).toBe('upload_log');
    expect(request.params.get('select')).toBe('id,file_name,mime_type,size_bytes,sha256,storage_path,reason,description,created_at');
    expect(request.params.get('user_id')).toBe('eq.user-1');
    expect([request.params.get('offset'), request.params.get('limit')]).toEqual(['0', '50']);
  });

  it.each<[string, Parameters<typeof fakeRest>[0], string]>([
    ['a refusal', () => ({ status: 403, body: { message: 'denied' } }), 'INTERNAL'],
    ['an answer that is not a list', () => ({ body: { rows: [] } }), 'BAD_RESPONSE'],
  ])('fails plainly on %s', async (_name, answer, code) => {
    const rest = fakeRest(answer);
    await expect(clientHistoryReads(() => rest.client).uploads('user-1', 0)).rejects.toMatchObject({ code });
  });
});

// ---- Panels -----------------------------------------------------------------------

interface Call {
  kind: 'prompts' | 'uploads';
  from: number;
  key: string;
  answer: Deferred<Page<PromptRow>> | Deferred<Page<UploadRow>>;
}

function scriptedReads(): { reads: HistoryReads; calls: Call[] } {
  const calls: Call[] = [];
  const reads: HistoryReads = {
    prompts(_profileId, from, key) {
      const answer = deferred<Page<PromptRow>>();
      calls.push({ kind: 'prompts', from, key, answer });
      return answer.promise;
    },
    uploads(_profileId, from) {
      const answer = deferred<Page<UploadRow>>();
      calls.push({ kind: 'uploads', from, key: '', answer });
      return answer.promise;
    },
  };
  return { reads, calls };
}

const ids = (view: { groups: Array<{ rows: Array<{ id: string }> }> }) => view.groups.flatMap((g) => g.rows.map((r) => r.id));

function promptPage(prefix: string, count: number, size = PROMPT_PAGE_ROWS): Page<PromptRow> {
  return page(
    Array.from({ length: count }, (_, i) => prompt(`${prefix}${i}`, `${prefix} question ${i}`, new Date(Date.UTC(2026, 11, 14, 12) - i * 60_000).toISOString())),
    size,
  );
}

describe('the prompts panel', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('pages 100 at a time while the last page was full', async () => {
    const { reads, calls } = scriptedReads();
    const panel = createPromptsPanel(reads, 'user-1');
    expect(promptsView(panel.store.get()).empty).toBeNull();
    calls[0]!.answer.resolve(promptPage('a', 100) as never);
    await settle();
    expect(promptsView(panel.store.get()).showOlder).toBe(true);

    void panel.showOlder();
    void panel.showOlder();
    expect(calls.map((c) => c.from)).toEqual([0, 100]);
    expect(promptsView(panel.store.get())).toMatchObject({ showOlder: false, loadingOlder: true });
    calls[1]!.answer.resolve(promptPage('b', 40) as never);
    await settle();
    const view = promptsView(panel.store.get());
    expect(ids(view)).toHaveLength(140);
    expect(view.showOlder).toBe(false);
  });

  it('offers older prompts again after a failed page, and shows the empty text after a failed first read', async () => {
    const { reads, calls } = scriptedReads();
    const panel = createPromptsPanel(reads, 'user-1');
    calls[0]!.answer.resolve(promptPage('a', 100) as never);
    await settle();
    void panel.showOlder();
    calls[1]!.answer.reject(new Error('down'));
    await settle();
    expect(promptsView(panel.store.get())).toMatchObject({ showOlder: true });
    expect(ids(promptsView(panel.store.get()))).toHaveLength(100);

    const other = scriptedReads();
    const failed = createPromptsPanel(other.reads, 'user-1');
    other.calls[0]!.answer.reject(new Error('down'));
    await settle();
    expect(promptsView(failed.store.get())).toMatchObject({ empty: PROMPTS_EMPTY, showOlder: false, groups: [] });
  });

  it('filters the loaded rows at once and asks the server after 250 ms without typing', async () => {
    const { reads, calls } = scriptedReads();
    const panel = createPromptsPanel(reads, 'user-1');
    calls[0]!.answer.resolve(page([prompt('1', 'Cleaning SOP'), prompt('2', 'HPLC method'), prompt('3', 'Clean hold time')], 100) as never);
    await settle();

    panel.setSearch('  CLEAN');
    expect(ids(promptsView(panel.store.get()))).toEqual(['1', '3']);
    vi.advanceTimersByTime(200);
    panel.setSearch('  CLEANI ');
    vi.advanceTimersByTime(249);
    expect(calls).toHaveLength(1);
    expect(ids(promptsView(panel.store.get()))).toEqual(['1']);
    vi.advanceTimersByTime(1);
    expect(calls.map((c) => [c.from, c.key])).toEqual([[0, ''], [0, 'cleani']]);

    calls[1]!.answer.resolve(page([prompt('9', 'Cleaning validation of line 2')], 100) as never);
    await settle();
    expect(ids(promptsView(panel.store.get()))).toEqual(['9']);

    panel.setSearch('');
    expect(ids(promptsView(panel.store.get()))).toEqual(['1', '2', '3']);
  });

  it('says it is searching while nothing loaded matches, and then that nothing matches', async () => {
    const { reads, calls } = scriptedReads();
    const panel = createPromptsPanel(reads, 'user-1');
    calls[0]!.answer.resolve(page([prompt('1', 'Cleaning SOP')], 100) as never);
    await settle();
    panel.setSearch('deviation');
    expect(promptsView(panel.store.get()).empty).toBe(PROMPTS_SEARCHING);
    vi.advanceTimersByTime(250);
    calls[1]!.answer.resolve(page([], 100) as never);
    await settle();
    expect(promptsView(panel.store.get()).empty).toBe(PROMPTS_NO_MATCH);
  });

  it('uses a server answer only when it belongs to the current search text', async () => {
    const { reads, calls } = scriptedReads();
    const panel = createPromptsPanel(reads, 'user-1');
    calls[0]!.answer.resolve(page([], 100) as never);
    await settle();

    panel.setSearch('cap');
    vi.advanceTimersByTime(250);
    panel.setSearch('capa');
    vi.advanceTimersByTime(250);
    const [, first, second] = calls;
    expect([first!.key, second!.key]).toEqual(['cap', 'capa']);

    second!.answer.resolve(page([prompt('new', 'CAPA plan')], 100) as never);
    await settle();
    first!.answer.resolve(page([prompt('old', 'Capsule filling')], 100) as never);
    await settle();
    expect(ids(promptsView(panel.store.get()))).toEqual(['new']);

    // An answer for a text that has since been typed over is dropped too.
    panel.setSearch('capa review');
    vi.advanceTimersByTime(250);
    panel.setSearch('capa reviews');
    calls[3]!.answer.resolve(page([prompt('late', 'CAPA review')], 100) as never);
    await settle();
    expect(ids(promptsView(panel.store.get()))).toEqual([]);
    expect(promptsView(panel.store.get()).empty).toBe(PROMPTS_SEARCHING);
  });

  it('pages the search with "Show older prompts", and leaves the loaded matches when the search fails', async () => {
    const { reads, calls } = scriptedReads();
    const panel = createPromptsPanel(reads, 'user-1');
    calls[0]!.answer.resolve(page([prompt('1', 'Batch release')], 100, 100) as never);
    await settle();
    panel.setSearch('batch');
    expect(promptsView(panel.store.get()).showOlder).toBe(false);
    vi.advanceTimersByTime(250);
    // 90 well-shaped rows of a full page of 100.
    calls[1]!.answer.resolve(page(promptPage('s', 90).rows, 100, 100) as never);
    await settle();
    expect(promptsView(panel.store.get()).showOlder).toBe(true);
    void panel.showOlder();
    expect(calls[2]).toMatchObject({ from: 100, key: 'batch' });
    calls[2]!.answer.resolve(page([prompt('t', 'Batch t')], 100) as never);
    await settle();
    expect(ids(promptsView(panel.store.get()))).toHaveLength(91);

    panel.setSearch('batch r');
    vi.advanceTimersByTime(250);
    calls[3]!.answer.reject(new Error('down'));
    await settle();
    expect(ids(promptsView(panel.store.get()))).toEqual(['1']);
    panel.setSearch('nothing like it');
    vi.advanceTimersByTime(250);
    calls[4]!.answer.reject(new Error('down'));
    await settle();
    expect(promptsView(panel.store.get()).empty).toBe(PROMPTS_NO_MATCH);
  });

  it('drops answers arriving after the panel is closed', async () => {
    const { reads, calls } = scriptedReads();
    const panel = createPromptsPanel(reads, 'user-1');
    panel.setSearch('sop');
    panel.dispose();
    vi.advanceTimersByTime(1000);
    expect(calls).toHaveLength(1);
    calls[0]!.answer.resolve(page([prompt('1', 'SOP')], 100) as never);
    await settle();
    expect(panel.store.get().browse.rows).toEqual([]);
  });
});

describe('the uploads panel', () => {
  it('pages 50 at a time, filters by name, reason or description, and keeps a row met twice once', async () => {
    const { reads, calls } = scriptedReads();
    const panel = createUploadsPanel(reads, 'user-1');
    const first = Array.from({ length: 50 }, (_, i) => upload(`u-${i}`, { file_name: `File ${i}.pdf` }));
    calls[0]!.answer.resolve(page(first, UPLOAD_PAGE_ROWS) as never);
    await settle();
    expect(uploadsView(panel.store.get()).showOlder).toBe(true);
    await Promise.all([panel.showOlder(), panel.showOlder(), settle().then(() => calls[1]!.answer.resolve(page([first[49]!, upload('u-x', { file_name: 'Stability.xlsx', reason: 'Trend REVIEW', description: 'Q3' })], 50) as never))]);
    expect(calls.map((c) => c.from)).toEqual([0, 50]);
    const all = uploadsView(panel.store.get());
    expect(ids(all)).toHaveLength(51);
    expect(all.showOlder).toBe(false);

    panel.setSearch(' review ');
    expect(ids(uploadsView(panel.store.get()))).toEqual(['u-x']);
    panel.setSearch('line 3 batch');
    expect(ids(uploadsView(panel.store.get()))).toHaveLength(50);
    panel.setSearch('FILE 7.');
    expect(ids(uploadsView(panel.store.get()))).toEqual(['u-7']);
    panel.setSearch('nowhere');
    expect(uploadsView(panel.store.get()).empty).toBe(UPLOADS_NO_MATCH);
  });

  it('shows the empty text when there are no uploads or they cannot be read', async () => {
    const { reads, calls } = scriptedReads();
    const panel = createUploadsPanel(reads, 'user-1');
    expect(uploadsView(panel.store.get()).empty).toBeNull();
    calls[0]!.answer.reject(new Error('down'));
    await settle();
    expect(uploadsView(panel.store.get())).toMatchObject({ empty: UPLOADS_EMPTY, showOlder: false });
  });
});
