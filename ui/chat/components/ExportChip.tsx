// The chip of the file an answer describes. Until the preview panel shows
// such files, it builds the file and saves it straight away.
import type { FileDescription } from '../../documents/export/file_description';
import { FileSaveStatus, useFileSave } from './FileSave';

export interface ExportChipProps {
  description: FileDescription;
  answerText: string;
  promptId?: string;
}

export function ExportChip({ description, answerText, promptId }: ExportChipProps) {
  const save = useFileSave(() => ({ description, answerText, promptId }));
  return (
    <div class="answer__export">
      <button
        type="button"
        class="export-chip"
        data-testid="export-chip"
        aria-label={`Open ${description.title} in the preview panel`}
        aria-busy={save.busy || undefined}
        disabled={save.busy}
        onClick={() => void save.start()}
      >
        <span class="export-chip__title">{description.title}</span>
        <span class="export-chip__action">
          {save.busy && <span class="spinner" aria-hidden="true" />}
          Preview and download
        </span>
      </button>
      <FileSaveStatus state={save.state} onDismiss={save.dismiss} />
    </div>
  );
}
