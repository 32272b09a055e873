// Saving a file the preview shows. The interface cannot write to disk: the
// host asks where the file goes, writes it and answers the path. A large
// upload is saved straight from the preview cache. Every saved file is then
// recorded on the company server with `log_export`.
import { host } from '../bridge/commands';
import { toAppError } from '../bridge/errors';
import { sha256Hex } from '../documents/sha256';
import { server } from '../server/connection';
import type { PreviewDownload } from './views';

export const MAX_SAVE_BYTES = 104_857_600;
/** A multiple of 3, so the base64 pieces join into one text. */
export const ENCODE_PIECE_BYTES = 98_304;
export const MAX_SAVED_NAME_CHARS = 255;

export const SAVED_TEXT = 'Saved';
export const NOT_RECORDED_WARNING =
  'The file is saved, but the download could not be recorded on your company server. Please tell your Administrator.';
export const FILE_SIZE_MESSAGE = 'This file cannot be saved: it is empty or larger than 100 MB.';
export const FOLDER_MESSAGE = 'The file could not be saved there. Please choose another folder and try again.';
export const SAVE_FAILED_MESSAGE = 'The file could not be saved. Please try again.';
export const REVEAL_FAILED_MESSAGE = 'The folder could not be opened. The file is saved in the folder you chose.';

export type DownloadErrorCode = 'FILE_SIZE' | 'IO' | 'FAILED';

const MESSAGES: Record<DownloadErrorCode, string> = {
  FILE_SIZE: FILE_SIZE_MESSAGE,
  IO: FOLDER_MESSAGE,
  FAILED: SAVE_FAILED_MESSAGE,
};

/** A download that did not save; `message` is what the preview shows. */
export class DownloadError extends Error {
  constructor(readonly code: DownloadErrorCode) {
    super(MESSAGES[code]);
    this.name = 'DownloadError';
  }
}

export type DownloadOutcome =
  | { kind: 'cancelled' }
  | { kind: 'saved'; path: string; fileName: string; sha256: string; recorded: boolean };

export interface LogExportArgs {
  p_prompt_id: string | null;
  p_export_type: string;
  p_file_name: string;
  p_sha256: string;
  p_device_id: string;
}

/** The answer of one `log_export` call: recorded, or refused with the HTTP status (0 for no answer). */
export type LogExportAnswer = { ok: true } | { ok: false; status: number };

export interface DownloadDependencies {
  saveFile(defaultName: string, bytesB64: string, filterName: string, extensions: string[]): Promise<string | null>;
  saveCached(handle: string, defaultName: string, filterName: string, extensions: string[]): Promise<string | null>;
  deviceId(): Promise<string>;
  logExport(args: LogExportArgs): Promise<LogExportAnswer>;
}

/** Bytes as base64url without padding, encoded in pieces so no single string of the whole file is built twice. */
export function toBase64Url(bytes: Uint8Array): string {
  const pieces: string[] = [];
  for (let start = 0; start < bytes.length; start += ENCODE_PIECE_BYTES) {
    const piece = bytes.subarray(start, Math.min(bytes.length, start + ENCODE_PIECE_BYTES));
    let binary = '';
    for (let i = 0; i < piece.length; i += 8_192) binary += String.fromCharCode(...piece.subarray(i, i + 8_192));
    pieces.push(btoa(binary).replace(/\+/g, '-').replace(/\//g, '_'));
  }
  // Only the last piece can carry padding: every other one is a multiple of 3 bytes.
  return pieces.join('').replace(/=+$/, '');
}


/** The extensions the save panel offers for an export type. */
export function saveExtensions(exportType: string): string[] {
  return exportType === 'jpg' ? ['jpg', 'jpeg'] : [exportType];
}

const UNSAFE_NAME = /[\u0000-\u001f\u007f-\u009f\\/:*?"<>|]/;

/** The saved file's name: the last part of the chosen path when it is usable, else the proposed name. */
export function savedFileName(path: string, proposed: string): string {
  const last = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1).trim();
  const name = last !== '' && !UNSAFE_NAME.test(last) ? last : proposed;
  return [...name].slice(0, MAX_SAVED_NAME_CHARS).join('');
}

function hostFailure(failure: unknown): DownloadError {
  return new DownloadError(toAppError(failure).code === 'IO' ? 'IO' : 'FAILED');
}

/** Records a saved file; a server error (500 to 599) is tried once more, anything else leaves it unrecorded. */
export async function recordDownload(deps: DownloadDependencies, args: Omit<LogExportArgs, 'p_device_id'>): Promise<boolean> {
  let deviceId: string;
  try {
    deviceId = await deps.deviceId();
  } catch {
    return false;
  }
  for (let attempt = 0; attempt < 2; attempt++) {
    let answer: LogExportAnswer;
    try {
      answer = await deps.logExport({ ...args, p_device_id: deviceId });
    } catch {
      return false;
    }
    if (answer.ok) return true;
    if (answer.status < 500 || answer.status > 599) return false;
  }
  return false;
}

/**
 * Saves one download where the user chooses and records it. Resolves with
 * `cancelled` when the user closes the save panel; rejects with a
 * `DownloadError` when nothing was saved.
 */
export async function downloadFile(entry: PreviewDownload, promptId: string | null, deps: DownloadDependencies): Promise<DownloadOutcome> {
  const extensions = saveExtensions(entry.exportType);
  let path: string | null;
  let sha256: string;
  if ('cached' in entry.source) {
    sha256 = entry.source.cached.sha256;
    try {
      path = await deps.saveCached(entry.source.cached.handle, entry.fileName, entry.filterName, extensions);
    } catch (failure) {
      throw hostFailure(failure);
    }
  } else {
    const bytes = entry.source.bytes;
    if (bytes.length < 1 || bytes.length > MAX_SAVE_BYTES) throw new DownloadError('FILE_SIZE');
    sha256 = await sha256Hex(bytes);
    try {
      path = await deps.saveFile(entry.fileName, toBase64Url(bytes), entry.filterName, extensions);
    } catch (failure) {
      throw hostFailure(failure);
    }
  }
  if (path === null) return { kind: 'cancelled' };
  const fileName = savedFileName(path, entry.fileName);
  const recorded = await recordDownload(deps, {
    p_prompt_id: promptId,
    p_export_type: entry.exportType,
    p_file_name: fileName,
    p_sha256: sha256,
  });
  return { kind: 'saved', path, fileName, sha256, recorded };
}

/** The host's save panels and the company server. */
export const platformDownloadDependencies: DownloadDependencies = {
  saveFile: (defaultName, bytesB64, filterName, extensions) => host.saveFile(defaultName, bytesB64, filterName, extensions),
  saveCached: (handle, defaultName, filterName, extensions) => host.previewCacheSave(handle, defaultName, filterName, extensions),
  deviceId: async () => (await host.deviceInfo()).deviceId,
  logExport: async (args) => {
    const { error, status } = await server.supabase().rpc('log_export', args);
    return error ? { ok: false, status } : { ok: true };
  },
};
