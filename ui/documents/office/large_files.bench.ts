// Time and peak memory of the large-file paths, on generated files of about
// 200 MiB read through a file-backed byte reader. Prints figures; asserts nothing.
//   cd ui && npx vitest bench --run documents/office/large_files.bench.ts
import { randomFillSync } from 'node:crypto';
import { closeSync, mkdtempSync, openSync, rmSync, statSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Zip, ZipDeflate, ZipPassThrough, strToU8 } from 'fflate';
import { afterAll, bench, describe } from 'vitest';
import { openFileReader } from '../byte_reader_node';
import { textOnlyCopy } from './text_only_copy';
import { reduceWorkbook } from './workbook_reduce';
import { readWorkbookForView } from './workbook_view';

const mib = 1_048_576;
const dir = mkdtempSync(join(tmpdir(), 'corvane-bench-'));

/** Writes a package straight to disk, part by part, so that generating it needs little memory. */
function writePackage(path: string, parts: { name: string; stored: boolean; pieces: () => Iterable<Uint8Array> }[]): void {
  const fd = openSync(path, 'w');
  const zip = new Zip((err, data) => {
    if (err) throw err;
    writeSync(fd, data);
  });
  for (const part of parts) {
    const file = part.stored ? new ZipPassThrough(part.name) : new ZipDeflate(part.name, { level: 1 });
    zip.add(file);
    let previous: Uint8Array | null = null;
    for (const piece of part.pieces()) {
      if (previous !== null) file.push(previous);
      previous = piece;
    }
    file.push(previous ?? new Uint8Array(0), true);
  }
  zip.end();
  closeSync(fd);
}

function* text(lines: (i: number) => string, count: number, head: string, tail: string): Iterable<Uint8Array> {
  yield strToU8(head);
  for (let i = 0; i < count; i += 10_000) {
    let chunk = '';
    for (let j = i; j < Math.min(count, i + 10_000); j++) chunk += lines(j);
    yield strToU8(chunk);
  }
  yield strToU8(tail);
}

function* random(bytes: number): Iterable<Uint8Array> {
  for (let done = 0; done < bytes; done += 4 * mib) yield randomFillSync(new Uint8Array(Math.min(4 * mib, bytes - done)));
}

const ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"';
const row = (r: number) => `<row r="${r + 1}"><c r="A${r + 1}"><v>${r}</v></c><c r="B${r + 1}" t="s"><v>${r % 200_000}</v></c><c r="C${r + 1}"><v>${(r * 1.37).toFixed(2)}</v></c></row>`;

function makeWorkbook(path: string): void {
  writePackage(path, [
    { name: '[Content_Types].xml', stored: false, pieces: () => [strToU8('<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/worksheets/sheet2.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>')] },
    { name: '_rels/.rels', stored: false, pieces: () => [strToU8('<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')] },
    { name: 'xl/workbook.xml', stored: false, pieces: () => [strToU8(`<?xml version="1.0"?><workbook ${ns}><sheets><sheet name="Deflated" sheetId="1" r:id="rId1"/><sheet name="Stored" sheetId="2" r:id="rId2"/></sheets></workbook>`)] },
    { name: 'xl/_rels/workbook.xml.rels', stored: false, pieces: () => [strToU8('<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet2.xml"/><Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>')] },
    { name: 'xl/sharedStrings.xml', stored: false, pieces: () => text((i) => `<si><t>Sample ${i} of the stability study</t></si>`, 200_000, `<?xml version="1.0"?><sst ${ns} count="200000" uniqueCount="200000">`, '</sst>') },
    { name: 'xl/worksheets/sheet1.xml', stored: false, pieces: () => text(row, 1_000_000, `<?xml version="1.0"?><worksheet ${ns}><dimension ref="A1:C1000000"/><sheetData>`, '</sheetData></worksheet>') },
    { name: 'xl/worksheets/sheet2.xml', stored: true, pieces: () => text(row, 800_000, `<?xml version="1.0"?><worksheet ${ns}><dimension ref="A1:C800000"/><sheetData>`, '</sheetData></worksheet>') },
    { name: 'xl/media/image1.png', stored: true, pieces: () => random(84 * mib) },
  ]);
}

