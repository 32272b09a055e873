// The e-mail file (.eml): an unsent plain-text message that the user opens in
// their own mail program. The app never sends mail.
import { NOTICE } from './context';
import { base64, normaliseText, oneLine, utf8 } from './text_forms';

const CRLF = '\r\n';
const MAX_LINE = 76;
const MAX_ENCODED_WORD = 75;
const DAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** The date header in India time, e.g. "Mon, 05 Jan 2026 14:30:00 +0530". */
export function emailDate(at: Date): string {
  const d = new Date(at.getTime() + 19_800_000);
  const two = (n: number) => String(n).padStart(2, '0');
  return (
    `${DAYS[d.getUTCDay()]}, ${two(d.getUTCDate())} ${MONTHS[d.getUTCMonth()]} ${d.getUTCFullYear()} ` +
    `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())} +0530`
  );
}

function isPlainAscii(value: string): boolean {
  return /^[\x20-\x7E]*$/.test(value) && !value.includes('=?');
}

/** Folds an ASCII value at its spaces; null when a word is too long to fold. */
function foldWords(name: string, value: string): string | null {
  const lines: string[] = [];
  let line = name + ':';
  for (const word of value.split(' ')) {
    const piece = ' ' + word;
    if (line.length + piece.length <= MAX_LINE) {
      line += piece;
    } else {
      if (line.length === name.length + 1 || piece.length > MAX_LINE) return null;
      lines.push(line);
      line = piece;
    }
  }
  lines.push(line);
  return lines.join(CRLF);
}

/** UTF-8 base64 encoded words, never splitting a character, one per line. */
function encodedWords(name: string, value: string): string {
  const prefix = '=?UTF-8?B?';
  const suffix = '?=';
  const words: string[] = [];
  let limit = MAX_ENCODED_WORD - (name.length + 2);
  let chunk: number[] = [];
  const flush = () => {
    words.push(prefix + base64(Uint8Array.from(chunk)) + suffix);
    chunk = [];
    limit = MAX_ENCODED_WORD;
  };
  const encodedLength = (bytes: number) => prefix.length + Math.ceil(bytes / 3) * 4 + suffix.length;
  for (const ch of value) {
    const bytes = utf8(ch);
    if (chunk.length > 0 && encodedLength(chunk.length + bytes.length) > limit) flush();
    chunk.push(...bytes);
  }
  if (chunk.length > 0 || words.length === 0) flush();
  return name + ': ' + words.join(CRLF + ' ');
}

export function headerLine(name: string, value: string): string {
  if (isPlainAscii(value)) {
    const folded = foldWords(name, value);
    if (folded !== null) return folded;
  }
  return encodedWords(name, value);
}

function base64Lines(bytes: Uint8Array): string {
  const b64 = base64(bytes);
  const lines: string[] = [];
  for (let i = 0; i < b64.length; i += MAX_LINE) lines.push(b64.slice(i, i + MAX_LINE));
  return lines.join(CRLF);
}

export interface EmailParts {
  subject: string;
  body: string;
  date: string;
}

export function emailParts(subject: string, body: string, madeAt: Date): EmailParts {
  return { subject: oneLine(subject), body: normaliseText(body), date: emailDate(madeAt) };
}

export function buildEml(parts: EmailParts): Uint8Array {
  const body = utf8(parts.body.replace(/\n/g, CRLF));
  const message = [
    headerLine('Date', parts.date),
    headerLine('Subject', parts.subject),
    headerLine('Comments', NOTICE),
    'X-Unsent: 1',
    'MIME-Version: 1.0',
    'Content-Type: text/plain; charset=utf-8',
    'Content-Transfer-Encoding: base64',
    '',
    base64Lines(body),
  ].join(CRLF);
  return utf8(message + CRLF);
}
