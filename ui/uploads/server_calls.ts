// The company server's upload functions: `verify-level2` and the actions of
// `register-upload`, their answers checked field by field and their refusals
// turned into upload errors.

import { AppError } from '../bridge/errors';
import { isValidSha256, isValidUploadId, isValidUploadToken } from '../documents/checks/upload_schemas';
import { badResponse, Fields, parseJsonBody } from '../server/check';
import type { ServerConnection } from '../server/connection';
import { refusalFrom, SESSION_ENDED_MESSAGE } from '../server/functions';
import { level2InvalidMessage, refusalError, UploadError } from './errors';

export const VERIFY_LEVEL2_FUNCTION = 'verify-level2';
export const REGISTER_UPLOAD_FUNCTION = 'register-upload';

export interface Level2Answer {
  uploadToken: string;
  /** Seconds since 1970. */
  expiresAt: number;
}

export interface PreparedUpload {
  uploadId: string;
  path: string;
  signedUploadUrl: string;
  signedUploadToken: string;
}

export interface CheckProgress {
  uploadId: string;
  checkedBytes: number;
  totalBytes: number;
  done: boolean;
}

export interface UploadRecord {
  id: string;
  fileName: string;
  mimeType: string;
  sizeBytes: number;
  sha256: string;
  /** Seconds since 1970. */
  createdAt: number;
}

const MIME = /^[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*\/[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*$/;

function uuid(fields: Fields, name: string): string {
  const value = fields.raw(name);
  if (!isValidUploadId(value)) throw badResponse();
  return value;
}

export function checkLevel2Answer(answer: unknown): Level2Answer {
  const f = Fields.of(answer);
  f.literal('ok', true);
  const uploadToken = f.raw('uploadToken');
  if (!isValidUploadToken(uploadToken)) throw badResponse();
  return { uploadToken, expiresAt: f.whole('expiresAt', 0) };
}

export function checkPreparedUpload(answer: unknown): PreparedUpload {
  const f = Fields.of(answer);
  f.literal('ok', true);
  const signedUploadUrl = f.httpUrlOrNull('signedUploadUrl');
  if (signedUploadUrl === null) throw badResponse();
  return {
    uploadId: uuid(f, 'uploadId'),
    path: f.text('path', 1, 1_024),
    signedUploadUrl,
    signedUploadToken: f.text('signedUploadToken', 1, 4_096),
  };
}

export function checkProgressAnswer(uploadId: string) {
  return (answer: unknown): CheckProgress => {
    const f = Fields.of(answer);
    f.literal('ok', true);
    if (uuid(f, 'uploadId').toLowerCase() !== uploadId.toLowerCase()) throw badResponse();
    return {
      uploadId,
      checkedBytes: f.whole('checkedBytes', 0),
      totalBytes: f.whole('totalBytes', 1),
      done: f.boolean('done'),
    };
  };
}

/** The confirmed record; it must be the upload that was prepared, with the size and fingerprint sent. */
export function checkConfirmAnswer(expected: { uploadId: string; sizeBytes: number; sha256: string }) {
  return (answer: unknown): UploadRecord => {
    const f = Fields.of(answer);
    f.literal('ok', true);
    const u = f.object('upload');
    const record: UploadRecord = {
      id: uuid(u, 'id'),
      fileName: u.text('fileName', 1, 255),
      mimeType: u.text('mimeType', 3, 100),
      sizeBytes: u.whole('sizeBytes', 1),
      sha256: u.raw('sha256') as string,
      createdAt: u.whole('createdAt', 0),
    };
    if (!MIME.test(record.mimeType) || !isValidSha256(record.sha256)) throw badResponse();
    if (
      record.id.toLowerCase() !== expected.uploadId.toLowerCase() ||
      record.sizeBytes !== expected.sizeBytes ||
      record.sha256 !== expected.sha256
    ) {
      throw badResponse();
    }
    return record;
  };
}

export function checkDiscardAnswer(answer: unknown): string {
  const f = Fields.of(answer);
  f.literal('ok', true);
  return uuid(f, 'uploadId');
}

/** The wrong-password refusal: `ok` false, `LEVEL2_INVALID` and 1 to 4 attempts left; else null. */
export function level2Refusal(bodyText: string): UploadError | null {
  let body: unknown;
  try {
    body = JSON.parse(bodyText);
  } catch {
    return null;
  }
  if (typeof body !== 'object' || body === null || (body as { ok?: unknown }).ok !== false) return null;
  const error = (body as { error?: unknown }).error;
  if (typeof error !== 'object' || error === null) return null;
  const { code, attemptsLeft } = error as { code?: unknown; attemptsLeft?: unknown };
  if (code !== 'LEVEL2_INVALID') return null;
  if (typeof attemptsLeft !== 'number' || !Number.isInteger(attemptsLeft) || attemptsLeft < 1 || attemptsLeft > 4) return null;
  return new UploadError('LEVEL2_INVALID', level2InvalidMessage(attemptsLeft), attemptsLeft);
}

async function bodyText(response: Response, signal: AbortSignal | undefined): Promise<string> {
  try {
    return await response.text();
  } catch (error) {
    if (signal?.aborted) throw error;
    throw new UploadError('SERVER_UNREACHABLE');
  }
}

/**
 * POSTs to an upload function with the session's bearer token and checks its
 * answer. Refusals become upload errors with the messages users see; an
 * answer of the wrong shape is `BAD_RESPONSE`.
 */
export async function callUploadFunction<T>(
  connection: ServerConnection,
  name: string,
  body: unknown,
  check: (answer: unknown) => T,
  signal?: AbortSignal,
): Promise<T> {
  const { backendUrl, publishableKey } = connection.require();
  const token = await connection.accessToken();
  if (!token) throw new UploadError('BAD_SIGNATURE', SESSION_ENDED_MESSAGE);
  let response: Response;
  try {
    response = await connection.fetch(`${backendUrl}/functions/v1/${name}`, {
      method: 'POST',
      headers: { authorization: `Bearer ${token}`, apikey: publishableKey, 'content-type': 'application/json' },
      body: JSON.stringify(body),
      ...(signal ? { signal } : {}),
    });
  } catch (error) {
    if (error instanceof AppError) throw new UploadError(error.code, error.message);
    throw error;
  }
  const text = await bodyText(response, signal);
  if (!response.ok) {
    const level2 = level2Refusal(text);
    if (level2) throw level2;
    const refusal = refusalFrom(response.status, text);
    throw refusalError(refusal.code, refusal.serverMessage);
  }
  let answer: unknown;
  try {
    answer = check(parseJsonBody(text));
  } catch {
    throw new UploadError('BAD_RESPONSE');
  }
  return answer as T;
}
