// Files made from answers, saved on this PC: the file an answer describes, or
// the answer itself as a Word document. The file is built in the interface,
// the user picks where it goes in the host's save panel, and the download is
// recorded on the company server.
import type { AppState } from '../../app/state';
import { host } from '../../bridge/commands';
import { toAppError } from '../../bridge/errors';
import { domainView } from '../../catalogue/catalogue';
import type { BuildResult } from '../../documents/export/build';
import type { ExportContext } from '../../documents/export/context';
import type { FileDescription } from '../../documents/export/file_description';
import { server } from '../../server/connection';

export const MAX_SAVE_BYTES = 104_857_600;
/** A multiple of 3, so the pieces join into one base64url text. */
const ENCODE_PIECE_BYTES = 98_304;

export const FILE_SIZE_MESSAGE = 'This file cannot be saved: it is empty or larger than 100 MB.';
export const FOLDER_MESSAGE = 'The file could not be saved there. Please choose another folder and try again.';
export const SAVE_FAILED_MESSAGE = 'The file could not be saved. Please try again.';
export const BUILD_FAILED_MESSAGE = 'The file could not be made from the answer. Please try again.';
export const NOT_RECORDED_WARNING =
  'The file is saved, but the download could not be recorded on your company server. Please tell your Administrator.';

export type SaveStage = 'building' | 'saving';

export type SaveOutcome =
  | { kind: 'cancelled' }
  | { kind: 'saved'; fileName: string; path: string; recorded: boolean; warnings: string[] };

/** A failure of making or saving a file, with the message to show. */
export class SaveFailure extends Error {}

export interface AnswerFileRequest {
  /** The answer's file description; null builds the answer as a Word document. */
  description: FileDescription | null;
  answerText: string;
  promptId?: string;
}

export interface SaveDependencies {
  build(description: FileDescription | null, context: ExportContext): Promise<BuildResult>;
  saveFile(defaultName: string, bytesB64: string, filterName: string, extensions: string[]): Promise<string | null>;
  recordExport(entry: ExportRecord): Promise<boolean>;
}

export interface ExportRecord {
  promptId: string | null;
  exportType: string;
  fileName: string;
  sha256: string;
}

/** Bytes as base64url without padding, built in pieces. */
export function toBase64Url(bytes: Uint8Array): string {
  const pieces: string[] = [];
  for (let start = 0; start < bytes.length; start += ENCODE_PIECE_BYTES) {
    const piece = bytes.subarray(start, Math.min(bytes.length, start + ENCODE_PIECE_BYTES));
    let binary = '';
    for (let i = 0; i < piece.length; i += 8192) binary += String.fromCharCode(...piece.subarray(i, i + 8192));
    pieces.push(btoa(binary));
  }
  return pieces.join('').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>));
  return [...digest].map((b) => b.toString(16).padStart(2, '0')).join('');
}

const UNSAFE_NAME = /[\u0000-\u001f\u007f-\u009f\\/:*?"<>|]/;

/** The saved file's name from the chosen path, or the proposed name when it is not usable. */
export function savedFileName(path: string, proposed: string): string {
  const last = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1).trim();
  const name = last !== '' && !UNSAFE_NAME.test(last) ? last : proposed;
  return [...name].slice(0, 255).join('');
}

function dateIst(now: Date): string {
  const d = new Date(now.getTime() + 19_800_000);
  return `${String(d.getUTCDate()).padStart(2, '0')}-${String(d.getUTCMonth() + 1).padStart(2, '0')}-${d.getUTCFullYear()}`;
}

function logoBytes(dataUrl: string | null): Uint8Array | null {
  const prefix = 'data:image/png;base64,';
  if (!dataUrl || !dataUrl.startsWith(prefix)) return null;
  try {
    return Uint8Array.from(atob(dataUrl.slice(prefix.length)), (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
}

/** What a made file carries about the company, the domain and the user. */
export function exportContextOf(state: AppState, answerText: string, now = new Date()): ExportContext {
  const profile = state.profile;
  const domainId = profile?.domainId ?? state.chat.domainId;
  return {
    answerText,
    appName: state.branding.appDisplayName,
    companyName: state.branding.companyName,
    logoPng: logoBytes(state.branding.logoDataUrl),
    domainName: domainView(domainId)?.name ?? '',
    userDisplayName: profile?.displayName ?? '',
    dateIst: dateIst(now),
  };
}

/**
 * Builds the file and saves it where the user chooses. `onStage` follows the
 * work; a failure is a `SaveFailure` with the message to show.
 */
export async function buildAndSave(
  request: AnswerFileRequest,
  context: ExportContext,
  deps: SaveDependencies,
  onStage: (stage: SaveStage) => void = () => undefined,
): Promise<SaveOutcome> {
  onStage('building');
  let result: BuildResult;
  try {
    result = await deps.build(request.description, context);
  } catch {
    throw new SaveFailure(BUILD_FAILED_MESSAGE);
  }
  const file = result.file;
  if (file.bytes.length < 1 || file.bytes.length > MAX_SAVE_BYTES) throw new SaveFailure(FILE_SIZE_MESSAGE);
  const sha256 = await sha256Hex(file.bytes);
  onStage('saving');
  let path: string | null;
  try {
    path = await deps.saveFile(file.fileName, toBase64Url(file.bytes), file.filterName, [file.extension]);
  } catch (failure) {
    const code = toAppError(failure).code;
    throw new SaveFailure(code === 'IO' ? FOLDER_MESSAGE : SAVE_FAILED_MESSAGE);
  }
  if (path === null) return { kind: 'cancelled' };
  const fileName = savedFileName(path, file.fileName);
  const recorded = await deps
    .recordExport({ promptId: request.promptId ?? null, exportType: file.extension, fileName, sha256 })
    .catch(() => false);
  const warnings = [...result.warnings, ...(recorded ? [] : [NOT_RECORDED_WARNING])];
  return { kind: 'saved', fileName, path, recorded, warnings };
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/** Records a download with `log_export`; a server error (5xx) is tried once more. */
async function recordOnServer(entry: ExportRecord): Promise<boolean> {
  const deviceId = (await host.deviceInfo()).deviceId;
  const args = {
    p_prompt_id: entry.promptId && UUID.test(entry.promptId) ? entry.promptId : null,
    p_export_type: entry.exportType,
    p_file_name: entry.fileName,
    p_sha256: entry.sha256,
    p_device_id: deviceId,
  };
  for (let attempt = 0; attempt < 2; attempt++) {
    const { error, status } = await server.supabase().rpc('log_export', args);
    if (!error) return true;
    if (status < 500 || status > 599) return false;
  }
  return false;
}

/** The platform's builder, save panel and server. */
export const platformSaveDependencies: SaveDependencies = {
  build: async (description, context) => (await import('../../documents/export/build')).buildExport(description, context),
  saveFile: (defaultName, bytesB64, filterName, extensions) => host.saveFile(defaultName, bytesB64, filterName, extensions),
  recordExport: recordOnServer,
};
