// Inline marks inside block texts: **bold** / __bold__, *italic* / _italic_,
// `code` and [text](target) links, with "\" escaping a mark character.

export interface Run {
  text: string;
  bold?: boolean;
  italic?: boolean;
  code?: boolean;
}

interface Style {
  bold: boolean;
  italic: boolean;
}

const ESCAPABLE = new Set(['\\', '*', '_', '`', '[', ']', '(', ')', '#', '|', '~', '>', '-', '+', '!']);
const WORD_CHAR = /[\p{L}\p{N}]/u;

export function parseInline(text: string): Run[] {
  const runs: Run[] = [];
  parseInto(text, { bold: false, italic: false }, runs);
  return mergeRuns(runs);
}

/** The text with its marks removed, as it reads. */
export function stripMarks(text: string): string {
  return parseInline(text)
    .map((r) => r.text)
    .join('');
}

function push(runs: Run[], text: string, style: Style, code = false): void {
  if (text === '') return;
  const run: Run = { text };
  if (style.bold) run.bold = true;
  if (style.italic) run.italic = true;
  if (code) run.code = true;
  runs.push(run);
}

function mergeRuns(runs: Run[]): Run[] {
  const out: Run[] = [];
  for (const run of runs) {
    const last = out[out.length - 1];
    if (last && !!last.bold === !!run.bold && !!last.italic === !!run.italic && !!last.code === !!run.code) {
      last.text += run.text;
    } else {
      out.push({ ...run });
    }
  }
  return out;
}

function parseInto(text: string, style: Style, runs: Run[]): void {
  let plain = '';
  const flush = () => {
    push(runs, plain, style);
    plain = '';
  };
  let i = 0;
  while (i < text.length) {
    const ch = text[i];
    if (ch === '\\' && i + 1 < text.length && ESCAPABLE.has(text[i + 1])) {
      plain += text[i + 1];
      i += 2;
      continue;
    }
    if (ch === '`') {
      const open = runLength(text, i, '`');
      const close = findBacktickClose(text, i + open, open);
      if (close >= 0) {
        flush();
        let code = text.slice(i + open, close);
        if (code.length > 2 && code.startsWith(' ') && code.endsWith(' ') && code.trim() !== '') code = code.slice(1, -1);
        push(runs, code, style, true);
        i = close + open;
        continue;
      }
      plain += text.slice(i, i + open);
      i += open;
      continue;
    }
    if (ch === '*' || ch === '_') {
      const end = tryEmphasis(text, i, ch, style, runs, flush);
      if (end > 0) {
        i = end;
        continue;
      }
      const len = runLength(text, i, ch);
      plain += text.slice(i, i + len);
      i += len;
      continue;
    }
    if (ch === '[') {
      const link = matchLink(text, i);
      if (link) {
        flush();
        parseInto(link.label, style, runs);
        const label = stripMarks(link.label);
        if (link.target !== '' && link.target !== label) push(runs, ' (' + link.target + ')', style);
        i = link.end;
        continue;
      }
    }
    plain += ch;
    i++;
  }
  flush();
}

function runLength(text: string, at: number, ch: string): number {
  let n = 0;
  while (text[at + n] === ch) n++;
  return n;
}

function findBacktickClose(text: string, from: number, len: number): number {
  let i = text.indexOf('`', from);
  while (i >= 0) {
    const n = runLength(text, i, '`');
    if (n === len) return i;
    i = text.indexOf('`', i + n);
  }
  return -1;
}

/** Handles an emphasis opening at `at`; returns the index after it, or 0 when it is not one. */
function tryEmphasis(text: string, at: number, ch: string, style: Style, runs: Run[], flush: () => void): number {
  const len = runLength(text, at, ch);
  const before = at > 0 ? text[at - 1] : '';
  const underscoreOk = ch !== '_' || !WORD_CHAR.test(before);
  if (!underscoreOk) return 0;
  // Try the strongest mark first: *** is bold italic.
  for (const width of len >= 3 ? [3, 2, 1] : len === 2 ? [2, 1] : [1]) {
    const delim = ch.repeat(width);
    const innerStart = at + width;
    if (innerStart >= text.length || /\s/.test(text[innerStart])) continue;
    const close = findEmphasisClose(text, innerStart, ch, width);
    if (close < 0) continue;
    flush();
    const inner = text.slice(innerStart, close);
    const next: Style = {
      bold: style.bold || width >= 2,
      italic: style.italic || width === 1 || width === 3,
    };
    parseInto(inner, next, runs);
    return close + delim.length;
  }
  return 0;
}

function findEmphasisClose(text: string, from: number, ch: string, width: number): number {
  for (let i = from; i < text.length; i++) {
    const c = text[i];
    if (c === '\\') {
      i++;
      continue;
    }
    if (c === '`') {
      const n = runLength(text, i, '`');
      const close = findBacktickClose(text, i + n, n);
      if (close >= 0) {
        i = close + n - 1;
        continue;
      }
    }
    if (c !== ch) continue;
    const n = runLength(text, i, ch);
    const prev = text[i - 1];
    const after = text[i + n] ?? '';
    const canClose = i > from && !/\s/.test(prev) && (ch !== '_' || !WORD_CHAR.test(after));
    // A run of exactly the opening width closes it; a longer run (***) closes with its last characters.
    if (canClose && (n === width || (n >= 3 && n > width))) return i + n - width;
    i += n - 1;
  }
  return -1;
}

function matchLink(text: string, at: number): { label: string; target: string; end: number } | null {
  let depth = 0;
  let i = at;
  for (; i < text.length; i++) {
    const c = text[i];
    if (c === '\\') {
      i++;
      continue;
    }
    if (c === '[') depth++;
    else if (c === ']') {
      depth--;
      if (depth === 0) break;
    }
  }
  if (i >= text.length || text[i + 1] !== '(') return null;
  const close = text.indexOf(')', i + 2);
  if (close < 0) return null;
  const rawTarget = text.slice(i + 2, close).trim();
  // A title after the target ("url "title"") is not part of the target.
  const target = rawTarget.replace(/\s+("[^"]*"|'[^']*')$/, '').replace(/^<(.*)>$/, '$1');
  return { label: text.slice(at + 1, i), target, end: close + 1 };
}
