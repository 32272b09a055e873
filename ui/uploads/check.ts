// The check of a picked file before it may be sent: the company's policy,
// the file's content, and its fingerprint computed by the host.

import { AppError } from '../bridge/errors';
import type { HashProgress } from '../bridge/commands';
import { checkReadRange, ByteReaderError, type ByteReader } from '../documents/byte_reader';
import { contentCheck } from '../documents/checks/content_check';
import { typeInfo, typeOfName, type DocumentType } from '../documents/checks/document_types';
import { normaliseFileName } from '../documents/checks/file_name';
import { checkPolicy, notAllowedMessage, type UploadPolicy } from '../documents/checks/policy';
import { isValidSha256 } from '../documents/checks/upload_schemas';

export const UNREADABLE_MESSAGE = 'The file could not be read on this PC. Please choose it again.';
export const CHECK_STOPPED_MESSAGE = 'The check of the file was stopped. Choose the file again to upload it.';

export function notRealFileMessage(type: DocumentType): string {
  return `This file is not a real ${typeInfo(type).label} file, or it contains macros, so it cannot be uploaded.`;
}

/** What the pick answered: a handle, or null when the file may not be used. */
export interface PickedRecord {
  handle: string | null;
  fileName: string;
  sizeBytes: number;
}

export interface CheckedFile {
  handle: string;
  /** Normalised. */
  fileName: string;
  type: DocumentType;
  mimeType: string;
  sizeBytes: number;
  sha256: string;
  source: ByteReader;
}

/** The host's file commands the check and the upload use. */
export interface UploadFileHost {
  uploadRead(handle: string, offset: number, length: number): Promise<Uint8Array>;
  uploadHash(handle: string, onProgress: (progress: HashProgress) => void): Promise<{ sha256: string }>;
  uploadRelease(handle: string): Promise<null>;
}

/** A byte reader over an upload handle: reads of 1 to 8 MiB inside the file, exactly as long as asked. */
export function handleReader(host: Pick<UploadFileHost, 'uploadRead'>, handle: string, size: number): ByteReader {
  return {
    size,
    async read(offset, length) {
      checkReadRange(size, offset, length);
      const bytes = await host.uploadRead(handle, offset, length);
      if (bytes.length !== length) throw new ByteReaderError('short read');
      return bytes;
    },
  };
}

export type CheckResult = { ok: true; file: CheckedFile } | { ok: false; message: string };

function release(host: UploadFileHost, handle: string): void {
  void host.uploadRelease(handle).catch(() => undefined);
}

/**
 * Checks a picked file. Whenever the file may not be sent, its handle is
 * released and the message to show is returned.
 */
export async function checkPickedFile(
  picked: PickedRecord,
  policy: UploadPolicy,
  onProgress: (progress: HashProgress) => void,
  host: UploadFileHost,
): Promise<CheckResult> {
  const refusal = checkPolicy(picked.fileName, picked.sizeBytes, policy);
  if (refusal !== null) {
    if (picked.handle !== null) release(host, picked.handle);
    return { ok: false, message: refusal };
  }
  if (picked.handle === null) return { ok: false, message: UNREADABLE_MESSAGE };
  const handle = picked.handle;
  const fileName = normaliseFileName(picked.fileName);
  const type = typeOfName(fileName);
  if (type === null) {
    release(host, handle);
    return { ok: false, message: notAllowedMessage(policy) };
  }
  const source = handleReader(host, handle, picked.sizeBytes);
  try {
    if (!(await contentCheck(type, source))) {
      release(host, handle);
      return { ok: false, message: notRealFileMessage(type) };
    }
    const { sha256 } = await host.uploadHash(handle, (progress) => onProgress(progress));
    if (!isValidSha256(sha256)) throw new AppError('INTERNAL');
    return {
      ok: true,
      file: { handle, fileName, type, mimeType: typeInfo(type).mimeType, sizeBytes: picked.sizeBytes, sha256, source },
    };
  } catch (error) {
    release(host, handle);
    const cancelled = error instanceof AppError && error.code === 'CANCELLED';
    return { ok: false, message: cancelled ? CHECK_STOPPED_MESSAGE : UNREADABLE_MESSAGE };
  }
}
