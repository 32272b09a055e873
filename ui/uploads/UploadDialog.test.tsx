// @vitest-environment jsdom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { AppError } from '../bridge/errors';
import type { UploadPolicy } from '../documents/checks/policy';
import type { Extraction } from '../documents/extract/extraction';
import type { UploadAttachment } from './attachment';
import { UploadError } from './errors';
import type { StageListener, UploadResult } from './flow';
import { fileHelp, sizeText } from './texts';
import { pickExtensions, UploadDialog, type UploadDialogDeps } from './UploadDialog';

const HANDLE = 'e'.repeat(32);
const SHA = 'f'.repeat(64);
const PDF = new TextEncoder().encode('%PDF-1.7\nhello\n');
const POLICY: UploadPolicy = { allowedTypes: ['pdf', 'docx', 'jpg'], uploadMaxMb: 50 };
const RESULT: UploadResult = {
  upload: { id: '0b6a3370-8d7e-4b8e-9a51-4cd1f2a0c001', fileName: 'report.pdf', mimeType: 'application/pdf', sizeBytes: PDF.length, sha256: SHA, createdAt: 1_800_000_000 },
  storagePath: 'user-1/x/report.pdf',
};
const EXTRACTION: Extraction = { text: '[Page 1]\nhello', images: [], warnings: ['This file was shortened to the first 100 pages for the AI.'] };

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

let container: HTMLElement | null = null;

afterEach(() => {
  if (container) {
    act(() => render(null, container!));
    container.remove();
    container = null;
  }
});

function setup(overrides: Partial<UploadDialogDeps> = {}, policy: UploadPolicy = POLICY) {
  let holds = 0;
  const host = {
    uploadPick: vi.fn(async () => ({ handle: HANDLE, fileName: 'report.pdf', sizeBytes: PDF.length })),
    uploadHash: vi.fn(async (_handle: string, _onProgress: (p: { doneBytes: number; totalBytes: number }) => void) => ({ sha256: SHA })),
    uploadRead: vi.fn(async (_h: string, offset: number, length: number) => PDF.slice(offset, offset + length)),
    uploadRelease: vi.fn(async () => null),
    uploadCancel: vi.fn(async () => null),
  };
  const deps: UploadDialogDeps = {
    host,
    upload: vi.fn(async () => RESULT),
    extract: vi.fn(async () => EXTRACTION),
    hold: () => {
      holds += 1;
      return () => {
        holds -= 1;
      };
    },
    ...overrides,
  };
  const onClose = vi.fn();
  const onAttached = vi.fn<(attachment: UploadAttachment) => void>();
  container = document.createElement('div');
  document.body.append(container);
  act(() => render(<UploadDialog onClose={onClose} onAttached={onAttached} policy={policy} deps={deps} />, container!));
  return { host, deps, onClose, onAttached, holds: () => holds };
}

const el = <T extends HTMLElement = HTMLElement>(testId: string) => container!.querySelector<T>(`[data-testid="${testId}"]`);
const text = () => container!.textContent ?? '';
const flush = () => act(async () => {
  for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
});

