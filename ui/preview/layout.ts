// The rules of the panel's layout: its width, pages of text, and the columns
// and row pages of sheets.

export const MIN_DOCK_WIDTH_PX = 360;
/** What the conversation keeps beside the panel. */
export const MAIN_KEPT_WIDTH_PX = 600;
export const DOCK_KEY_STEP_PX = 32;
export const TEXT_PAGE_CHARS = 20_000;
export const SHEET_PAGE_ROWS = 100;

/** The widest the panel may be in a window `windowWidth` pixels wide. */
export function maxDockWidth(windowWidth: number): number {
  return Math.max(MIN_DOCK_WIDTH_PX, Math.floor(windowWidth) - MAIN_KEPT_WIDTH_PX);
}

export function clampDockWidth(width: number, windowWidth: number): number {
  const wanted = Number.isFinite(width) ? Math.round(width) : MIN_DOCK_WIDTH_PX;
  return Math.min(maxDockWidth(windowWidth), Math.max(MIN_DOCK_WIDTH_PX, wanted));
}

/** The width the panel opens at: the last one set in this run, else half the window. */
export function openingDockWidth(windowWidth: number, lastSet: number | null): number {
  return clampDockWidth(lastSet ?? windowWidth / 2, windowWidth);
}

/**
 * The width after a key on the separator, or null for a key it does not
 * take. The panel sits on the right, so Left widens it.
 */
export function dockWidthAfterKey(key: string, width: number, windowWidth: number): number | null {
  switch (key) {
    case 'ArrowLeft':
      return clampDockWidth(width + DOCK_KEY_STEP_PX, windowWidth);
    case 'ArrowRight':
      return clampDockWidth(width - DOCK_KEY_STEP_PX, windowWidth);
    case 'Home':
      return maxDockWidth(windowWidth);
    case 'End':
      return MIN_DOCK_WIDTH_PX;
    default:
      return null;
  }
}

const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff;

/**
 * A text in pages of at most `limit` characters, each ending after the last
 * line break inside its limit when there is one. A character written as two
 * UTF-16 units is never split. A blank text has no pages.
 */
export function textPages(text: string, limit = TEXT_PAGE_CHARS): string[] {
  if (text.trim() === '') return [];
  const pages: string[] = [];
  let start = 0;
  while (start < text.length) {
    let end = Math.min(text.length, start + limit);
    if (end < text.length) {
      const window = text.slice(start, end);
      const lastBreak = Math.max(window.lastIndexOf('\n'), window.lastIndexOf('\r'));
      if (lastBreak >= 0) end = start + lastBreak + 1;
      else if (isHighSurrogate(text.charCodeAt(end - 1)) && end - 1 > start) end -= 1;
    }
    pages.push(text.slice(start, end));
    start = end;
  }
  return pages;
}

/** The column header of the zero-based column `index`: A … Z, AA, AB, … */
export function columnName(index: number): string {
  let name = '';
  for (let n = index + 1; n > 0; n = Math.floor((n - 1) / 26)) name = String.fromCharCode(65 + ((n - 1) % 26)) + name;
  return name;
}

/** A column's width in rem: its width kept within 4 to 60 (10 when unknown), times 0.55. */
export function columnWidthRem(width: number | undefined): number {
  const known = typeof width === 'number' && Number.isFinite(width) && width > 0 ? width : 10;
  return Math.min(Math.max(known, 4), 60) * 0.55;
}

/** The rows of one page of a sheet: first and last row numbers (one-based) and the page count. */
export function rowPage(page: number, rowCount: number): { first: number; last: number; pageCount: number } {
  const pageCount = Math.max(1, Math.ceil(rowCount / SHEET_PAGE_ROWS));
  const kept = Math.min(pageCount, Math.max(1, page));
  const first = (kept - 1) * SHEET_PAGE_ROWS + 1;
  return { first, last: Math.min(rowCount, kept * SHEET_PAGE_ROWS), pageCount };
}
