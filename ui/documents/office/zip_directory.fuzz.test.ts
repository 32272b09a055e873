// Properties of the package reader over damaged, truncated and hostile
// packages: the directory is read or refused, an entry is read whole and
// proven or refused with PartError, and no entry ever produces more than it
// declares.
import fc from 'fast-check';
import { deflateSync, strToU8, zipSync } from 'fflate';
import { describe, expect, it } from 'vitest';
import { memoryReader, type ByteReader } from '../byte_reader';
import { contentCheck, officeEntryNames } from '../checks/content_check';
import { crc32 } from './crc32';
import { entryContent, readEntry } from './entry_data';
import { PackageWriter } from './package_writer';
import { PartError } from './part_error';
import { textOnlyCopy } from './text_only_copy';
import { reduceWorkbook } from './workbook_reduce';
import { readDirectory, type DirectoryEntry } from './zip_directory';

const budget = { numRuns: 200, interruptAfterTimeLimit: 5_000 };

function entryLike(name: string): DirectoryEntry {
  return {
    name,
    nameBytes: strToU8(name),
    versionMadeBy: 20,
    versionNeeded: 20,
    flags: 0,
    method: 0,
    time: 0,
    date: 0x21,
    crc32: 0,
    compressedSize: 0,
    uncompressedSize: 0,
    internalAttributes: 0,
    externalAttributes: 0,
    localHeaderOffset: 0,
  };
}

/** A part copied with raw deflate data, as `PackageWriter.addCopied` takes it. */
function deflatedEntry(name: string, data: Uint8Array): [DirectoryEntry, Uint8Array] {
  const compressed = deflateSync(data);
  const entry = { ...entryLike(name), method: 8, crc32: crc32(data), compressedSize: compressed.length, uncompressedSize: data.length };
  return [entry, compressed];
}

const sheetXml = '<worksheet><dimension ref="A1:B3"/><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row>'
  + '<row r="2"><c r="A2"><v>2</v></c></row><row r="3"><c r="B3" t="s"><v>1</v></c></row></sheetData></worksheet>';

/** Small valid packages: stored parts by the project's writer, and deflated ones by fflate. */
const basePackages: Uint8Array[] = (() => {
  const writer = new PackageWriter();
  writer.addStored(entryLike('[Content_Types].xml'), strToU8('<Types/>'));
  writer.addStored(entryLike('word/document.xml'), strToU8('<w:document><w:body><w:p>x</w:p></w:body></w:document>'));
  const [copied, data] = deflatedEntry('word/styles.xml', strToU8('<w:styles>' + 'a'.repeat(3_000) + '</w:styles>'));
  writer.addCopied(copied, [data]);
  writer.addStored(entryLike('word/media/image1.png'), new Uint8Array(40).fill(7));
  const workbook = zipSync({
    '[Content_Types].xml': strToU8('<Types/>'),
    'xl/workbook.xml': strToU8('<workbook><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>'),
    'xl/worksheets/sheet1.xml': strToU8(sheetXml),
    'xl/sharedStrings.xml': strToU8('<sst><si><t>one</t></si><si><t>two</t></si></sst>'),
    'xl/styles.xml': [new Uint8Array(4_000), { level: 9 }],
  });
  return [writer.finish(), workbook];
})();

interface Field {
  at: number;
  width: 2 | 4;
}

/** The length, size, offset, count and method fields of a package's records. */
function fieldsOf(zip: Uint8Array): Field[] {
  const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  const end = zip.length - 22;
  const fields: Field[] = [8, 10].map((o) => ({ at: end + o, width: 2 as const }));
  fields.push(...[12, 16].map((o) => ({ at: end + o, width: 4 as const })), { at: end + 20, width: 2 });
  const count = view.getUint16(end + 10, true);
  let at = view.getUint32(end + 16, true);
  for (let i = 0; i < count; i++) {
    fields.push(...[8, 10, 28, 30, 32].map((o) => ({ at: at + o, width: 2 as const })));
    fields.push(...[16, 20, 24, 42].map((o) => ({ at: at + o, width: 4 as const })));
    const local = view.getUint32(at + 42, true);
    fields.push(...[6, 8, 26, 28].map((o) => ({ at: local + o, width: 2 as const })));
    fields.push(...[14, 18, 22].map((o) => ({ at: local + o, width: 4 as const })));
    at += 46 + view.getUint16(at + 28, true) + view.getUint16(at + 30, true) + view.getUint16(at + 32, true);
  }
  return fields;
}

type Mutation =
  | { kind: 'field'; field: number; value: number }
  | { kind: 'byte'; at: number; value: number }
  | { kind: 'truncate'; at: number }
  | { kind: 'duplicate'; from: number; to: number; length: number };

