// Saving a file an Administrator exported (Activity & Audit, the full data
// export) where they choose, then recording it with `log_audit_export`: the
// saved name, the row count and the SHA-256 of the bytes.

import { AppError, toAppError } from '../../bridge/errors';
import { sha256Hex } from '../../documents/sha256';
import { FOLDER_MESSAGE, SAVE_FAILED_MESSAGE, savedFileName, toBase64Url } from '../../preview/download';

export const NOT_RECORDED_MESSAGE =
  'The file is saved, but the export could not be recorded on your company server. Please export it again.';

export interface LogAuditExportArgs {
  p_tab: string;
  p_format: string;
  p_filter: Record<string, unknown>;
  p_row_count: number;
  p_file_name: string;
  p_sha256: string;
}

export interface RecordedExportDependencies {
  saveFile(defaultName: string, bytesB64: string, filterName: string, extensions: string[]): Promise<string | null>;
  /** Rejects, or answers false, when the record was refused. */
  logAuditExport(args: LogAuditExportArgs): Promise<boolean | void>;
}

export interface ExportedFile {
  bytes: Uint8Array;
  proposedName: string;
  filterName: string;
  extensions: string[];
}

/** What the record says beside the file: the tab (or `full_export`), format, filter and rows. */
export interface ExportRecord {
  tab: string;
  format: string;
  filter: Record<string, unknown>;
  rowCount: number;
}

export type RecordedExportOutcome =
  | { kind: 'cancelled' }
  | { kind: 'saved'; path: string; fileName: string; rows: number; recorded: boolean };

/**
 * Saves the file through the save panel and records it. Rejects with an
 * AppError whose message the section shows; the panel closed is `cancelled`.
 */
export async function saveRecordedExport(
  deps: RecordedExportDependencies,
  file: ExportedFile,
  record: ExportRecord,
): Promise<RecordedExportOutcome> {
  const sha256 = await sha256Hex(file.bytes);
  let path: string | null;
  try {
    path = await deps.saveFile(file.proposedName, toBase64Url(file.bytes), file.filterName, file.extensions);
  } catch (failure) {
    throw new AppError('IO', toAppError(failure).code === 'IO' ? FOLDER_MESSAGE : SAVE_FAILED_MESSAGE);
  }
  if (path === null) return { kind: 'cancelled' };
  const fileName = savedFileName(path, file.proposedName);
  let recorded: boolean;
  try {
    recorded = (await deps.logAuditExport({
      p_tab: record.tab,
      p_format: record.format,
      p_filter: record.filter,
      p_row_count: record.rowCount,
      p_file_name: fileName,
      p_sha256: sha256,
    })) !== false;
  } catch {
    recorded = false;
  }
  return { kind: 'saved', path, fileName, rows: record.rowCount, recorded };
}
