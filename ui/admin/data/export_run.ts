// Running the full data export: read the tables, build the file, save it
// where the Administrator chooses and record it with `log_audit_export`.

import { host } from '../../bridge/commands';
import { AppError, toAppError } from '../../bridge/errors';
import { sha256Hex } from '../../documents/sha256';
import { FOLDER_MESSAGE, SAVE_FAILED_MESSAGE, savedFileName, toBase64Url } from '../../preview/download';
import { RUNNING_VERSION } from '../../server/version';
import { buildExportFile, fullExportFileName, readExportTables, type ExportProgress, type Pager } from './full_export';

export const JSON_FILTER_NAME = 'JSON file';
export const NOT_RECORDED_MESSAGE =
  'The file is saved, but the export could not be recorded on your company server. Please export it again.';

export interface LogAuditExportArgs {
  p_tab: string;
  p_format: string;
  p_filter: Record<string, never>;
  p_row_count: number;
  p_file_name: string;
  p_sha256: string;
}

export interface ExportDependencies {
  pager: Pager;
  saveFile(defaultName: string, bytesB64: string, filterName: string, extensions: string[]): Promise<string | null>;
  /** Rejects or answers false when the record was refused. */
  logAuditExport(args: LogAuditExportArgs): Promise<boolean>;
  now(): Date;
}

export type ExportOutcome =
  | { kind: 'cancelled' }
  | { kind: 'saved'; path: string; fileName: string; rows: number; recorded: boolean };

export interface ExportRunOptions {
  onProgress?: (progress: ExportProgress | { text: string }) => void;
  cancelled?: () => boolean;
}

/**
 * Reads, builds, saves and records the export. Rejects with an AppError whose
 * message the section shows; the save panel closed is `cancelled`.
 */
export async function runFullExport(deps: ExportDependencies, options: ExportRunOptions = {}): Promise<ExportOutcome> {
  const read = await readExportTables(deps.pager, undefined, { onProgress: options.onProgress, cancelled: options.cancelled });
  options.onProgress?.({ text: 'Building the file…' });
  const at = deps.now();
  const bytes = buildExportFile(read, { exportedAt: Math.floor(at.getTime() / 1_000), appVersion: RUNNING_VERSION });
  if (options.cancelled?.()) return { kind: 'cancelled' };
  const sha256 = await sha256Hex(bytes);
  const proposed = fullExportFileName(at);
  options.onProgress?.({ text: 'Saving…' });
  let path: string | null;
  try {
    path = await deps.saveFile(proposed, toBase64Url(bytes), JSON_FILTER_NAME, ['json']);
  } catch (failure) {
    throw new AppError('IO', toAppError(failure).code === 'IO' ? FOLDER_MESSAGE : SAVE_FAILED_MESSAGE);
  }
  if (path === null) return { kind: 'cancelled' };
  const fileName = savedFileName(path, proposed);
  let recorded: boolean;
  try {
    recorded = await deps.logAuditExport({
      p_tab: 'full_export',
      p_format: 'json',
      p_filter: {},
      p_row_count: read.totalRows,
      p_file_name: fileName,
      p_sha256: sha256,
    });
  } catch {
    recorded = false;
  }
  return { kind: 'saved', path, fileName, rows: read.totalRows, recorded };
}

export function hostSaveFile(defaultName: string, bytesB64: string, filterName: string, extensions: string[]): Promise<string | null> {
  return host.saveFile(defaultName, bytesB64, filterName, extensions);
}
