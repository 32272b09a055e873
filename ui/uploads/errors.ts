// The errors of an upload and the messages the user sees for them.

import { AppError, messageFor } from '../bridge/errors';
import { limitText } from '../documents/checks/policy';
import { SESSION_ENDED_MESSAGE } from '../server/functions';

export const CANCELLED_MESSAGE = 'The upload was cancelled. Enter your Level-2 password again to upload the file.';
export const FILE_CHANGED_MESSAGE =
  'The file could not be read again on this PC (it may have been changed or moved). Please choose it again.';
export const STORAGE_MESSAGE =
  'The file could not be sent to your company server. Check your network, then enter your Level-2 password again.';
export const LEVEL2_AGAIN_MESSAGE = 'Please enter your Level-2 password again.';
export const STILL_CHECKING_MESSAGE = 'Your company server is still checking the file. Please try again.';
export const DAMAGED_MESSAGE = 'The upload was damaged. Please try again.';
export const TYPE_NOT_ALLOWED_MESSAGE = 'This file type is not allowed.';
export { SESSION_ENDED_MESSAGE };

const bytesPerMb = 1_048_576;

/** An upload's failure: a code, the message shown, and for a wrong Level-2 password the attempts left. */
export class UploadError extends AppError {
  readonly attemptsLeft: number | null;
  constructor(code: string, message?: string, attemptsLeft: number | null = null) {
    super(code, message);
    this.name = 'UploadError';
    this.attemptsLeft = attemptsLeft;
  }
}

export function cancelledError(): UploadError {
  return new UploadError('CANCELLED', CANCELLED_MESSAGE);
}

export function fileChangedError(): UploadError {
  return new UploadError('FILE_CHANGED', FILE_CHANGED_MESSAGE);
}

export function storageError(): UploadError {
  return new UploadError('STORAGE', STORAGE_MESSAGE);
}

/** The too-large failure, naming the server's limit when it is at least 1 MB. */
export function fileTooLargeError(limitBytes: number | null): UploadError {
  const mb = limitBytes === null ? 0 : Math.floor(limitBytes / bytesPerMb);
  const message =
    mb >= 1
      ? `This file is larger than your company server accepts (limit: ${limitText(mb)}). Ask your Administrator.`
      : 'This file is larger than your company server accepts. Ask your Administrator.';
  return new UploadError('FILE_TOO_LARGE', message);
}

export function level2InvalidMessage(attemptsLeft: number): string {
  const wording = attemptsLeft === 1 ? 'attempt is' : 'attempts are';
  return `The Level-2 password is incorrect. ${attemptsLeft} ${wording} left before uploads are locked.`;
}

/** "This file is larger than the upload limit of 1 MB." … "1023 MB.", "1 GB." */
export function isUploadLimitMessage(message: string): boolean {
  const match = /^This file is larger than the upload limit of (.+)\.$/.exec(message);
  if (!match) return false;
  for (let mb = 1; mb <= 1_024; mb += 1) if (limitText(mb) === match[1]) return true;
  return false;
}

/** The server's own texts that a `BAD_REQUEST` of the upload functions shows as they are. */
export function isKeptServerMessage(message: string): boolean {
  return (
    message === TYPE_NOT_ALLOWED_MESSAGE ||
    message === DAMAGED_MESSAGE ||
    message === STILL_CHECKING_MESSAGE ||
    isUploadLimitMessage(message)
  );
}

/** The upload error of a refusal with `code` and the server's `message`. */
export function refusalError(code: string, serverMessage: string | null): UploadError {
  if (code === 'BAD_REQUEST' && serverMessage !== null && isKeptServerMessage(serverMessage)) {
    return new UploadError(code, serverMessage);
  }
  if (code === 'FORBIDDEN') return new UploadError(code, LEVEL2_AGAIN_MESSAGE);
  if (code === 'BAD_SIGNATURE') return new UploadError(code, SESSION_ENDED_MESSAGE);
  return new UploadError(code, messageFor(code));
}

/** Whether the server has already dropped the upload after this failure, so no discard is sent. */
export function serverDroppedUpload(error: UploadError): boolean {
  if (error.code === 'FORBIDDEN') return true;
  return error.code === 'BAD_REQUEST' && (error.message === DAMAGED_MESSAGE || error.message === TYPE_NOT_ALLOWED_MESSAGE);
}

/** Any failure as an upload error: an AppError keeps its code and message. */
export function asUploadError(error: unknown): UploadError {
  if (error instanceof UploadError) return error;
  if (error instanceof AppError) return new UploadError(error.code, error.message);
  return new UploadError('INTERNAL');
}
