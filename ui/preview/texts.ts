// The words of the preview panel.
import { groupIndian } from './pdf/pager';

export const DOCK_LABEL = 'Document preview';
export const RESIZE_LABEL = 'Resize the preview panel';
export const RESIZE_HINT = 'Drag to resize';
export const EXPAND_LABEL = 'Expand the preview to the full window';
export const RESTORE_LABEL = 'Restore the preview size';
export const CLOSE_LABEL = 'Close the preview';
export const PREPARING_TITLE = 'Preparing the file';
export const DEFAULT_KIND_LABEL = 'Preview';
export const PREPARING_TEXT = 'Preparing the preview';
export const DOWNLOADING_TEXT = 'Downloading the file from your company server for the preview…';

/** "Downloading … 42 %". */
export function downloadingText(doneBytes: number, totalBytes: number): string {
  const percent = totalBytes > 0 ? Math.min(100, Math.floor((doneBytes / totalBytes) * 100)) : 0;
  return `${DOWNLOADING_TEXT} ${percent} %`;
}

export const FORMULA_TOOLTIP = 'Formula (calculated when the file is opened in Excel)';
export const EMPTY_SHEET_TEXT = 'This sheet is empty.';
export const NO_SHEETS_TEXT = 'This workbook has no sheets.';
export const SHEETS_LABEL = 'Sheets';
export const ROWS_LABEL = 'Rows';

/** "Rows 1–100 of 1,000", and " (the file has N)" when the file had more rows than were read. */
export function rowsStatus(first: number, last: number, rowsRead: number, totalRows: number): string {
  const more = totalRows > rowsRead ? ` (the file has ${groupIndian(totalRows)})` : '';
  return `Rows ${groupIndian(first)}–${groupIndian(last)} of ${groupIndian(rowsRead)}${more}`;
}

export const slideHeading = (number: number) => `Slide ${number}`;
export const NOTES_PREFIX = 'Notes: ';
export const FOOTER_PREFIX = 'Footer on every slide: ';
export const NO_SLIDES_TEXT = 'This presentation has no slides.';

export const PICTURE_FORMAT_LABEL = 'Picture format';
export const PICTURE_FAILED_TEXT = 'The picture cannot be shown here. You can still download the file.';

export const SUBJECT_LABEL = 'Subject';
export const DATE_LABEL = 'Date';
export const EMAIL_NOTE = 'Download saves an .eml file. The app does not send email; use your own email program if your company allows it.';

export const NO_TEXT_TEXT = 'This file has no text.';
export const PAGE_LABEL = 'Page';

export const SHOW_IN_FOLDER_LABEL = 'Show in Finder';
