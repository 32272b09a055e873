import { describe, expect, it } from 'vitest';
import { strFromU8, strToU8, zipSync, type Zippable } from 'fflate';
import JSZip from 'jszip';
import { memoryReader } from '../byte_reader';
import { entryContent, readEntry } from './entry_data';
import { PackageWriter } from './package_writer';
import { PartError } from './part_error';
import { textOnlyCopy } from './text_only_copy';
import { reduceWorkbook } from './workbook_reduce';
import { readDirectory, type DirectoryEntry } from './zip_directory';

/** Offset of the central directory and a view to patch it. */
function directoryOf(zip: Uint8Array): { view: DataView; at: number; end: number } {
  const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  const end = zip.length - 22;
  return { view, at: view.getUint32(end + 16, true), end };
}

async function drain(it: AsyncIterable<Uint8Array>): Promise<number> {
  let n = 0;
  for await (const c of it) n += c.length;
  return n;
}

describe('reading the package directory', () => {
  it('reads every field of each entry', async () => {
    const zip = zipSync({ 'a.xml': strToU8('<a/>'), 'b/c.bin': [new Uint8Array(100), { level: 0 }] });
    const entries = (await readDirectory(memoryReader(zip)))!;
    expect(entries.map((e) => [e.name, e.method, e.uncompressedSize])).toEqual([
      ['a.xml', 8, 4],
      ['b/c.bin', 0, 100],
    ]);
  });

  it.each([
    ['a directory smaller than 46 bytes', (z: Uint8Array) => directoryOf(z).view.setUint32(directoryOf(z).end + 12, 40, true)],
    ['an entry whose data would pass the end of the file', (z: Uint8Array) => directoryOf(z).view.setUint32(directoryOf(z).at + 20, 1_000_000, true)],
    ['an entry count of 65 535', (z: Uint8Array) => directoryOf(z).view.setUint16(directoryOf(z).end + 10, 0xffff, true)],
    ['a directory offset of 4 294 967 295', (z: Uint8Array) => directoryOf(z).view.setUint32(directoryOf(z).end + 16, 0xffffffff, true)],
    ['a missing entry signature', (z: Uint8Array) => directoryOf(z).view.setUint32(directoryOf(z).at, 0, true)],
    ['no end record', (z: Uint8Array) => directoryOf(z).view.setUint32(directoryOf(z).end, 0, true)],
  ])('refuses %s', async (_, patch) => {
    const zip = zipSync({ 'a.xml': strToU8('<a/>') });
    patch(zip);
    expect(await readDirectory(memoryReader(zip))).toBeNull();
  });

  it('refuses 20 001 entries and a directory larger than 8 MiB', async () => {
    const many: Zippable = {};
    for (let i = 0; i < 20_001; i++) many[`p${i}.xml`] = new Uint8Array(0);
    expect(await readDirectory(memoryReader(zipSync(many)))).toBeNull();
    const wide: Zippable = {};
    for (let i = 0; i < 130; i++) wide[`p${i}.xml`] = [new Uint8Array(0), { comment: 'c'.repeat(65_000) }];
    expect(await readDirectory(memoryReader(zipSync(wide)))).toBeNull();
  });
});

describe('streaming entry content', () => {
  const zip = zipSync({ 'a.xml': strToU8('<a>' + 'x'.repeat(10_000) + '</a>') });
  const entryOf = async (bytes: Uint8Array): Promise<DirectoryEntry> => (await readDirectory(memoryReader(bytes)))![0]!;

  it('streams deflated and stored content', async () => {
    expect(strFromU8(await readEntry(memoryReader(zip), await entryOf(zip), 20_000))).toMatch(/^<a>x+<\/a>$/);
    const stored = zipSync({ 's.xml': [strToU8('<s/>'), { level: 0 }] });
    expect(strFromU8(await readEntry(memoryReader(stored), await entryOf(stored), 10))).toBe('<s/>');
  });

  it.each([
    ['encrypted', (v: DataView, at: number) => v.setUint16(at + 8, 1, true)],
    ['of an unknown method', (v: DataView, at: number) => v.setUint16(at + 10, 12, true)],
    ['claiming a smaller size than it holds', (v: DataView, at: number) => v.setUint32(at + 24, 100, true)],
    ['claiming a larger size than it holds', (v: DataView, at: number) => v.setUint32(at + 24, 10_008, true)],
    ['with a wrong CRC-32', (v: DataView, at: number) => v.setUint32(at + 16, 12345, true)],
    ['whose local header is missing', (v: DataView, at: number) => v.setUint32(at + 42, 5, true)],
  ])('refuses an entry %s', async (_, patch) => {
    const copy = zip.slice();
    const { view, at } = directoryOf(copy);
    patch(view, at);
    const entry = await entryOf(copy);
    await expect(drain(entryContent(memoryReader(copy), entry))).rejects.toBeInstanceOf(PartError);
  });

  it('refuses damaged deflate data', async () => {
    const copy = zip.slice();
    copy.fill(0xff, 40, 60);
    await expect(drain(entryContent(memoryReader(copy), await entryOf(copy)))).rejects.toBeInstanceOf(PartError);
  });

  it('stops a zip bomb at its declared size', async () => {
    // 256 MiB of zeros deflate to about 250 KiB; the entry claims 1 MiB.
    const bomb = zipSync({ 'bomb.xml': [new Uint8Array(256 * 1_048_576), { level: 9 }] });
    const { view, at } = directoryOf(bomb);
    view.setUint32(at + 24, 1_048_576, true);
    const entry = await entryOf(bomb);
    let produced = 0;
    await expect((async () => {
      for await (const chunk of entryContent(memoryReader(bomb), entry)) produced += chunk.length;
    })()).rejects.toBeInstanceOf(PartError);
    expect(produced).toBeLessThanOrEqual(1_048_576);
  });
});

