// @vitest-environment jsdom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { initialAppState, type AppState, type PreviewRequest } from '../app/state';
import { createStore, type Store } from '../app/store';
import { AppError } from '../bridge/errors';
import { FOLDER_MESSAGE, NOT_RECORDED_WARNING, REVEAL_FAILED_MESSAGE, type DownloadDependencies } from './download';
import { PreviewAborted } from './fetch_upload';
import { PreviewDock, forgetDockWidth } from './PreviewDock';
import { PREVIEW_FAILED_MESSAGE, PreviewError } from './prepare_upload';
import { PreviewServicesContext, type PreviewServices } from './services';
import type { PreparedPreview, PreviewView } from './views';

let container: HTMLElement;
let store: Store<AppState>;

beforeEach(() => {
  forgetDockWidth();
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: 1600 });
  container = document.createElement('div');
  document.body.append(container);
  store = createStore(initialAppState());
});

afterEach(() => {
  act(() => render(null, container));
  container.remove();
});

async function settle() {
  await act(async () => await new Promise((r) => setTimeout(r, 0)));
}

/** Waits until `check` passes, letting the dock's work run between tries. */
async function until(check: () => void) {
  await vi.waitFor(async () => {
    await settle();
    check();
  });
}

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

function prepared(content: PreviewView, fields: Partial<PreparedPreview> = {}): PreparedPreview {
  return {
    title: 'notes.txt',
    kindLabel: 'Uploaded text file',
    content,
    downloads: [{ key: 'upload', label: 'Download', fileName: 'notes.txt', source: { bytes: new Uint8Array([104, 105]) }, filterName: 'Text file', exportType: 'txt' }],
    warnings: [],
    promptId: null,
    dispose: vi.fn(),
    ...fields,
  };
}

function downloads(fields: Partial<DownloadDependencies> = {}): DownloadDependencies {
  return {
    saveFile: vi.fn(async (name: string) => `/home/me/Documents/Corvane/${name}`),
    saveCached: vi.fn(async () => null),
    deviceId: vi.fn(async () => 'device-1'),
    logExport: vi.fn(async () => ({ ok: true as const })),
    ...fields,
  };
}

function services(fields: Partial<PreviewServices> = {}): PreviewServices {
  return {
    prepareUpload: vi.fn(async () => prepared({ kind: 'text', text: 'Hello' })),
    prepareAnswer: vi.fn(async () => prepared({ kind: 'text', text: 'Answer' })),
    downloads: downloads(),
    showInFolder: vi.fn(async () => null),
    ...fields,
  };
}

const uploadRequest = (key = 'u-1'): PreviewRequest => ({
  kind: 'upload',
  key,
  fileName: 'notes.txt',
  mimeType: 'text/plain',
  sizeBytes: 5,
  sha256: 'a'.repeat(64),
  storagePath: 'user-1/notes.txt',
});

function mount(svc: PreviewServices) {
  act(() =>
    render(
      <PreviewServicesContext.Provider value={svc}>
        <PreviewDock store={store} />
      </PreviewServicesContext.Provider>,
      container,
    ),
  );
}

function open(request: PreviewRequest | null) {
  act(() => store.set({ preview: request }));
}

const dock = () => container.querySelector<HTMLElement>('[data-testid="preview-dock"]');
const button = (name: string) =>
  [...container.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === name || b.textContent === name) ?? null;
const separator = () => container.querySelector<HTMLElement>('[role="separator"]')!;