function type(testId: string, value: string) {
  const input = el<HTMLInputElement>(testId)!;
  act(() => {
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

function blur(testId: string) {
  act(() => {
    el(testId)!.dispatchEvent(new FocusEvent('blur'));
  });
}

function click(element: Element | null) {
  act(() => {
    (element as HTMLElement).click();
  });
}

function button(label: string): HTMLButtonElement {
  return [...container!.querySelectorAll('button')].find((b) => b.textContent === label)!;
}

const submitDisabled = () => el<HTMLButtonElement>('upload-submit')!.disabled;

async function fillAndChoose() {
  type('upload-reason', 'Review');
  type('upload-description', 'Batch record of line 4');
  type('upload-password', 'secret-2');
  click(el('upload-choose'));
  await flush();
}

describe('the fields', () => {
  it('shows a field’s error only once it was touched, with its counter', () => {
    setup();
    expect(document.activeElement).toBe(el('upload-reason'));
    type('upload-reason', 'abc');
    expect(el('upload-reason-error')).toBeNull();
    expect(text()).toContain('3 / 150');
    blur('upload-reason');
    expect(el('upload-reason-error')!.textContent).toBe('Please give a reason of 5 to 150 characters on one line.');
    type('upload-reason', 'abcde');
    expect(el('upload-reason-error')).toBeNull();

    type('upload-description', '   ');
    blur('upload-description');
    expect(el('upload-description-error')!.textContent).toBe('Please describe the file in 1 or 2 lines (up to 200 characters).');
    expect(text()).toContain('3 / 200');
    expect(el<HTMLInputElement>('upload-reason')!.maxLength).toBe(150);
    expect(el<HTMLTextAreaElement>('upload-description')!.maxLength).toBe(200);
  });

  it('sets the reason from a quick reason and shows it pressed while the text equals it', () => {
    setup();
    click(button('Check / verify'));
    expect(el<HTMLInputElement>('upload-reason')!.value).toBe('Check / verify');
    expect(button('Check / verify').getAttribute('aria-pressed')).toBe('true');
    expect(button('Review').getAttribute('aria-pressed')).toBe('false');
    type('upload-reason', 'Check / verify!');
    expect(button('Check / verify').getAttribute('aria-pressed')).toBe('false');
  });

  it('keeps "ENTER" off until every field is valid, and off for three lines of description', async () => {
    setup();
    expect(submitDisabled()).toBe(true);
    await fillAndChoose();
    expect(text()).toContain(`report.pdf (${PDF.length} bytes)`);
    expect(submitDisabled()).toBe(false);
    type('upload-description', 'one\ntwo\nthree');
    expect(submitDisabled()).toBe(true);
    type('upload-description', 'one\ntwo');
    expect(submitDisabled()).toBe(false);
    type('upload-password', '');
    expect(submitDisabled()).toBe(true);
  });

  it('adds no second line break to the description with Enter', () => {
    setup();
    const press = () => {
      const event = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
      el('upload-description')!.dispatchEvent(event);
      return event.defaultPrevented;
    };
    type('upload-description', 'one');
    expect(press()).toBe(false);
    type('upload-description', 'one\ntwo');
    expect(press()).toBe(true);
  });

  it('shows and hides the password, which allows 72 characters and no autocomplete', () => {
    setup();
    const input = el<HTMLInputElement>('upload-password')!;
    expect([input.type, input.maxLength, input.autocomplete]).toEqual(['password', 72, 'off']);
    click(el('upload-password-toggle'));
    expect(input.type).toBe('text');
    expect(el('upload-password-toggle')!.textContent).toBe('Hide password');
    click(el('upload-password-toggle'));
    expect(input.type).toBe('password');
    expect(el('upload-password-toggle')!.textContent).toBe('Show password');
  });
});

describe('choosing and checking the file', () => {
  it('never opens the panel when no type is allowed', async () => {
    const { host } = setup({}, { allowedTypes: [], uploadMaxMb: 50 });
    click(el('upload-choose'));
    await flush();
    expect(host.uploadPick).not.toHaveBeenCalled();
    expect(el('upload-file-message')!.textContent).toBe('Your Administrator has not allowed any file types for upload.');
  });

  it('offers the extensions of the allowed types', async () => {
    const { host } = setup();
    click(el('upload-choose'));
    await flush();
    expect(host.uploadPick).toHaveBeenCalledWith(['pdf', 'docx', 'jpg', 'jpeg']);
    expect(pickExtensions(['txt', 'jpg'])).toEqual(['txt', 'jpg', 'jpeg']);
  });

  it('shows the check with its progress, and "Stop checking" cancels the handle', async () => {
    const hash = deferred<{ sha256: string }>();
    let report: ((p: { doneBytes: number; totalBytes: number }) => void) | null = null;
    const { host, holds } = setup();
    host.uploadHash.mockImplementation(async (_h: string, onProgress: (p: { doneBytes: number; totalBytes: number }) => void) => {
      report = onProgress;
      return hash.promise;
    });
    click(el('upload-choose'));
    await flush();
    expect(el('upload-checking')!.textContent).toContain('Checking the file on this PC…');
    expect(el('upload-file-name')!.textContent).toBe('report.pdf');
    expect(el<HTMLButtonElement>('upload-choose')!.disabled).toBe(true);
    expect(holds()).toBe(1);
    act(() => report!({ doneBytes: 5, totalBytes: 20 }));
    const bar = container!.querySelector('[role="progressbar"][aria-label="Progress of the file check"]')!;
    expect(bar.getAttribute('aria-valuenow')).toBe('5');
    expect(bar.getAttribute('aria-valuemax')).toBe('20');

    click(el('upload-stop-checking'));
    expect(host.uploadCancel).toHaveBeenCalledWith(HANDLE);
    hash.reject(new AppError('CANCELLED'));
    await flush();
    expect(el('upload-file-message')!.textContent).toBe('The check of the file was stopped. Choose the file again to upload it.');
    expect(el('upload-file-name')!.textContent).toBe('No file chosen');
    expect(host.uploadRelease).toHaveBeenCalledWith(HANDLE);
    expect(holds()).toBe(0);
  });

  it.each([
    { ends: 'passes', fail: false },
    { ends: 'is stopped', fail: true },
  ])('keeps the focus of Choose file on Stop checking while the file is checked, and back on Choose file when the check $ends', async ({ fail }) => {
    const hash = deferred<{ sha256: string }>();
    const { host } = setup();
    host.uploadHash.mockImplementation(async () => hash.promise);
    act(() => el('upload-choose')!.focus());
    click(el('upload-choose'));
    await flush();
    expect(el<HTMLButtonElement>('upload-choose')!.disabled).toBe(true);
    expect(document.activeElement).toBe(el('upload-stop-checking'));
    if (fail) {
      click(el('upload-stop-checking'));
      hash.reject(new AppError('CANCELLED'));
    } else {
      hash.resolve({ sha256: 'a'.repeat(64) });
    }
    await flush();
    expect(el('upload-checking')).toBeNull();
    expect(document.activeElement).toBe(el('upload-choose'));
  });

  it('leaves the focus where the person put it while the file is checked', async () => {
    const hash = deferred<{ sha256: string }>();
    const { host } = setup();
    host.uploadHash.mockImplementation(async () => hash.promise);
    click(el('upload-choose'));
    await flush();
    expect(document.activeElement).toBe(el('upload-reason'));
    hash.resolve({ sha256: 'a'.repeat(64) });
    await flush();
    expect(document.activeElement).toBe(el('upload-reason'));
  });

  it('shows the check’s message for a file that is not what it claims', async () => {
    const { host } = setup();
    host.uploadRead.mockImplementation(async (_h: string, offset: number, length: number) => new Uint8Array(length).fill(65 + offset));
    click(el('upload-choose'));
    await flush();
    expect(el('upload-file-message')!.textContent).toBe('This file is not a real PDF file, or it contains macros, so it cannot be uploaded.');
    expect(host.uploadRelease).toHaveBeenCalledWith(HANDLE);
  });

  it('releases the file chosen before when another is picked', async () => {
    const { host } = setup();
    click(el('upload-choose'));
    await flush();
    host.uploadPick.mockResolvedValueOnce({ handle: 'a'.repeat(32), fileName: 'other.pdf', sizeBytes: PDF.length });
    click(el('upload-choose'));
    await flush();
    expect(host.uploadRelease.mock.calls).toEqual([[HANDLE]]);
    expect(el('upload-file-name')!.textContent).toBe(`other.pdf (${PDF.length} bytes)`);
  });
});

describe('uploading', () => {
  it('shows each stage, reads the file for the AI, attaches it and closes', async () => {
    let stageOf: StageListener | null = null;
    const upload = deferred<UploadResult>();
    const extract = deferred<Extraction>();
    const { deps, host, onAttached, onClose, holds } = setup({
      upload: vi.fn(async (_f, _d, _p, onStage: StageListener) => {
        stageOf = onStage;
        return upload.promise;
      }),
      extract: vi.fn(() => extract.promise),
    });
    await fillAndChoose();
    click(el('upload-submit'));
    await flush();
    expect(el<HTMLInputElement>('upload-password')!.value).toBe('');
    expect(deps.upload).toHaveBeenCalledWith(
      expect.objectContaining({ handle: HANDLE, sha256: SHA }),
      { reason: 'Review', description: 'Batch record of line 4' },
      'secret-2',
      expect.any(Function),
      expect.any(AbortSignal),
    );
    expect(el<HTMLButtonElement>('upload-cancel')!.disabled).toBe(true);

    const cases: Array<[Parameters<StageListener>, string, boolean]> = [
      [['level2'], 'Checking your Level-2 password…', true],
      [['prepare'], 'Registering the upload…', true],
      [['upload', { done: 1, total: 3 }], 'Sending the file to your company server… 33 %', true],
      [['verify', { done: 3, total: 3 }], 'Your company server is checking the file’s fingerprint… 100 %', true],
      [['confirm'], 'Checking the fingerprint of the uploaded file…', false],
    ];
    for (const [args, shown, cancellable] of cases) {
      act(() => stageOf!(...args));
      expect(el('upload-stage')!.textContent).toContain(shown);
      expect(el('upload-abort') !== null).toBe(cancellable);
    }

    upload.resolve(RESULT);
    await flush();
    expect(el('upload-stage')!.textContent).toBe('Reading the file for the AI…');
    expect(el('upload-abort')).toBeNull();
    expect(deps.extract).toHaveBeenCalledWith('pdf', expect.objectContaining({ size: PDF.length }));

    extract.resolve(EXTRACTION);
    await flush();
    expect(onAttached.mock.calls).toEqual([[{
      uploadId: RESULT.upload.id,
      fileName: 'report.pdf',
      mimeType: 'application/pdf',
      sizeBytes: PDF.length,
      sha256: SHA,
      type: 'pdf',
      storagePath: 'user-1/x/report.pdf',
      reason: 'Review',
      description: 'Batch record of line 4',
      createdAt: '2027-01-15T08:00:00.000Z',
      extraction: EXTRACTION,
    }]]);
    expect(host.uploadRelease).toHaveBeenCalledWith(HANDLE);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(holds()).toBe(0);
  });

  it('attaches an uploaded file even when reading it for the AI fails', async () => {
    const { onAttached, onClose } = setup({ extract: vi.fn(async () => Promise.reject(new Error('no canvas'))) });
    await fillAndChoose();
    click(el('upload-submit'));
    await flush();
    expect(onAttached.mock.calls[0]![0].extraction).toEqual({
      text: null,
      images: [],
      warnings: ['The text of this file could not be read, so only its name is sent to the AI.'],
    });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('keeps the file after a wrong password and wants the password again', async () => {
    const { deps, host } = setup({
      upload: vi.fn(async () => {
        throw new UploadError('LEVEL2_INVALID', 'The Level-2 password is incorrect. 3 attempts are left before uploads are locked.', 3);
      }),
    });
    await fillAndChoose();
    click(el('upload-submit'));
    await flush();
    expect(el('upload-message')!.textContent).toBe('The Level-2 password is incorrect. 3 attempts are left before uploads are locked.');
    expect(el('upload-stage')).toBeNull();
    expect(el('upload-file-name')!.textContent).toBe(`report.pdf (${PDF.length} bytes)`);
    expect(el<HTMLInputElement>('upload-password')!.value).toBe('');
    expect(submitDisabled()).toBe(true);
    type('upload-password', 'secret-3');
    expect(submitDisabled()).toBe(false);
    click(el('upload-submit'));
    await flush();
    expect(vi.mocked(deps.upload).mock.calls[1]![2]).toBe('secret-3');
    expect(host.uploadRelease).not.toHaveBeenCalled();
  });

  it.each([
    ['LEVEL2_LOCKED', 'Uploads are locked after 5 wrong Level-2 passwords. Please contact your Administrator.'],
    ['LEVEL2_MISSING', 'Your Administrator has not set a Level-2 password for you yet.'],
  ])('blocks the password for the rest of the dialog after %s', async (code, message) => {
    setup({ upload: vi.fn(async () => Promise.reject(new UploadError(code, message))) });
    await fillAndChoose();
    click(el('upload-submit'));
    await flush();
    expect(el('upload-message')!.textContent).toBe(message);
    expect(el<HTMLInputElement>('upload-password')!.disabled).toBe(true);
    expect(submitDisabled()).toBe(true);
  });

  it('drops the file after FILE_CHANGED', async () => {
    const message = 'The file could not be read again on this PC (it may have been changed or moved). Please choose it again.';
    const { host } = setup({ upload: vi.fn(async () => Promise.reject(new UploadError('FILE_CHANGED', message))) });
    await fillAndChoose();
    click(el('upload-submit'));
    await flush();
    expect(el('upload-message')!.textContent).toBe(message);
    expect(el('upload-file-name')!.textContent).toBe('No file chosen');
    expect(host.uploadRelease).toHaveBeenCalledWith(HANDLE);
  });

  it('cannot be closed while it runs; "Cancel upload" stops it', async () => {
    let signal: AbortSignal | null = null;
    const { onClose, holds } = setup({
      upload: vi.fn((_f, _d, _p, onStage: StageListener, s: AbortSignal) => {
        signal = s;
        onStage('upload', { done: 0, total: 10 });
        return new Promise<UploadResult>((_, reject) =>
          s.addEventListener('abort', () => reject(new UploadError('CANCELLED', 'The upload was cancelled. Enter your Level-2 password again to upload the file.'))),
        );
      }),
    });
    await fillAndChoose();
    click(el('upload-submit'));
    await flush();
    act(() => {
      container!.querySelector('[role="dialog"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    });
    click(el('upload-close'));
    expect(onClose).not.toHaveBeenCalled();
    expect(holds()).toBe(1);

    click(el('upload-abort'));
    await flush();
    expect(signal!.aborted).toBe(true);
    expect(el('upload-message')!.textContent).toBe('The upload was cancelled. Enter your Level-2 password again to upload the file.');
    expect(holds()).toBe(0);
    click(el('upload-cancel'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('when the dialog goes away', () => {
  it('cancels and releases a file being checked', async () => {
    const { host } = setup();
    host.uploadHash.mockImplementation(() => new Promise(() => undefined));
    click(el('upload-choose'));
    await flush();
    act(() => render(null, container!));
    expect(host.uploadCancel).toHaveBeenCalledWith(HANDLE);
    expect(host.uploadRelease).toHaveBeenCalledWith(HANDLE);
  });

  it('releases the chosen file and aborts a running upload', async () => {
    let signal: AbortSignal | null = null;
    const { host, onAttached } = setup({
      upload: vi.fn((_f, _d, _p, _s, s: AbortSignal) => {
        signal = s;
        return new Promise<UploadResult>(() => undefined);
      }),
    });
    await fillAndChoose();
    click(el('upload-submit'));
    await flush();
    act(() => render(null, container!));
    expect(signal!.aborted).toBe(true);
    expect(host.uploadRelease).toHaveBeenCalledWith(HANDLE);
    expect(onAttached).not.toHaveBeenCalled();
  });
});

describe('texts', () => {
  it.each([
    [0, '0 bytes'],
    [1_023, '1,023 bytes'],
    [1_024, '1.0 KB'],
    [1_572_864, '1.5 MB'],
    [1_073_741_824, '1.00 GB'],
  ])('a file of %i bytes is shown as %s', (bytes, shown) => {
    expect(sizeText(bytes)).toBe(shown);
  });

  it('names the allowed types and the limit in the file help', () => {
    expect(fileHelp({ allowedTypes: ['pdf', 'xlsx', 'jpg'], uploadMaxMb: 2_048 })).toBe('PDF, Excel (.xlsx), JPG; up to 1 GB. One file per upload.');
  });
});