function makeWordDocument(path: string): void {
  const paragraph = (i: number) => `<w:p><w:r><w:t>Paragraph ${i}: the cleaning validation covers every product-contact surface of line ${i % 7}.</w:t></w:r></w:p>`;
  const media = Array.from({ length: 20 }, (_, i) => ({ name: `word/media/image${i + 1}.jpeg`, stored: true, pieces: () => random(10 * mib) }));
  writePackage(path, [
    { name: '[Content_Types].xml', stored: false, pieces: () => [strToU8('<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Default Extension="jpeg" ContentType="image/jpeg"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')] },
    { name: '_rels/.rels', stored: false, pieces: () => [strToU8('<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')] },
    { name: 'word/document.xml', stored: false, pieces: () => text(paragraph, 100_000, '<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>', '</w:body></w:document>') },
    ...media,
  ]);
}

/** Runs `work` once and prints its time and the peak growth of memory while it ran. */
async function measure(label: string, work: () => Promise<string>): Promise<void> {
  globalThis.gc?.();
  const base = process.memoryUsage();
  let peakRss = base.rss;
  let peakHeap = base.heapUsed + base.arrayBuffers;
  const sampler = setInterval(() => {
    const m = process.memoryUsage();
    peakRss = Math.max(peakRss, m.rss);
    peakHeap = Math.max(peakHeap, m.heapUsed + m.arrayBuffers);
  }, 5);
  const start = performance.now();
  const outcome = await work();
  const ms = performance.now() - start;
  clearInterval(sampler);
  const m = process.memoryUsage();
  peakRss = Math.max(peakRss, m.rss);
  peakHeap = Math.max(peakHeap, m.heapUsed + m.arrayBuffers);
  const mb = (n: number) => (n / mib).toFixed(1);
  console.log(`${label}: ${ms.toFixed(0)} ms; peak growth: rss +${mb(peakRss - base.rss)} MiB, heap+buffers +${mb(peakHeap - base.heapUsed - base.arrayBuffers)} MiB; ${outcome}`);
}

const workbookPath = join(dir, 'large.xlsx');
const wordPath = join(dir, 'large.docx');
makeWorkbook(workbookPath);
makeWordDocument(wordPath);
console.log(`generated workbook ${(statSync(workbookPath).size / mib).toFixed(1)} MiB, Word document ${(statSync(wordPath).size / mib).toFixed(1)} MiB`);

afterAll(() => rmSync(dir, { recursive: true, force: true }));

const once = { iterations: 1, warmupIterations: 0, time: 0, warmupTime: 0 };

describe('large files through a file-backed byte reader', () => {
  bench('reduce a 200 MiB workbook (5 000 rows)', async () => {
    const reader = await openFileReader(workbookPath);
    await measure('reduce workbook, 5 000 rows', async () => {
      const reduced = await reduceWorkbook(reader, 5_000);
      return reduced === null ? 'too large' : `reduced to ${(reduced.bytes.length / mib).toFixed(1)} MiB, rows cut: ${reduced.rowsCut}`;
    });
    await reader.close();
  }, once);

  bench('read a 200 MiB workbook for a view (1 000 rows)', async () => {
    const reader = await openFileReader(workbookPath);
    await measure('workbook view, 1 000 rows', async () => {
      const view = await readWorkbookForView(reader);
      return view === null ? 'too large' : `${view.sheets.length} sheets, ${view.sheets.map((s) => s.rows.length).join('+')} rows`;
    });
    await reader.close();
  }, once);

  bench('text-only copy of a 200 MiB Word document', async () => {
    const reader = await openFileReader(wordPath);
    await measure('text-only copy', async () => {
      const copy = await textOnlyCopy(reader);
      return copy === null ? 'too large' : `copy of ${(copy.bytes.length / mib).toFixed(1)} MiB, ${copy.droppedEntries} parts dropped`;
    });
    await reader.close();
  }, once);
});
