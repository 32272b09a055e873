// The PDF pager's words and numbers: page counts are written with Indian
// digit grouping (1,00,000), as people in the company read them.

/** A whole number with Indian digit grouping: the last three digits, then pairs. */
export function groupIndian(value: number): string {
  if (!Number.isFinite(value)) return String(value);
  const sign = value < 0 ? '-' : '';
  const digits = String(Math.trunc(Math.abs(value)));
  if (digits.length <= 3) return sign + digits;
  const head = digits.slice(0, -3);
  const pairs = head.replace(/\B(?=(\d{2})+$)/g, ',');
  return `${sign}${pairs},${digits.slice(-3)}`;
}

/** "Page N of M". */
export function pageStatus(page: number, pageCount: number): string {
  return `Page ${groupIndian(page)} of ${groupIndian(pageCount)}`;
}

export const pageLabel = 'Page';
export const previousPageLabel = `Previous ${pageLabel.toLowerCase()}`;
export const nextPageLabel = `Next ${pageLabel.toLowerCase()}`;

/** A page number kept within 1 … pageCount. */
export function clampPage(page: number, pageCount: number): number {
  if (pageCount < 1) return 1;
  return Math.min(pageCount, Math.max(1, Math.trunc(page) || 1));
}

/** The least width in CSS pixels a page is drawn at, and the most pixels per unit of page width. */
export const minPageDrawWidthPx = 800;
export const maxPagePixelsPerWidthUnit = 4096;

/**
 * The most a canvas may hold: beyond this the web view cannot make the canvas
 * at all. Only pages far taller than wide reach it (an A4 page at 4 096
 * pixels wide holds about 24 million).
 */
export const maxCanvasSidePx = 32_767;
export const maxCanvasPixels = 33_554_432;

/**
 * The scale a page `pageWidth` × `pageHeight` units is drawn at for a panel
 * `panelWidth` CSS pixels wide: the panel's width (at least 800) in device
 * pixels, never more than 4 096 ÷ the page width, and small enough for the
 * canvas to be made.
 */
export function pageDrawScale(panelWidth: number, devicePixelRatio: number, pageWidth: number, pageHeight = pageWidth): number {
  if (!(pageWidth > 0) || !(pageHeight > 0) || !Number.isFinite(pageWidth * pageHeight)) return 1;
  const ratio = Number.isFinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1;
  const width = Math.max(minPageDrawWidthPx, Number.isFinite(panelWidth) ? panelWidth : 0);
  const scale = Math.min((width * ratio) / pageWidth, maxPagePixelsPerWidthUnit / pageWidth);
  const sideLimit = maxCanvasSidePx / Math.max(pageWidth, pageHeight);
  const areaLimit = Math.sqrt(maxCanvasPixels / (pageWidth * pageHeight));
  return Math.min(scale, sideLimit, areaLimit);
}