describe('preparing and showing', () => {
  it('shows the progress of the download, then the header, downloads, warnings and view', async () => {
    const done = deferred<PreparedPreview>();
    let report: (d: number, t: number) => void = () => undefined;
    mount(services({ prepareUpload: vi.fn((_r, onProgress) => ((report = onProgress), done.promise)) }));
    open(uploadRequest());
    expect(dock()!.textContent).toContain('notes.txt');
    expect(dock()!.textContent).toContain('Preview');
    expect(dock()!.textContent).toContain('Preparing the preview');
    act(() => report(42, 100));
    expect(dock()!.textContent).toContain('Downloading the file from your company server for the preview… 42 %');
    done.resolve(prepared({ kind: 'text', text: 'Hello' }, { warnings: ['Only part is shown.'] }));
    await settle();
    expect(dock()!.querySelector('h2')!.textContent).toBe('notes.txt');
    expect(dock()!.textContent).toContain('Uploaded text file');
    expect(dock()!.textContent).toContain('Only part is shown.');
    expect(dock()!.querySelector('pre')!.textContent).toBe('Hello');
    expect(button('Download')!.title).toBe('notes.txt');
  });

  it('shows a failure as a warning and stays open', async () => {
    mount(services({ prepareUpload: vi.fn(async () => Promise.reject(new PreviewError('This type of file cannot be previewed.'))) }));
    open(uploadRequest());
    await settle();
    expect(dock()!.textContent).toContain('This type of file cannot be previewed.');
    expect(store.get().preview).not.toBeNull();
  });

  it.each([
    ['an unexpected failure', new Error('boom')],
    ['a request it cannot read', null],
  ])('gives %s the general message', async (_, error) => {
    mount(services({ prepareUpload: vi.fn(async () => Promise.reject(error)) }));
    open(error === null ? { kind: 'upload', key: 'bad' } : uploadRequest());
    await settle();
    expect(dock()!.textContent).toContain(PREVIEW_FAILED_MESSAGE);
  });

  it('prepares an answer with the application state and its prompt id', async () => {
    const prepareAnswer = vi.fn(async () => prepared({ kind: 'email', subject: 'S', body: 'B', date: 'D' }, { title: 'Mail', promptId: 'p-1' }));
    mount(services({ prepareAnswer }));
    open({ kind: 'answer', key: 'a-1', answerText: 'x', promptId: 'p-1', description: null, domainName: 'Quality' });
    await settle();
    expect(prepareAnswer).toHaveBeenCalledWith(expect.objectContaining({ kind: 'answer', promptId: 'p-1' }), store.get(), expect.any(AbortSignal));
    expect(dock()!.textContent).toContain('Download saves an .eml file.');
  });
});

describe('closing and replacing', () => {
  it('disposes the preview and returns focus when closed', async () => {
    const opener = document.createElement('button');
    document.body.append(opener);
    opener.focus();
    const shown = prepared({ kind: 'text', text: 'Hello' });
    mount(services({ prepareUpload: vi.fn(async () => shown) }));
    open(uploadRequest());
    await settle();
    expect(document.activeElement).toBe(dock());
    act(() => button('Close the preview')!.click());
    expect(store.get().preview).toBeNull();
    expect(shown.dispose).toHaveBeenCalledTimes(1);
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });

  it('aborts a preparation under way when another file opens, and disposes its late result at once', async () => {
    const first = deferred<PreparedPreview>();
    const signals: AbortSignal[] = [];
    const prepareUpload = vi.fn((request, _p, signal: AbortSignal) => {
      signals.push(signal);
      return request.key === 'u-1' ? first.promise : Promise.resolve(prepared({ kind: 'text', text: 'Second' }));
    });
    mount(services({ prepareUpload }));
    open(uploadRequest('u-1'));
    open(uploadRequest('u-2'));
    expect(signals[0]!.aborted).toBe(true);
    const late = prepared({ kind: 'text', text: 'First' });
    first.resolve(late);
    await settle();
    expect(late.dispose).toHaveBeenCalledTimes(1);
    expect(dock()!.querySelector('pre')!.textContent).toBe('Second');
  });

  it('shows nothing for a preparation stopped by closing', async () => {
    mount(services({ prepareUpload: vi.fn(async () => Promise.reject(new PreviewAborted())) }));
    open(uploadRequest());
    await settle();
    expect(dock()!.textContent).not.toContain(PREVIEW_FAILED_MESSAGE);
  });
});

describe('size and full window', () => {
  it('opens at half the window and changes width with the separator keys', async () => {
    mount(services());
    open(uploadRequest());
    expect(dock()!.style.width).toBe('800px');
    const press = (key: string) => act(() => void separator().dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true })));
    press('ArrowLeft');
    expect(dock()!.style.width).toBe('832px');
    press('Home');
    expect(dock()!.style.width).toBe('1000px');
    press('End');
    expect(dock()!.style.width).toBe('360px');
    expect(separator().getAttribute('aria-label')).toBe('Resize the preview panel');
    expect(separator().title).toBe('Drag to resize');
  });

  it('reopens at the width last set in this run', () => {
    mount(services());
    open(uploadRequest('u-1'));
    act(() => void separator().dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true })));
    open(null);
    open(uploadRequest('u-2'));
    expect(dock()!.style.width).toBe('768px');
  });

  it('re-clamps the width when the window narrows', () => {
    mount(services());
    open(uploadRequest());
    Object.defineProperty(window, 'innerWidth', { configurable: true, value: 1000 });
    act(() => void window.dispatchEvent(new Event('resize')));
    expect(dock()!.style.width).toBe('400px');
  });

  it('expands to the full window without a separator; Escape restores it', () => {
    mount(services());
    open(uploadRequest());
    act(() => button('Expand the preview to the full window')!.click());
    expect(store.get().preview!.expanded).toBe(true);
    expect(container.querySelector('[role="separator"]')).toBeNull();
    expect(button('Restore the preview size')).not.toBeNull();
    act(() => void document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(store.get().preview!.expanded).toBe(false);
  });
});

