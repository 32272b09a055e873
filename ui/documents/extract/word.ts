// Word documents for the AI: converted to HTML, then to Markdown-like text.
import mammoth from 'mammoth';
import { collapseWhiteSpace, cutWithWarning, finishText, maxWordChars, type Extraction } from './extraction';

// Elements whose text must not run into the text next to them.
const spacedTags = new Set(['p', 'div', 'li', 'ul', 'ol', 'table', 'tr', 'td', 'th', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6']);

/** Text of an element with line breaks as spaces, optionally leaving out nested lists. */
function textOf(node: Node, skipLists: boolean): string {
  let text = '';
  for (let c = node.firstChild; c !== null; c = c.nextSibling) {
    if (c.nodeType === 3) {
      text += (c as Text).data;
    } else if (c.nodeType === 1) {
      const tag = (c as Element).localName;
      if (tag === 'br') text += ' ';
      else if (skipLists && (tag === 'ul' || tag === 'ol')) continue;
      else text += spacedTags.has(tag) ? ` ${textOf(c, false)} ` : textOf(c, false);
    }
  }
  return text;
}

function clean(node: Node, skipLists = false): string {
  return collapseWhiteSpace(textOf(node, skipLists));
}

function listLines(list: Element, level: number, out: string[]): void {
  const ordered = list.localName === 'ol';
  let number = 0;
  for (const item of Array.from(list.children)) {
    if (item.localName !== 'li') continue;
    number++;
    const text = clean(item, true);
    if (text !== '') out.push(`${'  '.repeat(level)}${ordered ? `${number}.` : '-'} ${text}`);
    for (const nested of Array.from(item.children)) {
      if (nested.localName === 'ul' || nested.localName === 'ol') listLines(nested, level + 1, out);
    }
  }
}

function tableLines(table: Element): string[] {
  const lines: string[] = [];
  for (const row of Array.from(table.querySelectorAll('tr'))) {
    if (row.closest('table') !== table) continue;
    const cells = Array.from(row.children).filter((c) => c.localName === 'td' || c.localName === 'th').map((c) => clean(c));
    if (cells.some((c) => c !== '')) lines.push(cells.join(' | '));
  }
  return lines;
}

/** The blocks of converted HTML as text: headings with "#", lists indented, tables one row a line. */
export function htmlToText(html: string): string {
  const doc = new DOMParser().parseFromString(`<!DOCTYPE html><html><body>${html}</body></html>`, 'text/html');
  const blocks: string[] = [];
  for (let node = doc.body.firstChild; node !== null; node = node.nextSibling) {
    let block = '';
    if (node.nodeType === 3) block = collapseWhiteSpace((node as Text).data);
    else if (node.nodeType === 1) {
      const el = node as Element;
      const heading = /^h([1-6])$/.exec(el.localName);
      if (heading) {
        const text = clean(el);
        block = text === '' ? '' : `${'#'.repeat(Number(heading[1]))} ${text}`;
      } else if (el.localName === 'ul' || el.localName === 'ol') {
        const lines: string[] = [];
        listLines(el, 0, lines);
        block = lines.join('\n');
      } else if (el.localName === 'table') {
        block = tableLines(el).join('\n');
      } else {
        block = clean(el);
      }
    }
    if (block !== '') blocks.push(block);
  }
  return blocks.join('\n\n');
}

/** Converts a Word package (already reduced to its XML parts) into text. */
export async function extractWord(packageBytes: Uint8Array): Promise<Extraction> {
  const arrayBuffer = packageBytes.buffer.slice(packageBytes.byteOffset, packageBytes.byteOffset + packageBytes.byteLength) as ArrayBuffer;
  // Node builds of the converter read `buffer`, browser builds `arrayBuffer`.
  const input = { arrayBuffer, buffer: packageBytes } as unknown as { arrayBuffer: ArrayBuffer };
  const { value } = await mammoth.convertToHtml(input, {
    externalFileAccess: false,
    ignoreEmptyParagraphs: true,
    convertImage: mammoth.images.imgElement(async () => ({ src: '' })),
  });
  const warnings: string[] = [];
  const text = cutWithWarning(htmlToText(value), maxWordChars, warnings);
  return finishText(text, warnings);
}
