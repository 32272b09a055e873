// The resumable upload (tus 1.0.0) of a large file to the company server's
// storage, on the request-rule fetch: create the upload, send it in 6 MiB
// pieces, after a failed piece ask the server how much arrived, and retry
// within the upload window.

import { AppError } from '../bridge/errors';
import type { GuardedFetch } from '../server/request_rule';
import { cancelledError, fileTooLargeError, storageError, UploadError } from './errors';
import { CACHE_CONTROL_SECONDS, isTooLargeRefusal, TUS_VERSION, UPLOAD_BUCKET } from './storage';
import { retryDelay, type Clock } from './timing';

export const PIECE_BYTES = 6_291_456;
export const RESUMABLE_PATH = '/storage/v1/upload/resumable/sign';
export const CREATE_TIMEOUT_MS = 30_000;
export const PIECE_TIMEOUT_MS = 180_000;
export const HEAD_TIMEOUT_MS = 30_000;
export const DELETE_TIMEOUT_MS = 10_000;
/** The deadline when the caller gives none. */
export const DEFAULT_UPLOAD_TIME_MS = 600_000;

const UPLOAD_ID = /^[A-Za-z0-9_-]+={0,2}$/;
const MAX_UPLOAD_ID_CHARS = 2_048;
const OFFSET = /^\d{1,16}$/;

export interface ResumableUpload {
  fetch: GuardedFetch;
  clock: Clock;
  backendUrl: string;
  publishableKey: string;
  path: string;
  signedUploadToken: string;
  mimeType: string;
  size: number;
  /** Reads `length` bytes at `offset`; its own errors (such as a changed file) pass through. */
  readPiece(offset: number, length: number): Promise<Uint8Array>;
  onProgress(done: number, total: number): void;
  signal?: AbortSignal;
  /** The storage's limit from the probe, named in the too-large message. */
  limitBytes: number | null;
  /** When the upload must have ended (ms since 1970); 10 minutes from the start when null. */
  deadline: number | null;
}