describe('copying out of the preview', () => {
  const fire = (type: string) => {
    const event = new Event(type, { bubbles: true, cancelable: true });
    dock()!.querySelector('pre')!.dispatchEvent(event);
    return event.defaultPrevented;
  };

  it.each([
    [false, true],
    [true, false],
  ])('with copying allowed %s, copy and cut are blocked: %s; dragging out always is', async (allowCopy, blocked) => {
    store.set({ sessionSettings: { ...store.get().sessionSettings, allowCopy } });
    mount(services());
    open(uploadRequest());
    await settle();
    expect(fire('copy')).toBe(blocked);
    expect(fire('cut')).toBe(blocked);
    expect(fire('dragstart')).toBe(true);
    expect(dock()!.querySelector('.preview-dock__body--no-copy') !== null).toBe(blocked);
  });
});

describe('downloads', () => {
  async function shown(svc: PreviewServices, fields: Partial<PreparedPreview> = {}) {
    mount({ ...svc, prepareUpload: vi.fn(async () => prepared({ kind: 'text', text: 'Hello' }, fields)) });
    open(uploadRequest());
    await until(() => expect(container.querySelector('.preview-downloads')).not.toBeNull());
  }

  it('saves, says where, and reveals the file', async () => {
    const svc = services();
    await shown(svc);
    act(() => button('Download')!.click());
    await until(() => expect(dock()!.textContent).toContain('Saved: notes.txt'));
    act(() => button('Show in Finder')!.click());
    await until(() => expect(svc.showInFolder).toHaveBeenCalledWith('/home/me/Documents/Corvane/notes.txt'));
    expect(dock()!.textContent).not.toContain(REVEAL_FAILED_MESSAGE);
  });

  it('says when the folder could not be opened and when the download was not recorded', async () => {
    const svc = services({
      downloads: downloads({ logExport: vi.fn(async () => ({ ok: false as const, status: 400 })) }),
      showInFolder: vi.fn(async () => Promise.reject(new AppError('NOT_ALLOWED'))),
    });
    await shown(svc);
    act(() => button('Download')!.click());
    await until(() => expect(dock()!.textContent).toContain(NOT_RECORDED_WARNING));
    act(() => button('Show in Finder')!.click());
    await until(() => expect(dock()!.textContent).toContain(REVEAL_FAILED_MESSAGE));
  });

  it('disables every button while one saves, and returns to idle when cancelled', async () => {
    const panel = deferred<string | null>();
    const svc = services({ downloads: downloads({ saveFile: vi.fn(() => panel.promise) }) });
    await shown(svc, {
      downloads: [
        { key: 'svg', label: 'Download SVG', fileName: 'c.svg', source: { bytes: new Uint8Array([1]) }, filterName: 'SVG image', exportType: 'svg' },
        { key: 'png', label: 'Download PNG', fileName: 'c.png', source: { bytes: new Uint8Array([2]) }, filterName: 'PNG image', exportType: 'png' },
      ],
    });
    expect(button('Download SVG')!.className).toContain('btn--primary');
    act(() => button('Download PNG')!.click());
    await until(() => expect(button('Download SVG')!.disabled).toBe(true));
    expect(button('Download PNG')!.getAttribute('aria-busy')).toBe('true');
    panel.resolve(null);
    await until(() => expect(button('Download SVG')!.disabled).toBe(false));
    expect(dock()!.textContent).not.toContain('Saved');
  });

  it('shows the folder message for a failed write', async () => {
    await shown(services({ downloads: downloads({ saveFile: vi.fn(async () => Promise.reject(new AppError('IO'))) }) }));
    act(() => button('Download')!.click());
    await until(() => expect(dock()!.textContent).toContain(FOLDER_MESSAGE));
  });
});
