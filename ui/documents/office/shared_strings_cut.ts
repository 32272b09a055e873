// Cutting the shared-strings part to the strings that kept cells use.
import { Latin1Source, latin1ToBytes } from './latin1';
import { PartError } from './part_error';
import { closingReserveBytes, maxHeadChars } from './worksheet_cut';

const sstStart = /<([A-Za-z_][\w.-]*:)?sst(?=[\s/>])[^<>]*?(\/?)>/;
const itemEnd = /<\/(?:[A-Za-z_][\w.-]*:)?si\s*>|<(?:[A-Za-z_][\w.-]*:)?si(?:\s[^<>]*)?\/>/g;
// Longest item end the scan could find split across two pieces.
const scanOverlap = 64;

/**
 * The part whole when it is within `byteLimit`, else its first `count` string
 * items and the closing tag; null when those items do not end early enough.
 */
export async function cutSharedStrings(chunks: AsyncIterable<Uint8Array>, count: number, byteLimit: number): Promise<Uint8Array | null> {
  const source = new Latin1Source(chunks);
  try {
    let text = '';
    let start: RegExpExecArray | null = null;
    for (;;) {
      start = sstStart.exec(text.length > maxHeadChars ? text.slice(0, maxHeadChars) : text);
      if (start !== null) break;
      const more = await source.next();
      if (more === null || text.length >= maxHeadChars) throw new PartError();
      text += more;
    }
    const prefix = start[1] ?? '';
    let cutPoint = start[2] === '/' || count <= 0 ? start.index + start[0].length : -1;
    let found = 0;
    let scanFrom = start.index + start[0].length;
    let total = text.length;
    for (;;) {
      if (cutPoint < 0) {
        itemEnd.lastIndex = scanFrom;
        for (let m = itemEnd.exec(text); m !== null; m = itemEnd.exec(text)) {
          scanFrom = m.index + m[0].length;
          if (++found === count) {
            cutPoint = scanFrom;
            break;
          }
        }
        if (cutPoint < 0) scanFrom = Math.max(scanFrom, text.length - scanOverlap);
      }
      if (total > byteLimit) break;
      const more = await source.next();
      if (more === null) return latin1ToBytes(text);
      total += more.length;
      // Past the cut point only the size still matters.
      if (cutPoint < 0 || total <= byteLimit) text += more;
    }
    if (cutPoint < 0 || cutPoint > byteLimit - closingReserveBytes) return null;
    return latin1ToBytes(text.slice(0, cutPoint) + `</${prefix}sst>`);
  } finally {
    await source.close();
  }
}