const position = fc.double({ min: 0, max: 1, maxExcluded: true, noNaN: true });
const fieldValue = fc.oneof(
  fc.constantFrom(0, 1, 8, 46, 0x7fff, 0xffff, 0x10000, 0x7fffffff, 0xfffffffe, 0xffffffff),
  fc.integer({ min: 0, max: 0xffffffff }),
  fc.integer({ min: 0, max: 20_000 }),
);
const mutation: fc.Arbitrary<Mutation> = fc.oneof(
  { weight: 4, arbitrary: fc.record({ kind: fc.constant('field' as const), field: fc.nat(), value: fieldValue }) },
  { weight: 2, arbitrary: fc.record({ kind: fc.constant('byte' as const), at: position, value: fc.integer({ min: 0, max: 255 }) }) },
  { weight: 1, arbitrary: fc.record({ kind: fc.constant('truncate' as const), at: position }) },
  { weight: 1, arbitrary: fc.record({ kind: fc.constant('duplicate' as const), from: position, to: position, length: fc.integer({ min: 1, max: 200 }) }) },
);

function mutate(base: Uint8Array, mutations: readonly Mutation[]): Uint8Array {
  let bytes = base.slice();
  const fields = fieldsOf(base);
  for (const m of mutations) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const index = (p: number): number => Math.floor(p * bytes.length);
    if (m.kind === 'field') {
      const { at, width } = fields[m.field % fields.length]!;
      if (at + width > bytes.length) continue;
      if (width === 2) view.setUint16(at, m.value & 0xffff, true);
      else view.setUint32(at, m.value >>> 0, true);
    } else if (m.kind === 'byte') {
      if (bytes.length > 0) bytes[index(m.at)] = m.value;
    } else if (m.kind === 'truncate') {
      bytes = bytes.slice(0, index(m.at));
    } else {
      const from = index(m.from);
      const piece = bytes.slice(from, from + m.length);
      const to = index(m.to);
      const out = new Uint8Array(bytes.length + piece.length);
      out.set(bytes.subarray(0, to));
      out.set(piece, to);
      out.set(bytes.subarray(to), to + piece.length);
      bytes = out;
    }
  }
  return bytes;
}

const damagedPackage = fc
  .tuple(fc.integer({ min: 0, max: basePackages.length - 1 }), fc.array(mutation, { minLength: 1, maxLength: 4 }))
  .map(([base, mutations]) => mutate(basePackages[base]!, mutations));

/** Reads an entry to its end or its refusal; the content may never pass its declared size. */
async function readOrRefuse(reader: ByteReader, entry: DirectoryEntry): Promise<void> {
  let produced = 0;
  const chunks: Uint8Array[] = [];
  try {
    for await (const chunk of entryContent(reader, entry)) {
      produced += chunk.length;
      expect(produced).toBeLessThanOrEqual(entry.uncompressedSize);
      chunks.push(chunk);
    }
  } catch (err) {
    expect(err).toBeInstanceOf(PartError);
    return;
  }
  expect(produced).toBe(entry.uncompressedSize);
  const whole = new Uint8Array(produced);
  let at = 0;
  for (const c of chunks) {
    whole.set(c, at);
    at += c.length;
  }
  expect(crc32(whole)).toBe(entry.crc32);
}

async function resolvesOrPartError<T>(work: Promise<T>): Promise<T | undefined> {
  try {
    return await work;
  } catch (err) {
    expect(err).toBeInstanceOf(PartError);
    return undefined;
  }
}

async function checkPackage(bytes: Uint8Array): Promise<void> {
  const reader = memoryReader(bytes);
  const entries = await readDirectory(reader);
  const names = await officeEntryNames(reader);
  if (entries !== null) {
    for (const e of entries) expect(e.localHeaderOffset + 30 + e.compressedSize).toBeLessThanOrEqual(bytes.length);
    expect(names).toEqual(entries.map((e) => e.name));
    for (const e of entries) await readOrRefuse(reader, e);
  }
  expect(typeof (await contentCheck('docx', reader))).toBe('boolean');
  const copy = await resolvesOrPartError(textOnlyCopy(reader));
  if (copy) {
    // A copy is only made of parts proven whole, so it reads back without fault.
    const copied = (await readDirectory(memoryReader(copy.bytes)))!;
    for (const e of copied) expect((await readEntry(memoryReader(copy.bytes), e, e.uncompressedSize)).length).toBe(e.uncompressedSize);
  }
  const reduced = await resolvesOrPartError(reduceWorkbook(reader, 2));
  if (reduced) expect(await readDirectory(memoryReader(reduced.bytes))).not.toBeNull();
}

