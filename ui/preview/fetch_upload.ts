// Fetching an uploaded document back from the company server's storage, in
// byte ranges: into memory for files up to 50 MiB, or into the host's preview
// cache for larger ones. Either way the bytes are proven to be the ones that
// were registered (size and SHA-256) before anything is shown.
import { checkReadRange, type ByteReader } from '../documents/byte_reader';
import type { ServerConnection } from '../server/connection';
import { sha256Hex } from '../documents/sha256';
import type { CachedCopy } from './views';

export const IN_MEMORY_LIMIT_BYTES = 52_428_800;
export const RANGE_BYTES = 8_388_608;
export const FETCH_TIMEOUT_MS = 180_000;
export const UPLOAD_BUCKET = 'uploads';

export const FETCH_FAILED_MESSAGE = 'The file could not be opened from your company server. Check your network and try again.';
export const FINGERPRINT_MESSAGE =
  'This file does not match its upload record (the fingerprint check failed), so it is not shown. Please tell your Administrator.';

/** Why an upload could not be fetched: the message the preview shows. */
export class FetchError extends Error {
  constructor(readonly reason: 'failed' | 'fingerprint') {
    super(reason === 'failed' ? FETCH_FAILED_MESSAGE : FINGERPRINT_MESSAGE);
    this.name = 'FetchError';
  }
}

/** The preview was closed or replaced while the work ran. */
export class PreviewAborted extends Error {
  constructor() {
    super('The preview was closed.');
    this.name = 'PreviewAborted';
  }
}

export function throwIfAborted(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw new PreviewAborted();
}

export interface StoredUpload {
  storagePath: string;
  sizeBytes: number;
  sha256: string;
}

export type Progress = (doneBytes: number, totalBytes: number) => void;

/** A UTF-16 string with no unpaired surrogate, which URI encoding cannot express. */
const unpairedSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

/**
 * The object's address: every segment of the path URI-encoded. A path with an
 * empty, "." or ".." segment is refused, since the address parser would fold
 * it into another storage address, and so is one no address can name.
 */
export function objectUrl(backendUrl: string, storagePath: string): string | null {
  const segments = storagePath.split('/');
  if (segments.some((s) => s === '' || s === '.' || s === '..') || unpairedSurrogate.test(storagePath)) return null;
  return `${backendUrl}/storage/v1/object/${UPLOAD_BUCKET}/${segments.map(encodeURIComponent).join('/')}`;
}

/** The object's whole length from a `content-range` answer header ("bytes 0-99/1234"), or null when it does not say. */
export function totalOfContentRange(header: string | null): number | null {
  const match = /^bytes \d+-\d+\/(\d{1,16})$/i.exec((header ?? '').trim());
  return match ? Number(match[1]) : null;
}

/**
 * Fetches bytes `first`..`last` (inclusive). The answer must be 206, or 200
 * when the range starts at 0, and hold exactly the bytes asked. An object
 * whose whole length differs from `expectedSize` fails the fingerprint check.
 */
export async function fetchRange(
  connection: ServerConnection,
  storagePath: string,
  first: number,
  last: number,
  expectedSize: number,
  signal?: AbortSignal,
): Promise<Uint8Array> {
  throwIfAborted(signal);
  const current = connection.current();
  const url = current && objectUrl(current.backendUrl, storagePath);
  if (!current || !url) throw new FetchError('failed');
  const token = await connection.accessToken();
  if (!token) throw new FetchError('failed');
  throwIfAborted(signal);
  let bytes: Uint8Array;
  let status: number;
  let total: number | null;
  try {
    const response = await connection.fetch(url, {
      method: 'GET',
      headers: { authorization: `Bearer ${token}`, apikey: current.publishableKey, range: `bytes=${first}-${last}` },
      timeoutMs: FETCH_TIMEOUT_MS,
      ...(signal ? { signal } : {}),
    });
    status = response.status;
    if (status !== 206 && !(status === 200 && first === 0)) {
      void response.body?.cancel().catch(() => undefined);
      throw new FetchError('failed');
    }
    bytes = new Uint8Array(await response.arrayBuffer());
    total = status === 206 ? totalOfContentRange(response.headers.get('content-range')) : bytes.length;
  } catch (error) {
    throwIfAborted(signal);
    throw error instanceof FetchError ? error : new FetchError('failed');
  }
  if (total !== null && total !== expectedSize) throw new FetchError('fingerprint');
  if (bytes.length !== last - first + 1) throw new FetchError('failed');
  return bytes;
}

/** The consecutive ranges of a file of `size` bytes. */
export function ranges(size: number, rangeBytes = RANGE_BYTES): { offset: number; length: number }[] {
  const list: { offset: number; length: number }[] = [];
  for (let offset = 0; offset < size; offset += rangeBytes) list.push({ offset, length: Math.min(rangeBytes, size - offset) });
  return list;
}

/** Fetches a whole upload into memory and checks its fingerprint. */
export async function fetchIntoMemory(
  connection: ServerConnection,
  upload: StoredUpload,
  onProgress: Progress = () => undefined,
  signal?: AbortSignal,
): Promise<Uint8Array> {
  const bytes = new Uint8Array(upload.sizeBytes);
  for (const { offset, length } of ranges(upload.sizeBytes)) {
    throwIfAborted(signal);
    bytes.set(await fetchRange(connection, upload.storagePath, offset, offset + length - 1, upload.sizeBytes, signal), offset);
    onProgress(offset + length, upload.sizeBytes);
  }
  throwIfAborted(signal);
  if ((await sha256Hex(bytes)) !== upload.sha256.toLowerCase()) throw new FetchError('fingerprint');
  return bytes;
}

/** The host's preview cache, as the fetch uses it. */
export interface PreviewCache {
  begin(sizeBytes: number, sha256: string): Promise<string>;
  append(handle: string, offset: number, bytes: Uint8Array): Promise<unknown>;
  finish(handle: string): Promise<unknown>;
  read(handle: string, offset: number, length: number): Promise<Uint8Array>;
  release(handle: string): Promise<unknown>;
}

/**
 * Streams an upload into the preview cache, which checks the fingerprint when
 * it is finished. Any failure or abort releases the entry.
 */
export async function fetchIntoCache(
  connection: ServerConnection,
  cache: PreviewCache,
  upload: StoredUpload,
  onProgress: Progress = () => undefined,
  signal?: AbortSignal,
): Promise<CachedCopy> {
  throwIfAborted(signal);
  let handle: string;
  try {
    handle = await cache.begin(upload.sizeBytes, upload.sha256);
  } catch {
    throw new FetchError('failed');
  }
  try {
    for (const { offset, length } of ranges(upload.sizeBytes)) {
      throwIfAborted(signal);
      const bytes = await fetchRange(connection, upload.storagePath, offset, offset + length - 1, upload.sizeBytes, signal);
      throwIfAborted(signal);
      try {
        await cache.append(handle, offset, bytes);
      } catch {
        throw new FetchError('failed');
      }
      onProgress(offset + length, upload.sizeBytes);
    }
    throwIfAborted(signal);
    try {
      await cache.finish(handle);
    } catch {
      throw new FetchError('fingerprint');
    }
    throwIfAborted(signal);
  } catch (error) {
    void cache.release(handle).catch(() => undefined);
    throw error;
  }
  return { handle, sha256: upload.sha256 };
}

/** A byte reader over a verified cache entry. */
export function cacheReader(cache: PreviewCache, handle: string, size: number): ByteReader {
  return {
    size,
    async read(offset, length) {
      checkReadRange(size, offset, length);
      return cache.read(handle, offset, length);
    },
  };
}
