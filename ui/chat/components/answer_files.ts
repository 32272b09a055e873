// Files made from answers, saved on this PC: the file an answer describes, or
// the answer itself as a Word document. The file is built in the interface,
// the user picks where it goes in the host's save panel, and the download is
// recorded on the company server.
import { toAppError } from '../../bridge/errors';
import type { BuildResult } from '../../documents/export/build';
import type { ExportContext } from '../../documents/export/context';
import type { FileDescription } from '../../documents/export/file_description';
import { sha256Hex } from '../../documents/sha256';
import {
  FILE_SIZE_MESSAGE,
  FOLDER_MESSAGE,
  MAX_SAVE_BYTES,
  NOT_RECORDED_WARNING,
  platformDownloadDependencies,
  recordDownload,
  SAVE_FAILED_MESSAGE,
  savedFileName,
  toBase64Url,
} from '../../preview/download';

export { FILE_SIZE_MESSAGE, FOLDER_MESSAGE, MAX_SAVE_BYTES, NOT_RECORDED_WARNING, SAVE_FAILED_MESSAGE, savedFileName, toBase64Url };

export const BUILD_FAILED_MESSAGE = 'The file could not be made from the answer. Please try again.';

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

/** Records a download with `log_export`, as the preview's downloads are recorded. */
function recordOnServer(entry: ExportRecord): Promise<boolean> {
  return recordDownload(platformDownloadDependencies, {
    p_prompt_id: entry.promptId && UUID.test(entry.promptId) ? entry.promptId : null,
    p_export_type: entry.exportType,
    p_file_name: entry.fileName,
    p_sha256: entry.sha256,
  });
}

/** The platform's builder, save panel and server. */
export const platformSaveDependencies: SaveDependencies = {
  build: async (description, context) => (await import('../../documents/export/build')).buildExport(description, context),
  saveFile: platformDownloadDependencies.saveFile,
  recordExport: recordOnServer,
};
