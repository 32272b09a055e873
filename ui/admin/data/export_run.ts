// Running the full data export: read the tables, build the file, save it
// where the Administrator chooses and record it with `log_audit_export`.

import { RUNNING_VERSION } from '../../server/version';
import {
  saveRecordedExport,
  type RecordedExportDependencies,
  type RecordedExportOutcome,
} from '../forms/recorded_export';
import { buildExportFile, fullExportFileName, readExportTables, type ExportProgress, type Pager } from './full_export';

export { NOT_RECORDED_MESSAGE, type LogAuditExportArgs } from '../forms/recorded_export';

export const JSON_FILTER_NAME = 'JSON file';

export interface ExportDependencies extends RecordedExportDependencies {
  pager: Pager;
  now(): Date;
}

export type ExportOutcome = RecordedExportOutcome;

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
  options.onProgress?.({ text: 'Saving…' });
  return saveRecordedExport(
    deps,
    { bytes, proposedName: fullExportFileName(at), filterName: JSON_FILTER_NAME, extensions: ['json'] },
    { tab: 'full_export', format: 'json', filter: {}, rowCount: read.totalRows },
  );
}

