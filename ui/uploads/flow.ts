// One upload of a checked file: prove the Level-2 password, register the
// upload, send the bytes to storage, wait while the server checks what
// arrived, and confirm it into the company's upload log.

import { AppError } from '../bridge/errors';
import { readRange } from '../documents/byte_reader';
import type { ServerConnection } from '../server/connection';
import type { CheckedFile } from './check';
import {
  asUploadError,
  cancelledError,
  fileChangedError,
  fileTooLargeError,
  serverDroppedUpload,
  STILL_CHECKING_MESSAGE,
  storageError,
  UploadError,
} from './errors';
import {
  callUploadFunction,
  checkConfirmAnswer,
  checkDiscardAnswer,
  checkLevel2Answer,
  checkPreparedUpload,
  checkProgressAnswer,
  REGISTER_UPLOAD_FUNCTION,
  VERIFY_LEVEL2_FUNCTION,
  type PreparedUpload,
  type UploadRecord,
} from './server_calls';
import { probeStorageLimit, uploadSingle } from './storage';
import { abortError, retryDelay, systemClock, type Clock } from './timing';
import { uploadResumable } from './tus';

/** Files up to this size go in one request; larger ones resumably in pieces of this size. */
export const SINGLE_REQUEST_MAX_BYTES = 6_291_456;
/** Files above this size are checked by the server before they can be confirmed. */
export const SERVER_CHECK_THRESHOLD_BYTES = 67_108_864;
export const CHECK_POLL_PAUSE_MS = 5_000;
export const CONFIRM_GRACE_MS = 60_000;
export const CONFIRM_LIMIT_MS = 120_000;
export const MAX_PASSWORD_CHARS = 72;

export type UploadStage = 'level2' | 'prepare' | 'upload' | 'verify' | 'confirm';

export interface StageProgress {
  done: number;
  total: number;
}

export type StageListener = (stage: UploadStage, progress?: StageProgress) => void;

export interface UploadDetails {
  reason: string;
  description: string;
}

export interface UploadResult {
  upload: UploadRecord;
  storagePath: string;
}

export interface UploadFlowDeps {
  connection: ServerConnection;
  clock?: Clock;
}

/** A stage's progress as a whole percentage from 0 to 100. */
export function stagePercent(progress: StageProgress | null | undefined): number {
  if (!progress || !(progress.total > 0)) return 0;
  return Math.min(100, Math.max(0, Math.floor((progress.done / progress.total) * 100)));
}

/** How long an upload may take from its registration: 5 minutes plus 6 s per MiB, at most 110 minutes, less one minute. */
export function uploadWindowMs(sizeBytes: number): number {
  return Math.min(6_600, 300 + (sizeBytes * 6) / 1_048_576) * 1_000 - 60_000;
}

const RETRIED_CODES = new Set(['SERVER_UNREACHABLE', 'INTERNAL', 'RATE_LIMITED', 'BAD_RESPONSE']);