function base64Utf8(text: string): string {
  let binary = '';
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

export function uploadMetadata(path: string, mimeType: string): string {
  return [
    `bucketName ${base64Utf8(UPLOAD_BUCKET)}`,
    `objectName ${base64Utf8(path)}`,
    `contentType ${base64Utf8(mimeType)}`,
    `cacheControl ${base64Utf8(CACHE_CONTROL_SECONDS)}`,
  ].join(',');
}

/**
 * The upload address from a create answer's `location`: its path must end in
 * upload/resumable/sign and one upload identifier. The address is rebuilt on
 * the company server from that identifier, so another host or a query in the
 * header goes nowhere. Null when the location is unusable.
 */
export function uploadUrlFrom(location: string | null, createUrl: string, backendUrl: string): string | null {
  if (location === null || location === '') return null;
  let resolved: URL;
  try {
    resolved = new URL(location, createUrl);
  } catch {
    return null;
  }
  const segments = resolved.pathname.split('/');
  if (segments.length < 5) return null;
  const [upload, resumable, sign, id] = segments.slice(-4);
  if (upload !== 'upload' || resumable !== 'resumable' || sign !== 'sign') return null;
  if (id === undefined || id.length > MAX_UPLOAD_ID_CHARS || !UPLOAD_ID.test(id)) return null;
  return `${backendUrl}${RESUMABLE_PATH}/${id}`;
}

function offsetOf(response: Response): number | null {
  const header = response.headers.get('upload-offset');
  if (header === null || !OFFSET.test(header)) return null;
  const value = Number(header);
  return Number.isSafeInteger(value) ? value : null;
}

function retryable(status: number): boolean {
  return status === 409 || status === 423 || status === 429 || status >= 500;
}

/** Stops the upload at the caller's request. */
class Stopped extends Error {}

async function drain(response: Response): Promise<void> {
  try {
    await response.body?.cancel();
  } catch {
    // Nothing left to read.
  }
}

async function readText(response: Response): Promise<string> {
  try {
    return await response.text();
  } catch {
    return '';
  }
}

/** Sends the file resumably; resolves when the server holds all of it. */
export async function uploadResumable(upload: ResumableUpload): Promise<void> {
  const { fetch, clock, signal, size } = upload;
  const createUrl = `${upload.backendUrl}${RESUMABLE_PATH}`;
  const deadline = upload.deadline ?? clock.now() + DEFAULT_UPLOAD_TIME_MS;
  const common = { 'tus-resumable': TUS_VERSION, 'x-signature': upload.signedUploadToken, apikey: upload.publishableKey };
  let uploadUrl: string | null = null;

  const stopIfAborted = () => {
    if (signal?.aborted) throw new Stopped();
  };

  /** The answer, or null for a network failure or time-out. */
  const send = async (method: string, url: string, headers: Record<string, string>, timeoutMs: number, body?: Uint8Array) => {
    stopIfAborted();
    try {
      return await fetch(url, {
        method,
        headers: { ...common, ...headers },
        timeoutMs,
        ...(body ? { body: body as Uint8Array<ArrayBuffer> } : {}),
        ...(signal ? { signal } : {}),
      });
    } catch (error) {
      stopIfAborted();
      if (error instanceof AppError && error.code === 'SERVER_UNREACHABLE') return null;
      throw storageError();
    }
  };

  const refuse = async (response: Response): Promise<never> => {
    const text = await readText(response);
    if (isTooLargeRefusal(response.status, text)) throw fileTooLargeError(upload.limitBytes);
    throw storageError();
  };

  const pause = async (attempt: number) => {
    const delay = retryDelay(attempt);
    if (clock.now() + delay > deadline) throw storageError();
    try {
      await clock.wait(delay, signal);
    } catch {
      throw new Stopped();
    }
  };

  try {
    for (let attempt = 0; uploadUrl === null; ) {
      const response = await send(
        'POST',
        createUrl,
        { 'upload-length': String(size), 'upload-metadata': uploadMetadata(upload.path, upload.mimeType) },
        CREATE_TIMEOUT_MS,
      );
      if (response?.status === 201) {
        await drain(response);
        uploadUrl = uploadUrlFrom(response.headers.get('location'), createUrl, upload.backendUrl);
        if (uploadUrl === null) throw storageError();
        break;
      }
      if (response !== null && !retryable(response.status)) await refuse(response);
      if (response !== null) await drain(response);
      await pause(attempt);
      attempt += 1;
    }

    let offset = 0;
    let attempt = 0;
    while (offset < size) {
      stopIfAborted();
      const length = Math.min(PIECE_BYTES, size - offset);
      let piece: Uint8Array;
      try {
        piece = await upload.readPiece(offset, length);
      } catch (error) {
        stopIfAborted();
        throw error;
      }
      if (piece.length !== length) throw storageError();
      const response = await send(
        'PATCH',
        uploadUrl,
        { 'upload-offset': String(offset), 'content-type': 'application/offset+octet-stream' },
        PIECE_TIMEOUT_MS,
        piece,
      );
      if (response !== null && response.ok) {
        await drain(response);
        const next = offsetOf(response);
        if (next !== null && next > offset && next <= size) {
          offset = next;
          attempt = 0;
          upload.onProgress(offset, size);
          continue;
        }
      } else if (response !== null) {
        if (!retryable(response.status)) await refuse(response);
        await drain(response);
      }
      // The piece did not arrive whole: wait, then learn how much the server holds.
      await pause(attempt);
      attempt += 1;
      const head = await send('HEAD', uploadUrl, {}, HEAD_TIMEOUT_MS);
      if (head === null) continue;
      if (head.ok) {
        await drain(head);
        const held = offsetOf(head);
        if (held !== null && held <= size) {
          offset = held;
          upload.onProgress(offset, size);
        }
      } else if (retryable(head.status)) {
        await drain(head);
      } else {
        await refuse(head);
      }
    }
  } catch (error) {
    if (signal?.aborted) {
      if (uploadUrl !== null) abandon(upload, uploadUrl, common);
      throw cancelledError();
    }
    if (error instanceof UploadError) throw error;
    throw storageError();
  }
}

/** Asks the server to drop an upload that was stopped; its answer does not matter. */
function abandon(upload: ResumableUpload, uploadUrl: string, headers: Record<string, string>): void {
  void upload
    .fetch(uploadUrl, { method: 'DELETE', headers, timeoutMs: DELETE_TIMEOUT_MS })
    .then(drain, () => undefined);
}
