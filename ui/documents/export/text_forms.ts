// Text forms shared by every file builder. Lengths and cuts count code points,
// so that a cut never splits a surrogate pair.

// Control characters (except tab and line feed), C1 controls and the two
// non-characters are removed; lone surrogates are removed separately.
const REMOVED_CHARS = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F-\u009F\uFFFE\uFFFF]/g;
const LONE_SURROGATES = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/** Line ends become "\n"; control characters, non-characters and lone surrogates go. */
export function normaliseText(text: string): string {
  return text.replace(/\r\n?/g, '\n').replace(REMOVED_CHARS, '').replace(LONE_SURROGATES, '');
}

/** Normalised text on one line: every run of white space is one space, trimmed. */
export function oneLine(text: string): string {
  return normaliseText(text).replace(/\s+/gu, ' ').trim();
}

/** The text of a spreadsheet or table cell. */
export function cellText(value: unknown): string {
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : '';
  if (typeof value === 'boolean') return value ? 'TRUE' : 'FALSE';
  if (typeof value === 'string') return normaliseText(value);
  return '';
}

/** Length in code points. */
export function cpLength(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

/** The first `max` code points of the text. */
export function cpCut(text: string, max: number): string {
  if (max <= 0) return '';
  // Fast path: a string of at most `max` UTF-16 units has at most `max` code points.
  if (text.length <= max) return text;
  let out = '';
  let n = 0;
  for (const ch of text) {
    if (n === max) break;
    out += ch;
    n++;
  }
  return out;
}

/** One-line text cut to `max` code points, trimmed again after the cut. */
export function oneLineCut(text: string, max: number): string {
  return cpCut(oneLine(text), max).trim();
}

/** Cut to `max` code points, ending with "…" when something was left out. */
export function shortenWithEllipsis(text: string, max: number): string {
  if (cpLength(text) <= max) return text;
  return cpCut(text, Math.max(0, max - 1)).trimEnd() + '…';
}

export function escapeXml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&apos;');
}

export function utf8(text: string): Uint8Array {
  return new TextEncoder().encode(text);
}

/** Standard base64 of bytes, without relying on Node's Buffer. */
export function base64(bytes: Uint8Array): string {
  let out = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    out += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(out);
}