/** Runs an upload; resolves with the confirmed record or rejects with an `UploadError`. */
export async function runUpload(
  file: CheckedFile,
  details: UploadDetails,
  password: string,
  onStage: StageListener,
  signal: AbortSignal,
  deps: UploadFlowDeps,
): Promise<UploadResult> {
  const { connection } = deps;
  const clock = deps.clock ?? systemClock;
  const size = file.sizeBytes;
  let uploadToken: string | null = null;
  let prepared: PreparedUpload | null = null;

  const stopIfAborted = () => {
    if (signal.aborted) throw cancelledError();
  };

  /** Repeats a server call that failed for a passing reason, while the deadline allows. */
  const withRetries = async <T>(call: () => Promise<T>, deadline: number): Promise<T> => {
    for (let attempt = 0; ; attempt += 1) {
      try {
        return await call();
      } catch (error) {
        const code = error instanceof AppError ? error.code : 'INTERNAL';
        const delay = retryDelay(attempt);
        if (signal.aborted || !RETRIED_CODES.has(code) || clock.now() + delay > deadline) throw error;
        await clock.wait(delay, signal);
      }
    }
  };

  const registerUpload = <T>(body: Record<string, unknown>, check: (answer: unknown) => T) =>
    callUploadFunction(connection, REGISTER_UPLOAD_FUNCTION, { ...body, uploadToken }, check, signal);

  const pollCheck = async (windowEnd: number) => {
    const { uploadId } = prepared!;
    let highest = -1;
    for (;;) {
      const progress = await withRetries(() => registerUpload({ action: 'verify', uploadId }, checkProgressAnswer(uploadId)), windowEnd);
      onStage('verify', { done: progress.checkedBytes, total: progress.totalBytes });
      if (progress.done) return;
      if (progress.checkedBytes > highest) {
        highest = progress.checkedBytes;
        continue;
      }
      if (clock.now() + CHECK_POLL_PAUSE_MS > windowEnd) throw new UploadError('BAD_REQUEST', STILL_CHECKING_MESSAGE);
      await clock.wait(CHECK_POLL_PAUSE_MS, signal);
    }
  };

  const confirm = (windowEnd: number) => {
    const { uploadId } = prepared!;
    const check = checkConfirmAnswer({ uploadId, sizeBytes: size, sha256: file.sha256 });
    const deadline = Math.min(windowEnd + CONFIRM_GRACE_MS, clock.now() + CONFIRM_LIMIT_MS);
    return withRetries(
      () => registerUpload({ action: 'confirm', uploadId, reason: details.reason, description: details.description }, check),
      deadline,
    );
  };

  /** Reads for sending; a failing read means the file changed or went away. */
  const readPiece = async (offset: number, length: number) => {
    try {
      return await readRange(file.source, offset, length);
    } catch {
      if (signal.aborted) throw abortError();
      throw fileChangedError();
    }
  };

  try {
    onStage('level2');
    if (password.length < 1 || password.length > MAX_PASSWORD_CHARS) throw new UploadError('BAD_REQUEST');
    let limitBytes: number | null = null;
    if (size > SINGLE_REQUEST_MAX_BYTES) {
      limitBytes = await probeStorageLimit(connection, signal);
      if (limitBytes !== null && size > limitBytes) throw fileTooLargeError(limitBytes);
    }
    stopIfAborted();
    const level2 = await callUploadFunction(connection, VERIFY_LEVEL2_FUNCTION, { password }, checkLevel2Answer, signal);
    uploadToken = level2.uploadToken;

    onStage('prepare');
    prepared = await registerUpload(
      { action: 'prepare', fileName: file.fileName, mimeType: file.mimeType, sizeBytes: size, sha256: file.sha256 },
      checkPreparedUpload,
    );
    const windowEnd = clock.now() + uploadWindowMs(size);

    onStage('upload', { done: 0, total: size });
    try {
      if (size <= SINGLE_REQUEST_MAX_BYTES) {
        const bytes = await readPiece(0, size);
        await uploadSingle(connection, {
          path: prepared.path,
          signedUploadToken: prepared.signedUploadToken,
          mimeType: file.mimeType,
          bytes,
          limitBytes,
          signal,
        });
      } else {
        const { backendUrl, publishableKey } = connection.require();
        await uploadResumable({
          fetch: connection.fetch,
          clock,
          backendUrl,
          publishableKey,
          path: prepared.path,
          signedUploadToken: prepared.signedUploadToken,
          mimeType: file.mimeType,
          size,
          readPiece,
          onProgress: (done, total) => onStage('upload', { done, total }),
          signal,
          limitBytes,
          deadline: windowEnd,
        });
      }
    } catch (error) {
      if (signal.aborted) throw cancelledError();
      if (error instanceof UploadError) throw error;
      if (error instanceof AppError && error.code === 'CANCELLED') throw cancelledError();
      throw storageError();
    }
    onStage('upload', { done: size, total: size });

    if (size > SERVER_CHECK_THRESHOLD_BYTES) await pollCheck(windowEnd);

    onStage('confirm');
    let upload: UploadRecord;
    try {
      upload = await confirm(windowEnd);
    } catch (error) {
      if (!(error instanceof UploadError && error.code === 'BAD_REQUEST' && error.message === STILL_CHECKING_MESSAGE) || signal.aborted) {
        throw error;
      }
      await pollCheck(windowEnd);
      onStage('confirm');
      upload = await confirm(windowEnd);
    }
    stopIfAborted();
    return { upload, storagePath: prepared.path };
  } catch (error) {
    const failure = asUploadError(error);
    if (prepared !== null && uploadToken !== null && !serverDroppedUpload(failure)) {
      discard(connection, uploadToken, prepared.uploadId);
    }
    throw signal.aborted ? cancelledError() : failure;
  }
}

/** Tells the server to drop an upload that will not be confirmed; its answer is not awaited. */
function discard(connection: ServerConnection, uploadToken: string, uploadId: string): void {
  void callUploadFunction(
    connection,
    REGISTER_UPLOAD_FUNCTION,
    { action: 'discard', uploadToken, uploadId },
    checkDiscardAnswer,
  ).catch(() => undefined);
}
