import { createHash } from 'node:crypto';
import { describe, expect, it, vi } from 'vitest';

import { AppError } from '../bridge/errors';
import {
  DownloadError,
  downloadFile,
  ENCODE_PIECE_BYTES,
  FILE_SIZE_MESSAGE,
  FOLDER_MESSAGE,
  MAX_SAVE_BYTES,
  SAVE_FAILED_MESSAGE,
  savedFileName,
  toBase64Url,
  type DownloadDependencies,
  type LogExportAnswer,
} from './download';
import type { PreviewDownload } from './views';

function fakeHost(fields: Partial<DownloadDependencies> = {}) {
  const deps = {
    saveFile: vi.fn(async (name: string) => `/home/me/Documents/Corvane/${name}`),
    saveCached: vi.fn(async (_handle: string, name: string) => `/home/me/Documents/Corvane/${name}`),
    deviceId: vi.fn(async () => 'device-1'),
    logExport: vi.fn(async (): Promise<LogExportAnswer> => ({ ok: true })),
    ...fields,
  };
  return deps;
}

const bytesEntry = (bytes: Uint8Array, exportType: PreviewDownload['exportType'] = 'docx'): PreviewDownload => ({
  key: 'k',
  label: 'Download',
  fileName: `Report.${exportType}`,
  source: { bytes },
  filterName: 'Word document',
  exportType,
});

const cachedEntry: PreviewDownload = {
  key: 'upload',
  label: 'Download',
  fileName: 'big.pdf',
  source: { cached: { handle: 'h-1', sha256: 'a'.repeat(64) } },
  filterName: 'PDF document',
  exportType: 'pdf',
};

describe('base64url of the saved bytes', () => {
  it.each([0, 1, 2, 3, ENCODE_PIECE_BYTES - 1, ENCODE_PIECE_BYTES, ENCODE_PIECE_BYTES + 1, 3 * ENCODE_PIECE_BYTES + 2])(
    'matches a one-piece encoding for %i bytes',
    (length) => {
      const bytes = Uint8Array.from({ length }, (_, i) => (i * 7 + 3) & 0xff);
      expect(toBase64Url(bytes)).toBe(Buffer.from(bytes).toString('base64url'));
    },
  );

  it('uses only the base64url alphabet, without padding', () => {
    const text = toBase64Url(Uint8Array.from({ length: 1000 }, (_, i) => 255 - (i % 256)));
    expect(text).toMatch(/^[A-Za-z0-9_-]+$/);
  });
});

describe('the saved file name', () => {
  it.each([
    ['/home/me/Documents/minutes.docx', 'Report.docx', 'minutes.docx'],
    ['C:\\Users\\me\\minutes.docx', 'Report.docx', 'minutes.docx'],
    ['/home/me/  spaced.docx  ', 'Report.docx', 'spaced.docx'],
    ['/home/me/', 'Report.docx', 'Report.docx'],
    ['/home/me/bad|name.docx', 'Report.docx', 'Report.docx'],
    ['/home/me/tab\tname.docx', 'Report.docx', 'Report.docx'],
    ['/home/me/q?.docx', 'Report.docx', 'Report.docx'],
  ])('%j proposed as %j is %j', (path, proposed, expected) => {
    expect(savedFileName(path, proposed)).toBe(expected);
  });

  it('keeps at most 255 characters, counting a surrogate pair as one', () => {
    const name = '😀'.repeat(300);
    const kept = savedFileName(`/x/${name}`, 'p');
    expect([...kept]).toHaveLength(255);
    expect(kept).toBe('😀'.repeat(255));
  });
});

