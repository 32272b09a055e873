// @vitest-environment jsdom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { appStore, initialAppState } from '../app/state';
import type { UploadRow as PreviewRow } from '../preview/actions';
import { HistoryScreen } from './HistoryScreen';
import type { HistoryReads, Page } from './reads';
import { promptRowOf, uploadRowOf, type PromptRow, type UploadRow } from './rows';
import { settle } from './test_support';

let container: HTMLElement;

function mount(node: preact.ComponentChild) {
  container = document.createElement('div');
  document.body.append(container);
  act(() => render(node, container));
}

async function flush() {
  await act(async () => {
    await settle();
  });
}

const all = (selector: string) => [...container.querySelectorAll<HTMLElement>(selector)];
const text = (selector: string) => container.querySelector(selector)?.textContent ?? null;

function typeSearch(value: string) {
  const input = container.querySelector<HTMLInputElement>('input[type="search"]')!;
  input.value = value;
  act(() => {
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

beforeEach(() => {
  appStore.set({ ...initialAppState(), phase: 'app', route: 'history', profile: { id: 'user-1', username: 'asha', displayName: 'Asha', role: 'user', domainId: 'QQV' } });
});

afterEach(() => {
  act(() => render(null, container));
  container.remove();
  appStore.set(initialAppState());
  vi.useRealTimers();
});

const prompts = [
  { id: 'p-1', prompt_text: 'Write a CAPA for 100% yield loss', created_at: '2026-12-14T18:40:00Z', decision: 'allowed' },
  { id: 'p-2', prompt_text: 'Football scores', created_at: '2026-12-14T18:20:00Z', decision: 'blocked' },
  { id: 'p-3', prompt_text: '', created_at: '2026-12-14T18:10:00Z', decision: 'allowed' },
].map(promptRowOf);

const uploads = [
  {
    id: 'u-1', file_name: 'Stability.xlsx', mime_type: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
    size_bytes: '1024', sha256: 'b'.repeat(64), storage_path: 'user-1/u-1.xlsx', reason: 'Trend review', description: 'Q3 data', created_at: '2026-12-14T05:00:00Z',
  },
  {
    id: 'u-2', file_name: 'Scan.bmp', mime_type: 'image/bmp', size_bytes: 900, sha256: 'c'.repeat(64), storage_path: 'user-1/u-2.bmp', created_at: '2026-12-13T05:00:00Z',
  },
  { id: 'u-3', file_name: 'Empty.txt', mime_type: 'text/plain', size_bytes: 0, sha256: 'd'.repeat(64), storage_path: 'user-1/u-3.txt', created_at: '2026-12-13T04:00:00Z' },
].map(uploadRowOf);

function fixedReads(searchAnswer: (key: string) => Promise<Page<PromptRow>> = async () => ({ rows: [], received: 0, full: false })): HistoryReads & { keys: string[] } {
  const keys: string[] = [];
  return {
    keys,
    async prompts(_id, _from, key) {
      keys.push(key);
      if (key !== '') return searchAnswer(key);
      const rows = prompts.filter((row): row is PromptRow => row !== null);
      return { rows, received: 3, full: false };
    },
    async uploads() {
      const rows = uploads.filter((row): row is UploadRow => row !== null);
      return { rows, received: 3, full: false };
    },
  };
}

describe('History', () => {
  it('lists prompts and uploads by day in India time, with their words and actions', async () => {
    const asked: string[] = [];
    const previewed: PreviewRow[] = [];
    mount(<HistoryScreen reads={fixedReads()} onAskAgain={(t) => asked.push(t)} onPreview={(row) => previewed.push(row)} />);
    await flush();

    expect(text('h1')).toBe('History');
    expect(container.textContent).toContain('Your own prompts and uploads, newest first. History is read-only.');
    expect(container.querySelector('label')?.textContent).toBe('Search your prompts and uploads');

    const prompts = container.querySelector('[data-testid="history-prompts"]')!;
    expect([...prompts.querySelectorAll('h3')].map((h) => h.textContent)).toEqual(['15-12-2026', '14-12-2026']);
    expect([...prompts.querySelectorAll('.history__row')].map((row) => row.querySelector('.history__text')!.textContent)).toEqual([
      'Write a CAPA for 100% yield loss',
      'Football scores',
    ]);
    expect(prompts.textContent).toContain('00:10 IST');
    expect(prompts.textContent).toContain('Answered');
    expect(prompts.textContent).toContain('Outside domain');

    all('[data-testid="history-ask-again"]')[1]!.click();
    expect(asked).toEqual(['Football scores']);

    expect(all('[data-testid="upload-line"]').map((line) => line.textContent)).toEqual([
      'Stability.xlsx • Excel • 1.0 KB • 10:30 IST',
      'Scan.bmp • image/bmp • 900 bytes • 10:30 IST',
    ]);
    expect(text('[data-testid="history-uploads"]')).toContain('Reason: Trend review');
    expect(text('[data-testid="history-uploads"]')).toContain('Description: Q3 data');
    const [preview, blocked] = all('[data-testid="history-preview"]') as HTMLButtonElement[];
    expect(blocked!.disabled).toBe(true);
    preview!.click();
    expect(previewed).toEqual([
      {
        uploadId: 'u-1',
        fileName: 'Stability.xlsx',
        mimeType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
        sizeBytes: 1024,
        sha256: 'b'.repeat(64),
        storagePath: 'user-1/u-1.xlsx',
      },
    ]);
  });

  it('filters both panels as the search is typed and shows the server’s matches for the current text', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const reads = fixedReads(async (key) => ({
      rows: [promptRowOf({ id: 'p-9', prompt_text: `Older ${key} question`, created_at: '2026-11-01T10:00:00Z' })!],
      received: 1,
      full: false,
    }));
    mount(<HistoryScreen reads={reads} onAskAgain={() => undefined} onPreview={() => undefined} />);
    await flush();

    typeSearch('100%');
    expect(all('[data-testid="history-prompts"] .history__text').map((p) => p.textContent)).toEqual(['Write a CAPA for 100% yield loss']);
    expect(text('[data-testid="uploads-empty"]')).toBe('No upload matches your search.');

    act(() => {
      vi.advanceTimersByTime(250);
    });
    await flush();
    expect(reads.keys).toEqual(['', '100%']);
    expect(all('[data-testid="history-prompts"] .history__text').map((p) => p.textContent)).toEqual(['Older 100% question']);

    typeSearch('trend');
    expect(text('[data-testid="prompts-empty"]')).toBe('Searching your prompts…');
    expect(all('[data-testid="upload-line"]')).toHaveLength(1);
  });

  it('shows the empty texts when nothing can be read', async () => {
    const failing: HistoryReads = {
      prompts: () => Promise.reject(new Error('down')),
      uploads: () => Promise.reject(new Error('down')),
    };
    mount(<HistoryScreen reads={failing} onAskAgain={() => undefined} onPreview={() => undefined} />);
    await flush();
    expect(text('[data-testid="prompts-empty"]')).toBe('Your prompts will appear here.');
    expect(text('[data-testid="uploads-empty"]')).toBe('Your uploads and their details will appear here.');
    expect(all('[data-testid="prompts-older"], [data-testid="uploads-older"]')).toEqual([]);
  });
});
