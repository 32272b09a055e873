// The user's context as every made file carries it: the stamp (company, domain,
// user, date and the notice), the accepted logo and the export font.
import { normaliseText, oneLineCut } from './text_forms';

export const NOTICE = 'AI-assisted draft — review before use';
export const STAMP_SEPARATOR = ' • ';
export const LOGO_WARNING = 'The company logo was left out because it is not a PNG image of at most 2 MB.';

export type FontKind = 'sans' | 'serif' | 'mono';
export const EXPORT_FONTS = {
  Calibri: 'sans',
  Arial: 'sans',
  Verdana: 'sans',
  Tahoma: 'sans',
  'Segoe UI': 'sans',
  'Century Gothic': 'sans',
  'Times New Roman': 'serif',
  Cambria: 'serif',
  Georgia: 'serif',
  Garamond: 'serif',
  'Book Antiqua': 'serif',
  'Courier New': 'mono',
} as const satisfies Record<string, FontKind>;
export type ExportFont = keyof typeof EXPORT_FONTS;
export const DEFAULT_FONT: ExportFont = 'Calibri';

export function exportFont(name: string | undefined | null): ExportFont {
  const wanted = (name ?? '').trim().toLowerCase();
  for (const font of Object.keys(EXPORT_FONTS) as ExportFont[]) {
    if (font.toLowerCase() === wanted) return font;
  }
  return DEFAULT_FONT;
}

export function fontKind(font: ExportFont): FontKind {
  return EXPORT_FONTS[font];
}

/** What the caller knows about the answer and the user. */
export interface ExportContext {
  answerText: string;
  title?: string;
  appName: string;
  companyName: string;
  logoPng?: Uint8Array | null;
  domainName: string;
  userDisplayName: string;
  dateIst: string;
  font?: string;
}

export interface Stamp {
  companyName: string;
  domainName: string;
  userDisplayName: string;
  dateIst: string;
  appName: string;
  notice: string;
}

export interface Logo {
  bytes: Uint8Array;
  width: number;
  height: number;
}

export interface NormalisedContext {
  title: string;
  answerText: string;
  stamp: Stamp;
  logo: Logo | null;
  font: ExportFont;
  /** The moment the file is made; dates in the files derive from it. */
  madeAt: Date;
}

const IST_OFFSET_MS = 19_800_000;
const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
export const LOGO_MIN_BYTES = 33;
export const LOGO_MAX_BYTES = 2_097_152;
const LOGO_MAX_SIDE = 10_000;

/** The date in India time as DD-MM-YYYY. */
export function dateIstOf(at: Date): string {
  const d = new Date(at.getTime() + IST_OFFSET_MS);
  const dd = String(d.getUTCDate()).padStart(2, '0');
  const mm = String(d.getUTCMonth() + 1).padStart(2, '0');
  return `${dd}-${mm}-${String(d.getUTCFullYear()).padStart(4, '0')}`;
}

export function isValidDateIst(text: string): boolean {
  const m = /^(\d{2})-(\d{2})-(\d{4})$/.exec(text);
  if (!m) return false;
  const day = Number(m[1]);
  const month = Number(m[2]);
  const year = Number(m[3]);
  if (month < 1 || month > 12 || day < 1) return false;
  const daysInMonth = new Date(Date.UTC(year, month, 0)).getUTCDate();
  return day <= daysInMonth;
}

/** Width and height of an acceptable logo, or null when it is not one. */
export function checkLogo(bytes: Uint8Array): { width: number; height: number } | null {
  if (bytes.length < LOGO_MIN_BYTES || bytes.length > LOGO_MAX_BYTES) return null;
  for (let i = 0; i < PNG_SIGNATURE.length; i++) if (bytes[i] !== PNG_SIGNATURE[i]) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (view.getUint32(8) !== 13) return null;
  if (String.fromCharCode(bytes[12], bytes[13], bytes[14], bytes[15]) !== 'IHDR') return null;
  const width = view.getUint32(16);
  const height = view.getUint32(20);
  if (width < 1 || width > LOGO_MAX_SIDE || height < 1 || height > LOGO_MAX_SIDE) return null;
  return { width, height };
}

export function normaliseContext(ctx: ExportContext, madeAt: Date): { context: NormalisedContext; warnings: string[] } {
  const warnings: string[] = [];
  let logo: Logo | null = null;
  if (ctx.logoPng && ctx.logoPng.length > 0) {
    const size = checkLogo(ctx.logoPng);
    if (size) logo = { bytes: ctx.logoPng, ...size };
    else warnings.push(LOGO_WARNING);
  }
  const dateText = (ctx.dateIst ?? '').trim();
  const stamp: Stamp = {
    companyName: oneLineCut(ctx.companyName ?? '', 80),
    domainName: oneLineCut(ctx.domainName ?? '', 80),
    userDisplayName: oneLineCut(ctx.userDisplayName ?? '', 80),
    dateIst: isValidDateIst(dateText) ? dateText : dateIstOf(madeAt),
    appName: oneLineCut(ctx.appName ?? '', 80) || 'Corvane',
    notice: NOTICE,
  };
  return {
    context: {
      title: oneLineCut(ctx.title ?? '', 200),
      answerText: normaliseText(ctx.answerText ?? ''),
      stamp,
      logo,
      font: exportFont(ctx.font),
      madeAt,
    },
    warnings,
  };
}

function joinParts(parts: string[]): string {
  return parts.filter((p) => p !== '').join(STAMP_SEPARATOR);
}

/** User and date. */
export function shortStampLine(s: Stamp): string {
  return joinParts([s.userDisplayName, s.dateIst]);
}

/** Company, domain, user and date. */
export function fullStampLine(s: Stamp): string {
  return joinParts([s.companyName, s.domainName, s.userDisplayName, s.dateIst]);
}

/** The full line followed by the notice. */
export function footerStampLine(s: Stamp): string {
  return joinParts([fullStampLine(s), s.notice]);
}

/** The creator of a file: the user, else the app. */
export function authorOf(s: Stamp): string {
  return s.userDisplayName || s.appName;
}