describe('saving bytes', () => {
  it('saves through the save panel and records the saved name and fingerprint', async () => {
    const bytes = new TextEncoder().encode('hello');
    const deps = fakeHost({ saveFile: vi.fn(async () => '/home/me/Documents/minutes.docx') });
    const outcome = await downloadFile(bytesEntry(bytes), 'prompt-1', deps);
    const sha256 = createHash('sha256').update(bytes).digest('hex');
    expect(deps.saveFile).toHaveBeenCalledWith('Report.docx', 'aGVsbG8', 'Word document', ['docx']);
    expect(deps.logExport).toHaveBeenCalledWith({
      p_prompt_id: 'prompt-1',
      p_export_type: 'docx',
      p_file_name: 'minutes.docx',
      p_sha256: sha256,
      p_device_id: 'device-1',
    });
    expect(outcome).toEqual({ kind: 'saved', path: '/home/me/Documents/minutes.docx', fileName: 'minutes.docx', sha256, recorded: true });
  });

  it('offers both JPEG extensions for a jpg file', async () => {
    const deps = fakeHost();
    await downloadFile(bytesEntry(new Uint8Array([1]), 'jpg'), null, deps);
    expect(vi.mocked(deps.saveFile).mock.calls[0]![3]).toEqual(['jpg', 'jpeg']);
    expect(vi.mocked(deps.logExport).mock.calls[0]![0]).toMatchObject({ p_export_type: 'jpg', p_prompt_id: null });
  });

  it.each([
    ['empty', 0],
    ['one byte over 100 MB', MAX_SAVE_BYTES + 1],
  ])('refuses an %s file before the save panel', async (_, length) => {
    const deps = fakeHost();
    const failure = await downloadFile(bytesEntry(new Uint8Array(length)), null, deps).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(DownloadError);
    expect(failure).toMatchObject({ code: 'FILE_SIZE', message: FILE_SIZE_MESSAGE });
    expect(deps.saveFile).not.toHaveBeenCalled();
  });

  it('reports a cancelled save panel without recording anything', async () => {
    const deps = fakeHost({ saveFile: vi.fn(async () => null) });
    await expect(downloadFile(bytesEntry(new Uint8Array([1])), null, deps)).resolves.toEqual({ kind: 'cancelled' });
    expect(deps.logExport).not.toHaveBeenCalled();
  });

  it.each([
    ['IO', 'IO', FOLDER_MESSAGE],
    ['NOT_ALLOWED', 'FAILED', SAVE_FAILED_MESSAGE],
    ['INTERNAL', 'FAILED', SAVE_FAILED_MESSAGE],
  ])('maps a host failure %s to %s', async (hostCode, code, message) => {
    const deps = fakeHost({ saveFile: vi.fn(async () => Promise.reject(new AppError(hostCode))) });
    await expect(downloadFile(bytesEntry(new Uint8Array([1])), null, deps)).rejects.toMatchObject({ code, message });
    expect(deps.logExport).not.toHaveBeenCalled();
  });
});

describe('saving a cached copy', () => {
  it('saves from the cache with the upload fingerprint, never reading the bytes', async () => {
    const deps = fakeHost();
    const outcome = await downloadFile(cachedEntry, null, deps);
    expect(deps.saveCached).toHaveBeenCalledWith('h-1', 'big.pdf', 'PDF document', ['pdf']);
    expect(deps.saveFile).not.toHaveBeenCalled();
    expect(outcome).toMatchObject({ kind: 'saved', fileName: 'big.pdf', sha256: 'a'.repeat(64), recorded: true });
    expect(vi.mocked(deps.logExport).mock.calls[0]![0]).toMatchObject({ p_sha256: 'a'.repeat(64) });
  });

  it('maps a refused cache handle to the general failure', async () => {
    const deps = fakeHost({ saveCached: vi.fn(async () => Promise.reject(new AppError('NOT_ALLOWED'))) });
    await expect(downloadFile(cachedEntry, null, deps)).rejects.toMatchObject({ code: 'FAILED' });
  });
});

describe('recording the download', () => {
  const answers = (...list: (LogExportAnswer | Error)[]) =>
    vi.fn(async () => {
      const next = list.shift()!;
      if (next instanceof Error) throw next;
      return next;
    });

  it.each([
    ['a 503 then success', [{ ok: false, status: 503 }, { ok: true }], 2, true],
    ['two 500s', [{ ok: false, status: 500 }, { ok: false, status: 500 }], 2, false],
    ['a 599 then success', [{ ok: false, status: 599 }, { ok: true }], 2, true],
    ['a 400', [{ ok: false, status: 400 }], 1, false],
    ['a 600', [{ ok: false, status: 600 }], 1, false],
    ['no answer (status 0)', [{ ok: false, status: 0 }], 1, false],
    ['a thrown network failure', [new Error('offline')], 1, false],
  ] as const)('after %s the call count is %i and recorded is %s', async (_, list, calls, recorded) => {
    const logExport = answers(...(list as unknown as LogExportAnswer[]));
    const deps = fakeHost({ logExport });
    const outcome = await downloadFile(bytesEntry(new Uint8Array([1])), null, deps);
    expect(logExport).toHaveBeenCalledTimes(calls);
    expect(outcome).toMatchObject({ kind: 'saved', recorded });
  });

  it('leaves the download unrecorded, but saved, when the device id cannot be read', async () => {
    const deps = fakeHost({ deviceId: vi.fn(async () => Promise.reject(new AppError('INTERNAL'))) });
    await expect(downloadFile(bytesEntry(new Uint8Array([1])), null, deps)).resolves.toMatchObject({ kind: 'saved', recorded: false });
    expect(deps.logExport).not.toHaveBeenCalled();
  });
});