describe('writing a package', () => {
  it('writes stored and copied parts that another ZIP reader accepts', async () => {
    const source = zipSync({ 'copied.xml': strToU8('<c>' + 'y'.repeat(5_000) + '</c>'), 'stored.xml': strToU8('<s/>') });
    const reader = memoryReader(source);
    const [copied, stored] = (await readDirectory(reader))!;
    const pieces: Uint8Array[] = [];
    await drain(entryContent(reader, copied!, { onCompressed: (p) => pieces.push(p) }));
    const writer = new PackageWriter();
    writer.addCopied(copied!, pieces);
    writer.addStored(stored!, strToU8('<s>new</s>'));
    const out = writer.finish();
    const zip = await JSZip.loadAsync(out, { checkCRC32: true });
    expect(await zip.file('copied.xml')!.async('string')).toMatch(/^<c>y{5000}<\/c>$/);
    expect(await zip.file('stored.xml')!.async('string')).toBe('<s>new</s>');
    const again = (await readDirectory(memoryReader(out)))!;
    expect(again.map((e) => [e.name, e.method])).toEqual([['copied.xml', 8], ['stored.xml', 0]]);
  });
});

describe('text-only copy', () => {
  it('keeps the XML parts and counts what it drops', async () => {
    const source = zipSync({
      '[Content_Types].xml': strToU8('<Types/>'),
      '_rels/.rels': strToU8('<Relationships/>'),
      'word/document.xml': strToU8('<w:document/>'),
      'word/media/image1.png': new Uint8Array(50_000),
      'word/fonts/font1.odttf': new Uint8Array(10),
      'word/embeddings/': new Uint8Array(0),
      'word/DRAWING.VML': strToU8('<v/>'),
    });
    const copy = (await textOnlyCopy(memoryReader(source)))!;
    expect(copy.droppedEntries).toBe(3);
    const zip = await JSZip.loadAsync(copy.bytes, { checkCRC32: true });
    expect(Object.keys(zip.files).sort()).toEqual(['[Content_Types].xml', '_rels/.rels', 'word/DRAWING.VML', 'word/document.xml']);
  });

  it('gives none without text parts or beyond its limits', async () => {
    expect(await textOnlyCopy(memoryReader(zipSync({ 'a.png': new Uint8Array(10) })))).toBeNull();
    const big = zipSync({ 'word/document.xml': strToU8('<w/>') });
    const { view, at } = directoryOf(big);
    view.setUint32(at + 24, 268_435_457, true);
    expect(await textOnlyCopy(memoryReader(big))).toBeNull();
  });
});

describe('reducing a hostile workbook', () => {
  const minimal = (styles: Uint8Array | [Uint8Array, { level: 9 }]): Uint8Array => zipSync({
    '[Content_Types].xml': strToU8('<Types/>'),
    'xl/workbook.xml': strToU8('<workbook/>'),
    'xl/styles.xml': styles,
    'xl/worksheets/sheet1.xml': strToU8('<worksheet><sheetData/></worksheet>'),
  });

  it('gives up when a part declares more than its budget', async () => {
    const bytes = minimal([new Uint8Array(20 * 1_048_576), { level: 9 }]);
    expect(await reduceWorkbook(memoryReader(bytes), 10)).toBeNull();
  });

  it('refuses a part that holds more than it declares', async () => {
    const bytes = minimal([new Uint8Array(20 * 1_048_576), { level: 9 }]);
    const { view, at } = directoryOf(bytes);
    // The directory lists [Content_Types].xml, workbook.xml, then styles.xml.
    let entry = at;
    for (let i = 0; i < 2; i++) entry += 46 + view.getUint16(entry + 28, true);
    view.setUint32(entry + 24, 1_000, true);
    await expect(reduceWorkbook(memoryReader(bytes), 10)).rejects.toBeInstanceOf(PartError);
  });

  it('refuses a file that is not a package', async () => {
    await expect(reduceWorkbook(memoryReader(strToU8('not a zip at all, but long enough')), 10)).rejects.toBeInstanceOf(PartError);
  });

  it('keeps the listed parts only', async () => {
    const bytes = zipSync({
      '[Content_Types].xml': strToU8('<Types/>'),
      'xl/workbook.xml': strToU8('<workbook/>'),
      'xl/worksheets/sheet1.xml': strToU8('<worksheet><sheetData/></worksheet>'),
      'xl/media/image1.png': new Uint8Array(10),
      'xl/printerSettings/printerSettings1.bin': new Uint8Array(10),
      'xl/theme/theme1.xml': strToU8('<theme/>'),
    });
    const reduced = (await reduceWorkbook(memoryReader(bytes), 10))!;
    const names = (await readDirectory(memoryReader(reduced.bytes)))!.map((e) => [e.name, e.method]);
    expect(names).toEqual([['[Content_Types].xml', 0], ['xl/workbook.xml', 0], ['xl/worksheets/sheet1.xml', 0], ['xl/theme/theme1.xml', 0]]);
    expect(reduced.rowsCut).toBe(false);
  });
});
