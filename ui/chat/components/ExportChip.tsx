// The chip of the file an answer describes. Until the preview panel shows
// such files, it builds the file and saves it straight away.
import type { FileDescription } from '../../documents/export/file_description';
import { EXPORT_CHIP_TEXT, exportChipTitle } from '../texts';
import { FileSaveStatus, useFileSave } from './FileSave';

export interface ExportChipProps {
  description: FileDescription;
  answerText: string;
  promptId?: string;
  /** True while the answer is still being written: its text is not complete yet. */
  disabled?: boolean;
}

export function ExportChip({ description, answerText, promptId, disabled = false }: ExportChipProps) {
  const save = useFileSave(() => ({ description, answerText, promptId }));
  return (
    <div class="answer__export">
      <button
        type="button"
        class="export-chip"
        data-testid="export-chip"
        aria-label={exportChipTitle(description.title)}
        title={exportChipTitle(description.title)}
        aria-busy={save.busy || undefined}
        disabled={save.busy || disabled}
        onClick={() => void save.start()}
      >
        <span class="export-chip__title">{description.title}</span>
        <span class="export-chip__action">
          {save.busy && <span class="spinner" aria-hidden="true" />}
          {EXPORT_CHIP_TEXT}
        </span>
      </button>
      <FileSaveStatus state={save.state} onDismiss={save.dismiss} />
    </div>
  );
}
