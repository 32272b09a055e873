// The common content of Word and PDF files, and the reading of a Markdown
// answer into it.

export type Block =
  | { kind: 'heading'; level: number; text: string }
  | { kind: 'paragraph'; text: string }
  | { kind: 'list'; ordered: boolean; items: ListItem[] }
  | { kind: 'table'; headers: string[]; rows: string[][] }
  | { kind: 'code'; text: string };

export interface ListItem {
  text: string;
  /** 0 to 2 */
  level: number;
}

/** The language that marks a file description inside an answer; such blocks never reach a file. */
export const EXPORT_FENCE_LANGUAGE = 'corvane-export';

const FENCE_OPEN = /^( {0,3})(`{3,}|~{3,})[ \t]*([^\s`]*)[^`]*$/;
const HEADING = /^ {0,3}(#{1,6})[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*$/;
const RULE = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const LIST_ITEM = /^([ \t]*)([-*+]|\d{1,9}[.)])[ \t]+(.*)$/;
const DELIMITER_CELL = /^:?-+:?$/;

function indentWidth(prefix: string): number {
  let n = 0;
  for (const c of prefix) n += c === '\t' ? 4 : 1;
  return n;
}

function leadingIndent(line: string): number {
  return indentWidth(/^[ \t]*/.exec(line)![0]);
}

/** Cells of a table line: outer pipes removed, trimmed, "\|" is a literal bar. */
export function splitTableRow(line: string): string[] {
  let s = line.trim();
  if (s.startsWith('|')) s = s.slice(1);
  if (s.endsWith('|') && !s.endsWith('\\|')) s = s.slice(0, -1);
  const cells: string[] = [];
  let cell = '';
  for (let i = 0; i < s.length; i++) {
    if (s[i] === '\\' && s[i + 1] === '|') {
      cell += '|';
      i++;
    } else if (s[i] === '|') {
      cells.push(cell.trim());
      cell = '';
    } else {
      cell += s[i];
    }
  }
  cells.push(cell.trim());
  return cells;
}

function isDelimiterRow(line: string, columns: number): boolean {
  if (!line.includes('-')) return false;
  const cells = splitTableRow(line);
  return cells.length === columns && cells.every((c) => DELIMITER_CELL.test(c));
}

function hasUnescapedBar(line: string): boolean {
  return /(^|[^\\])\|/.test(line);
}

interface ListMatch {
  indent: number;
  ordered: boolean;
  text: string;
}

function matchListItem(line: string): ListMatch | null {
  const m = LIST_ITEM.exec(line);
  if (!m) return null;
  return { indent: indentWidth(m[1]), ordered: /\d/.test(m[2]), text: m[3].trim() };
}

export function markdownToBlocks(markdown: string): Block[] {
  const lines = markdown.replace(/\r\n?/g, '\n').split('\n');
  const blocks: Block[] = [];
  let paragraph: string[] = [];
  let list: { ordered: boolean; items: ListItem[] } | null = null;

  const endParagraph = () => {
    if (paragraph.length > 0) blocks.push({ kind: 'paragraph', text: paragraph.join(' ') });
    paragraph = [];
  };
  const endList = () => {
    if (list) blocks.push({ kind: 'list', ordered: list.ordered, items: list.items });
    list = null;
  };
  const endAll = () => {
    endParagraph();
    endList();
  };

  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];

    const fence = FENCE_OPEN.exec(line);
    if (fence) {
      endAll();
      const [, indent, marker, language] = fence;
      const closing = new RegExp('^ {0,3}' + (marker[0] === '`' ? '`' : '~') + '{' + marker.length + ',}[ \\t]*$');
      const body: string[] = [];
      let j = i + 1;
      for (; j < lines.length && !closing.test(lines[j]); j++) {
        body.push(lines[j].startsWith(indent) ? lines[j].slice(indent.length) : lines[j].trimStart());
      }
      i = j;
      const isExport = language.toLowerCase() === EXPORT_FENCE_LANGUAGE;
      if (!isExport && body.some((l) => l.trim() !== '')) blocks.push({ kind: 'code', text: body.join('\n') });
      continue;
    }

    if (line.trim() === '') {
      endParagraph();
      if (list && !continuesListAfterBlank(lines, i, list.ordered)) endList();
      continue;
    }

    const heading = HEADING.exec(line);
    if (heading) {
      endAll();
      const text = heading[2].trim();
      if (text !== '') blocks.push({ kind: 'heading', level: heading[1].length, text });
      continue;
    }

    if (RULE.test(line)) {
      endAll();
      continue;
    }

    if (hasUnescapedBar(line) && i + 1 < lines.length) {
      const headers = splitTableRow(line);
      if (isDelimiterRow(lines[i + 1], headers.length)) {
        endAll();
        const rows: string[][] = [];
        let j = i + 2;
        for (; j < lines.length && lines[j].trim() !== '' && lines[j].includes('|'); j++) rows.push(splitTableRow(lines[j]));
        blocks.push({ kind: 'table', headers, rows });
        i = j - 1;
        continue;
      }
    }

    const item = matchListItem(line);
    if (item) {
      endParagraph();
      if (!list) list = { ordered: item.ordered, items: [] };
      list.items.push({ text: item.text, level: Math.min(2, Math.floor(item.indent / 2)) });
      continue;
    }

    const current: { ordered: boolean; items: ListItem[] } | null = list;
    if (current && current.items.length > 0 && leadingIndent(line) >= 2) {
      const last = current.items[current.items.length - 1];
      last.text = (last.text + ' ' + line.trim()).trim();
      continue;
    }

    endList();
    let text = line.trim();
    if (text.startsWith('>')) text = text.slice(1).replace(/^ /, '').trim();
    if (text !== '') paragraph.push(text);
  }
  endAll();
  return blocks;
}

/**
 * A blank line inside a list keeps it open when the next non-blank line is an
 * item of the same kind or an indented item, so that "1. a", "", "2. b" stays
 * one numbered list instead of two lists that both start at 1.
 */
function continuesListAfterBlank(lines: string[], at: number, ordered: boolean): boolean {
  let j = at + 1;
  while (j < lines.length && lines[j].trim() === '') j++;
  if (j >= lines.length) return false;
  const next = matchListItem(lines[j]);
  if (!next || RULE.test(lines[j])) return false;
  return next.indent >= 2 || next.ordered === ordered;
}
