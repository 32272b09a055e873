// Sending a file's bytes to the company server's storage: the size limit
// probe, the single request for small files, and what counts as a refusal
// for being too large.

import { AppError } from '../bridge/errors';
import type { ServerConnection } from '../server/connection';
import { cancelledError, fileTooLargeError, SESSION_ENDED_MESSAGE, storageError, UploadError } from './errors';

export const UPLOAD_BUCKET = 'uploads';
export const TUS_VERSION = '1.0.0';
export const CACHE_CONTROL_SECONDS = '3600';
export const PROBE_TIMEOUT_MS = 8_000;

const TOO_LARGE_TEXT = /maximum size exceeded|payload too large|exceeded the maximum allowed size/i;

/**
 * Whether a storage refusal means the file is too large: status 413, or a
 * body (JSON when it parses) with `statusCode` "413", `code` "EntityTooLarge",
 * or an `error`, `message` or whole text naming the size limit.
 */
export function isTooLargeRefusal(status: number, bodyText: string): boolean {
  if (status === 413) return true;
  let body: unknown = null;
  try {
    body = JSON.parse(bodyText);
  } catch {
    body = null;
  }
  if (typeof body === 'object' && body !== null) {
    const b = body as Record<string, unknown>;
    if (String(b.statusCode) === '413' || b.code === 'EntityTooLarge') return true;
    if (typeof b.error === 'string' && TOO_LARGE_TEXT.test(b.error)) return true;
    if (typeof b.message === 'string' && TOO_LARGE_TEXT.test(b.message)) return true;
  }
  return TOO_LARGE_TEXT.test(bodyText);
}

/** The storage's largest accepted upload in bytes, or null when it is not known. */
export async function probeStorageLimit(connection: ServerConnection, signal?: AbortSignal): Promise<number | null> {
  const { backendUrl, publishableKey } = connection.require();
  try {
    const response = await connection.fetch(`${backendUrl}/storage/v1/upload/resumable`, {
      method: 'OPTIONS',
      headers: { 'tus-resumable': TUS_VERSION, apikey: publishableKey },
      timeoutMs: PROBE_TIMEOUT_MS,
      ...(signal ? { signal } : {}),
    });
    void response.body?.cancel().catch(() => undefined);
    if (!response.ok) return null;
    const header = response.headers.get('tus-max-size') ?? '';
    if (!/^\d{1,16}$/.test(header)) return null;
    const limit = Number(header);
    return Number.isSafeInteger(limit) && limit > 0 ? limit : null;
  } catch {
    return null;
  }
}

/** A storage path as the storage client sends it: no leading or trailing slash, no empty folders. */
export function cleanStoragePath(path: string): string {
  return path.replace(/^\/+|\/+$/g, '').replace(/\/+/g, '/');
}

function encodedPath(path: string): string {
  return cleanStoragePath(path).split('/').map(encodeURIComponent).join('/');
}

export interface SingleUpload {
  path: string;
  signedUploadToken: string;
  mimeType: string;
  bytes: Uint8Array;
  /** The storage's limit from the probe, named in the too-large message. */
  limitBytes: number | null;
  signal?: AbortSignal;
}

/**
 * Sends a small file in one request to its signed upload address, as the
 * storage client's upload to a signed URL does: a multipart form with the
 * cache time and the file, no overwriting, the user's access token.
 */
export async function uploadSingle(connection: ServerConnection, upload: SingleUpload): Promise<void> {
  const { backendUrl, publishableKey } = connection.require();
  const token = await connection.accessToken();
  if (!token) throw new UploadError('BAD_SIGNATURE', SESSION_ENDED_MESSAGE);
  const url = new URL(`${backendUrl}/storage/v1/object/upload/sign/${UPLOAD_BUCKET}/${encodedPath(upload.path)}`);
  url.searchParams.set('token', upload.signedUploadToken);
  const form = new FormData();
  form.append('cacheControl', CACHE_CONTROL_SECONDS);
  form.append('', new Blob([upload.bytes as Uint8Array<ArrayBuffer>], { type: upload.mimeType }));
  let response: Response;
  try {
    response = await connection.fetch(url.href, {
      method: 'PUT',
      headers: { authorization: `Bearer ${token}`, apikey: publishableKey, 'x-upsert': 'false' },
      body: form,
      ...(upload.signal ? { signal: upload.signal } : {}),
    });
  } catch (error) {
    if (upload.signal?.aborted) throw cancelledError();
    if (error instanceof AppError && error.code === 'NOT_ALLOWED') throw new UploadError('NOT_ALLOWED');
    throw storageError();
  }
  let text = '';
  try {
    text = await response.text();
  } catch {
    if (upload.signal?.aborted) throw cancelledError();
    if (response.ok) throw storageError();
  }
  if (response.ok) return;
  if (isTooLargeRefusal(response.status, text)) throw fileTooLargeError(upload.limitBytes);
  throw storageError();
}
