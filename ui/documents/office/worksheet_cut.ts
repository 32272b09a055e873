// Cutting a worksheet part to its first rows, streaming, without ever holding
// more of it than the byte limit allows.
import { Latin1Source, latin1ToBytes } from './latin1';
import { PartError } from './part_error';

export const maxHeadChars = 4_194_304;
export const closingReserveBytes = 256;
export const maxSheetRow = 1_048_576;

export interface CutSheet {
  bytes: Uint8Array;
  rowCut: boolean;
  /** Highest shared-string index used by a kept cell, or -1. */
  maxSharedIndex: number;
}

// Start tags are matched with `[^<>]` so that a tag left open ends the match
// at the next "<": no pattern may rescan the rest of the text for each candidate.
const sheetDataStart = /<([A-Za-z_][\w.-]*:)?sheetData(?=[\s/>])[^<>]*?(\/?)>/;
const worksheetStart = /<([A-Za-z_][\w.-]*:)?worksheet[\s>/]/;
const dimensionRef = /<(?:[A-Za-z_][\w.-]*:)?dimension(?=[\s/>])[^<>]*?\bref\s*=\s*["']([^"'<>]*)["']/;
const cellStart = /<(?:[A-Za-z_][\w.-]*:)?c(?=[\s/>])([^<>]*?)(\/?)>/g;
const cellEnd = /<\/(?:[A-Za-z_][\w.-]*:)?c\s*>/g;
const sharedType = /\bt\s*=\s*["']s["']/;
const valuePattern = /<(?:[A-Za-z_][\w.-]*:)?v>\s*(\d+)\s*</;
const rowNumberPattern = /\br\s*=\s*["'](\d{1,7})["']/;
// What an unfinished tag among the rows may be so far.
const maxOpenTagChars = closingReserveBytes;
const rowStartSoFar = /^<(?:[A-Za-z_][\w.-]*:)?row[\s/]/;
const nameSoFar = /^<[\w.:-]*$/;
const closingSoFar = /^<\/[\w.:-]*\s*$/;

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** Last row of a `dimension` reference such as "A1:K5000", or 0 when unusable. */
function declaredLastRow(head: string): number {
  const ref = dimensionRef.exec(head)?.[1];
  const digits = ref ? /(\d+)\s*$/.exec(ref)?.[1] : undefined;
  const row = digits ? Number(digits) : 0;
  return row >= 1 && row <= maxSheetRow ? row : 0;
}

function maxSharedIndexIn(rowXml: string): number {
  let max = -1;
  cellStart.lastIndex = 0;
  for (let m = cellStart.exec(rowXml); m !== null; m = cellStart.exec(rowXml)) {
    if (m[2] === '/') continue;
    cellEnd.lastIndex = cellStart.lastIndex;
    const end = cellEnd.exec(rowXml);
    // Without a closing tag here there is none after any later cell either.
    if (end === null) break;
    if (sharedType.test(m[1]!)) {
      const v = valuePattern.exec(rowXml.slice(cellStart.lastIndex, end.index))?.[1];
      if (v !== undefined) max = Math.max(max, Number(v));
    }
    cellStart.lastIndex = cellEnd.lastIndex;
  }
  return max;
}

/**
 * Keeps the rows numbered up to `rowLimit` that end within `byteLimit` − 256
 * bytes. Null when the rows do not start early enough (the workbook is too
 * large); throws `PartError` when the sheet is not a worksheet or ends early.
 */
export async function cutWorksheet(chunks: AsyncIterable<Uint8Array>, rowLimit: number, byteLimit: number): Promise<CutSheet | null> {
  const source = new Latin1Source(chunks);
  try {
    return await cut(source, rowLimit, byteLimit);
  } finally {
    await source.close();
  }
}

async function cut(source: Latin1Source, rowLimit: number, byteLimit: number): Promise<CutSheet | null> {
  const rowByteLimit = byteLimit - closingReserveBytes;
  const headLimit = Math.min(maxHeadChars, rowByteLimit);

  // Head: everything up to and including the sheetData start tag.
  let buf = '';
  let start: RegExpExecArray | null = null;
  for (;;) {
    start = sheetDataStart.exec(buf.length > headLimit ? buf.slice(0, headLimit) : buf);
    if (start !== null) break;
    if (buf.length >= headLimit) return null;
    const more = await source.next();
    if (more === null) throw new PartError();
    buf += more;
  }
  const head = buf.slice(0, start.index);
  const root = worksheetStart.exec(head);
  if (root === null) throw new PartError();
  const rootPrefix = root[1] ?? '';
  const dataPrefix = start[1] ?? '';
  const lastDeclared = declaredLastRow(head);

  const kept: string[] = [];
  let keptLength = 0;
  const keep = (text: string): void => {
    kept.push(text);
    keptLength += text.length;
  };
  const finish = (tail: string, rowCut: boolean, maxSharedIndex: number): CutSheet => {
    keep(tail);
    return { bytes: latin1ToBytes(kept.join('')), rowCut, maxSharedIndex };
  };

  let pos = start.index + start[0].length;
  let maxShared = -1;
  if (start[2] !== '/') {
    const rowStart = new RegExp(`^<(?:[A-Za-z_][\\w.-]*:)?row[\\s>/]`);
    const dataEnd = new RegExp(`^</${escapeRegExp(dataPrefix)}sheetData\\s*>`);
    const rowEnd = /<\/(?:[A-Za-z_][\w.-]*:)?row\s*>/g;
    let previousRow = 0;
    let lastKept = 0;
    for (;;) {
      // Move what is done out of the working buffer before waiting for more.
      const needMore = async (): Promise<void> => {
        keep(buf.slice(0, pos));
        buf = buf.slice(pos);
        pos = 0;
        const more = await source.next();
        if (more === null) throw new PartError();
        buf += more;
      };
      const lt = buf.indexOf('<', pos);
      if (lt < 0) {
        pos = buf.length;
        await needMore();
        continue;
      }
      pos = lt;
      const tagEnd = buf.indexOf('>', pos);
      if (tagEnd < 0) {
        // The tag goes on in the next piece. Only a row or a comment counts
        // against the limit; a name or closing tag still arriving is waited
        // for (within a bound), so the cut is the same wherever the pieces end.
        const partial = buf.slice(pos, pos + maxOpenTagChars + 1);
        if (/^<!--/.test(partial) || rowStartSoFar.test(partial)) {
          if (keptLength + buf.length > rowByteLimit) return cutHere();
        } else if (!/^<!-?$/.test(partial) && !(partial.length <= maxOpenTagChars && (nameSoFar.test(partial) || closingSoFar.test(partial)))) {
          throw new PartError();
        }
        await needMore();
        continue;
      }
      if (buf.startsWith('<!--', pos)) {
        const close = buf.indexOf('-->', pos + 4);
        if (close < 0) {
          if (keptLength + buf.length > rowByteLimit) return cutHere();
          await needMore();
          continue;
        }
        // A comment counts against the limit like a row, so that where the pieces end never changes the cut.
        if (keptLength + close + 3 > rowByteLimit) return cutHere();
        pos = close + 3;
        continue;
      }
      const tag = buf.slice(pos, tagEnd + 1);
      if (dataEnd.test(tag)) {
        keep(buf.slice(0, tagEnd + 1));
        buf = buf.slice(tagEnd + 1);
        pos = 0;
        break;
      }
      if (!rowStart.test(tag)) throw new PartError();
      let elementEnd = -1;
      if (buf[tagEnd - 1] === '/') {
        elementEnd = tagEnd + 1;
      } else {
        rowEnd.lastIndex = tagEnd;
        const m = rowEnd.exec(buf);
        if (m !== null) elementEnd = m.index + m[0].length;
      }
      if (elementEnd < 0) {
        if (keptLength + buf.length > rowByteLimit) return cutHere();
        await needMore();
        continue;
      }
      const rowXml = buf.slice(pos, elementEnd);
      const numberText = rowNumberPattern.exec(rowXml.slice(0, rowXml.indexOf('>') + 1))?.[1];
      const number = numberText !== undefined ? Number(numberText) : previousRow + 1;
      if (number > rowLimit || keptLength + elementEnd > rowByteLimit) return cutHere();
      maxShared = Math.max(maxShared, maxSharedIndexIn(rowXml));
      previousRow = number;
      lastKept = number;
      pos = elementEnd;
    }

    function cutHere(): CutSheet {
      keep(buf.slice(0, pos));
      const emptyRow = lastDeclared > lastKept ? `<${dataPrefix}row r="${lastDeclared}"/>` : '';
      return finish(`${emptyRow}</${dataPrefix}sheetData></${rootPrefix}worksheet>`, true, maxShared);
    }
  } else {
    keep(buf.slice(0, pos));
    buf = buf.slice(pos);
  }

  // Tail: the parts of the sheet after its rows, kept only while within the limit.
  let total = keptLength + buf.length;
  const tail: string[] = [buf];
  while (total <= byteLimit) {
    const more = await source.next();
    if (more === null) return finish(tail.join(''), false, maxShared);
    tail.push(more);
    total += more.length;
  }
  return finish(`</${rootPrefix}worksheet>`, false, maxShared);
}
