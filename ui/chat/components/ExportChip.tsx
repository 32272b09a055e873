// The chip of the file an answer describes: it opens the file in the preview
// panel, which makes it and offers its download.
import type { FileDescription } from '../../documents/export/file_description';
import { openAnswerPreview } from '../../preview/actions';
import { EXPORT_CHIP_TEXT, exportChipTitle } from '../texts';

export interface ExportChipProps {
  description: FileDescription;
  answerText: string;
  promptId?: string;
  /** True while the answer is still being written: its text is not complete yet. */
  disabled?: boolean;
  /** Opens the file; the preview panel by default. */
  onOpen?: (file: { description: FileDescription; answerText: string; promptId: string | null }) => void;
}

export function ExportChip({ description, answerText, promptId, disabled = false, onOpen = openAnswerPreview }: ExportChipProps) {
  // The chip is named by the text it shows (the file's name and the action), so
  // a person who speaks that text to it reaches it; the title describes it.
  return (
    <div class="answer__export">
      <button
        type="button"
        class="export-chip"
        data-testid="export-chip"
        title={exportChipTitle(description.title)}
        disabled={disabled}
        onClick={() => onOpen({ description, answerText, promptId: promptId ?? null })}
      >
        <span class="export-chip__title">{description.title}</span>{' '}
        <span class="export-chip__action">{EXPORT_CHIP_TEXT}</span>
      </button>
    </div>
  );
}
