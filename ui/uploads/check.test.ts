import { describe, expect, it, vi } from 'vitest';

import { AppError } from '../bridge/errors';
import type { UploadPolicy } from '../documents/checks/policy';
import { checkPickedFile, type PickedRecord, type UploadFileHost } from './check';

const HANDLE = 'b'.repeat(32);
const SHA = 'd'.repeat(64);
const policy: UploadPolicy = { allowedTypes: ['pdf', 'txt', 'png'], uploadMaxMb: 1 };
const pdf = new TextEncoder().encode('%PDF-1.7\n1 0 obj\n');

function host(bytes: Uint8Array, hash: () => Promise<{ sha256: string }> = async () => ({ sha256: SHA })) {
  const fake = {
    uploadRead: vi.fn(async (_handle: string, offset: number, length: number) => bytes.slice(offset, offset + length)),
    uploadHash: vi.fn(async (_handle: string, onProgress: (p: { doneBytes: number; totalBytes: number }) => void) => {
      onProgress({ doneBytes: 0, totalBytes: bytes.length });
      onProgress({ doneBytes: bytes.length, totalBytes: bytes.length });
      return hash();
    }),
    uploadRelease: vi.fn(async () => null),
  } satisfies UploadFileHost;
  return fake;
}

const picked = (fileName: string, sizeBytes: number, handle: string | null = HANDLE): PickedRecord => ({ handle, fileName, sizeBytes });

describe('checking a picked file', () => {
  it('gives the checked file with its normalised name, type and fingerprint, and forwards progress', async () => {
    const fake = host(pdf);
    const progress = vi.fn();
    const result = await checkPickedFile(picked('Report: Q1.PDF ', pdf.length), policy, progress, fake);
    expect(result.ok).toBe(true);
    if (!result.ok) return;
    expect(result.file).toMatchObject({ handle: HANDLE, fileName: 'Report_ Q1.PDF', type: 'pdf', mimeType: 'application/pdf', sizeBytes: pdf.length, sha256: SHA });
    expect(await result.file.source.read(0, 5)).toEqual(pdf.slice(0, 5));
    expect(progress.mock.calls).toEqual([[{ doneBytes: 0, totalBytes: pdf.length }], [{ doneBytes: pdf.length, totalBytes: pdf.length }]]);
    expect(fake.uploadRelease).not.toHaveBeenCalled();
  });

  it.each<[string, PickedRecord, Uint8Array, (() => Promise<{ sha256: string }>) | undefined, string, boolean]>([
    ['a macro workbook', picked('costs.xlsm', 10), pdf, undefined, 'Macro files (such as .xlsm, .docm, .pptm) and programs cannot be uploaded.', true],
    ['a type the policy does not allow', picked('deck.pptx', 10), pdf, undefined, 'This file type is not allowed. You can upload: PDF, Text (.txt), PNG.', true],
    ['a file above the limit', picked('big.pdf', 1_048_577), pdf, undefined, 'This file is larger than the upload limit of 1 MB.', true],
    ['a file the host could not take', picked('scan.pdf', 10, null), pdf, undefined, 'The file could not be read on this PC. Please choose it again.', false],
    ['a PDF that is not one', picked('fake.pdf', 8), new TextEncoder().encode('MZ\u0090\u0000abcd'), undefined, 'This file is not a real PDF file, or it contains macros, so it cannot be uploaded.', true],
    ['a text file with a zero byte', picked('notes.txt', 4), new Uint8Array([65, 0, 66, 67]), undefined, 'This file is not a real Text (.txt) file, or it contains macros, so it cannot be uploaded.', true],
    ['a hash stopped by the user', picked('report.pdf', pdf.length), pdf, () => Promise.reject(new AppError('CANCELLED')), 'The check of the file was stopped. Choose the file again to upload it.', true],
    ['a file changed while hashed', picked('report.pdf', pdf.length), pdf, () => Promise.reject(new AppError('IO')), 'The file could not be read on this PC. Please choose it again.', true],
    ['a fingerprint of the wrong form', picked('report.pdf', pdf.length), pdf, async () => ({ sha256: 'D'.repeat(64) }), 'The file could not be read on this PC. Please choose it again.', true],
  ])('refuses %s and releases its handle', async (_case, record, bytes, hash, message, released) => {
    const fake = host(bytes, hash);
    const result = await checkPickedFile(record, policy, vi.fn(), fake);
    expect(result).toEqual({ ok: false, message });
    expect(fake.uploadRelease.mock.calls).toEqual(released ? [[HANDLE]] : []);
  });

  it('takes a read that fails during the content check as unreadable', async () => {
    const fake = host(pdf);
    fake.uploadRead.mockRejectedValueOnce(new AppError('IO'));
    expect(await checkPickedFile(picked('report.pdf', pdf.length), policy, vi.fn(), fake)).toEqual({
      ok: false,
      message: 'The file could not be read on this PC. Please choose it again.',
    });
    expect(fake.uploadHash).not.toHaveBeenCalled();
    expect(fake.uploadRelease).toHaveBeenCalledWith(HANDLE);
  });
});
