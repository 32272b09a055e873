import { describe, expect, it } from 'vitest';
import { normaliseFileName } from './file_name';
import {
  isValidMimeType, isValidRegisterUploadRequest, isValidUploadFileName, validDescription, validReason,
} from './upload_schemas';

const token = 'A'.repeat(42) + '_';
const uploadId = '1b4e28ba-2fa1-11d2-883f-0016d3cca427';
const sha256 = 'a'.repeat(64);

describe('register-upload request schemas', () => {
  it.each([
    ['report.pdf', true],
    ['x'.repeat(255), true],
    ['x'.repeat(256), false],
    ['', false],
    [' . . ', false],
    ['a/b.pdf', false],
    ['a\\b.pdf', false],
    ['a:b.pdf', false],
    ['tab\there.pdf', false],
    ['c1\u0085.pdf', false],
    // Characters are counted as code points: an emoji is one character, not two.
    ['😀'.repeat(255), true],
    ['😀'.repeat(256), false],
  ])('file name %j valid: %s', (name, ok) => {
    expect(isValidUploadFileName(name)).toBe(ok);
  });

  it('accepts every name that the shortening of long names makes', () => {
    for (const picked of ['📊 Quarterly report '.repeat(20) + '.docx', 'Ü'.repeat(300) + '.pdf', 'a😀'.repeat(200)]) {
      const name = normaliseFileName(picked);
      expect(Array.from(name)).toHaveLength(255);
      expect(isValidUploadFileName(name)).toBe(true);
    }
  });

  it.each([
    ['application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', true],
    ['text/plain', true],
    ['a/b', true],
    ['text', false],
    ['-text/plain', false],
    ['text/plain; charset=utf-8', false],
    [`a/${'b'.repeat(98)}`, true],
    [`a/${'b'.repeat(99)}`, false],
  ])('MIME type %j valid: %s', (mime, ok) => {
    expect(isValidMimeType(mime)).toBe(ok);
  });

  it('reads the reason and description as they are sent', () => {
    expect(validReason('  Review  ')).toBe('Review');
    expect(validReason('Four')).toBeNull();
    expect(validReason('Review\nnow')).toBeNull();
    expect(validDescription(' line one\r\nline two ')).toBe('line one\nline two');
    expect(validDescription('one\ntwo\nthree')).toBeNull();
    expect(validDescription('x'.repeat(201))).toBeNull();
    expect(validDescription('bell\u0007')).toBeNull();
  });

  it('accepts each action with exactly its members', () => {
    const prepare = { action: 'prepare', uploadToken: token, fileName: 'a.pdf', mimeType: 'application/pdf', sizeBytes: 10, sha256 };
    expect(isValidRegisterUploadRequest(prepare)).toBe(true);
    expect(isValidRegisterUploadRequest({ ...prepare, sizeBytes: 0 })).toBe(false);
    expect(isValidRegisterUploadRequest({ ...prepare, sha256: sha256.toUpperCase() })).toBe(false);
    expect(isValidRegisterUploadRequest({ ...prepare, extra: 1 })).toBe(false);
    expect(isValidRegisterUploadRequest({ action: 'verify', uploadToken: token, uploadId })).toBe(true);
    expect(isValidRegisterUploadRequest({ action: 'discard', uploadToken: token.slice(1), uploadId })).toBe(false);
    const confirm = { action: 'confirm', uploadToken: token, uploadId, reason: 'Review', description: 'Batch record' };
    expect(isValidRegisterUploadRequest(confirm)).toBe(true);
    expect(isValidRegisterUploadRequest({ ...confirm, reason: ' Review' })).toBe(false);
    expect(isValidRegisterUploadRequest({ ...confirm, action: 'delete' })).toBe(false);
  });
});