describe('reading damaged packages', () => {
  it('reads or refuses every mutation of a valid package, never beyond declared sizes', async () => {
    await fc.assert(fc.asyncProperty(damagedPackage, checkPackage), budget);
  });

  it('reads or refuses any bytes, and any bytes after a local header signature', async () => {
    const bytes = fc.oneof(
      fc.uint8Array({ maxLength: 400 }),
      fc.uint8Array({ maxLength: 400 }).map((tail) => Uint8Array.of(0x50, 0x4b, 0x03, 0x04, ...tail)),
    );
    await fc.assert(fc.asyncProperty(bytes, checkPackage), budget);
  });
});

describe('hostile packages', () => {
  const megabyte = 1_048_576;

  /** A package of one deflated entry whose directory claims `declared` bytes. */
  function bomb(actual: number, declared: number): Uint8Array {
    const writer = new PackageWriter();
    const [entry, compressed] = deflatedEntry('xl/styles.xml', new Uint8Array(actual));
    writer.addCopied({ ...entry, uncompressedSize: declared }, [compressed]);
    return writer.finish();
  }

  it.each([
    ['4 MiB of zeros claiming 100 bytes', 4 * megabyte, 100],
    ['4 MiB of zeros claiming 1 MiB', 4 * megabyte, megabyte],
    ['1 MiB of zeros claiming one byte less', megabyte, megabyte - 1],
  ])('stops %s at the declared size', async (_name, actual, declared) => {
    const bytes = bomb(actual, declared);
    const entry = (await readDirectory(memoryReader(bytes)))![0]!;
    let produced = 0;
    await expect((async () => {
      for await (const chunk of entryContent(memoryReader(bytes), entry)) produced += chunk.length;
    })()).rejects.toBeInstanceOf(PartError);
    expect(produced).toBeLessThanOrEqual(declared);
  });

  it('refuses a declared size over the caller\'s limit before reading any data', async () => {
    const bytes = bomb(1_000, 0xffffffff);
    const entry = (await readDirectory(memoryReader(bytes)))![0]!;
    const reads: number[] = [];
    const inner = memoryReader(bytes);
    const spy: ByteReader = { size: inner.size, read: (offset, length) => (reads.push(length), inner.read(offset, length)) };
    await expect(readEntry(spy, entry, 16 * megabyte)).rejects.toBeInstanceOf(PartError);
    expect(reads).toEqual([]);
  });

  it('reads entries whose directory records overlap the same data', async () => {
    const writer = new PackageWriter();
    writer.addStored(entryLike('a.xml'), strToU8('<a/>'));
    const single = writer.finish();
    // Two directory records pointing at the one local header.
    const dirAt = new DataView(single.buffer).getUint32(single.length - 6, true);
    const record = single.slice(dirAt, single.length - 22);
    const end = single.slice(single.length - 22);
    const endView = new DataView(end.buffer);
    endView.setUint16(8, 2, true);
    endView.setUint16(10, 2, true);
    endView.setUint32(12, record.length * 2, true);
    const doubled = Uint8Array.from([...single.subarray(0, dirAt), ...record, ...record, ...end]);
    const entries = (await readDirectory(memoryReader(doubled)))!;
    expect(entries.map((e) => e.name)).toEqual(['a.xml', 'a.xml']);
    for (const e of entries) await readOrRefuse(memoryReader(doubled), e);
  });
});

describe('writing and reading back', () => {
  const part = fc.record({
    name: fc.string({ unit: 'binary', minLength: 1, maxLength: 30 }),
    data: fc.uint8Array({ maxLength: 2_000 }),
    deflated: fc.boolean(),
  });

  it('gives back every part the writer wrote, stored or deflated, with names in any script', async () => {
    const parts = fc.uniqueArray(part, { minLength: 1, maxLength: 8, selector: (p) => p.name });
    await fc.assert(fc.asyncProperty(parts, async (written) => {
      const writer = new PackageWriter();
      for (const p of written) {
        if (p.deflated) {
          const [entry, compressed] = deflatedEntry(p.name, p.data);
          writer.addCopied(entry, [compressed]);
        } else {
          writer.addStored(entryLike(p.name), p.data);
        }
      }
      const reader = memoryReader(writer.finish());
      const entries = (await readDirectory(reader))!;
      expect(entries.map((e) => [e.name, e.method])).toEqual(written.map((p) => [p.name, p.deflated ? 8 : 0]));
      for (const [i, e] of entries.entries()) expect(await readEntry(reader, e, e.uncompressedSize)).toEqual(written[i]!.data);
      expect(await officeEntryNames(reader)).toEqual(written.map((p) => p.name));
    }), budget);
  });
});
