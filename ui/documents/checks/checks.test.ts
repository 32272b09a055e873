import { describe, expect, it } from 'vitest';
import { strToU8, zipSync, type Zippable } from 'fflate';
import { memoryReader, type ByteReader } from '../byte_reader';
import { extensionOf, isBlockedName, mimeTypeOfName, typeOfName, blockedExtensions } from './document_types';
import { normaliseFileName } from './file_name';
import { byteLimit, checkPolicy, policyLimitText, type UploadPolicy } from './policy';
import { contentCheck } from './content_check';

describe('names', () => {
  it.each([
    ['Report.PDF ', 'pdf', 'pdf'],
    ['C:\\Users\\a\\scan.JPEG', 'jpeg', 'jpg'],
    ['folder/archive.tar.gz', 'gz', null],
    ['.pdf', null, null],
    ['notes.', null, null],
    ['data.csv. . ', 'csv', 'csv'],
  ])('%j has extension %j and type %j', (name, ext, type) => {
    expect(extensionOf(name)).toBe(ext);
    expect(typeOfName(name)).toBe(type);
  });

  it('knows 72 blocked extensions and the MIME type of a name', () => {
    expect(new Set(blockedExtensions).size).toBe(72);
    expect(isBlockedName('invoice.pdf.exe')).toBe(true);
    expect(isBlockedName('budget.XLSM')).toBe(true);
    expect(mimeTypeOfName('a.jpg')).toBe('image/jpeg');
  });

  it.each([
    ['dir/a\u200Bb\u0007c<d>:e"f|g?h*.txt', 'abc_d__e_f_g_h_.txt'],
    ['  report .pdf . . ', 'report .pdf'],
    ['....', ''],
    [' . \t. ', ''],
    ['\uFEFFplan\u202E.docx', 'plan.docx'],
  ])('normalises %j to %j', (picked, expected) => {
    expect(normaliseFileName(picked)).toBe(expected);
  });

  it('cuts a long name to 255 code points keeping the extension', () => {
    const cut = normaliseFileName('x'.repeat(250) + '. ' + 'y'.repeat(43) + '.docx');
    expect(Array.from(cut)).toHaveLength(255);
    expect(cut.endsWith('.docx')).toBe(true);
    const emoji = normaliseFileName('\u{1F600}'.repeat(300) + '.docx');
    expect(Array.from(emoji)).toHaveLength(255);
    expect(emoji.endsWith('\u{1F600}.docx')).toBe(true);
    // Trailing dots and spaces of the kept part go before the extension is put back.
    const dotted = normaliseFileName('a'.repeat(248) + ' .. ' + 'b'.repeat(60) + '.docx');
    expect(dotted).toBe('a'.repeat(248) + '.docx');
  });
});

describe('policy', () => {
  const all: UploadPolicy = { allowedTypes: ['pdf', 'docx', 'txt'], uploadMaxMb: 10 };

  it.each([
    [2048, 1024 * 1_048_576, '1 GB'],
    [1024, 1024 * 1_048_576, '1 GB'],
    [0, 1_048_576, '1 MB'],
    [-5, 1_048_576, '1 MB'],
    [2.9, 2 * 1_048_576, '2 MB'],
    [Number.NaN, 50 * 1_048_576, '50 MB'],
    [Number.POSITIVE_INFINITY, 50 * 1_048_576, '50 MB'],
  ])('uploadMaxMb %s gives %s bytes written as %s', (mb, bytes, text) => {
    expect(byteLimit({ uploadMaxMb: mb })).toBe(bytes);
    expect(policyLimitText({ uploadMaxMb: mb })).toBe(text);
  });

  it.each([
    ['tool.pdf.exe', 10, all, 'Macro files (such as .xlsm, .docm, .pptm) and programs cannot be uploaded.'],
    ['book.xlsm', 10, { allowedTypes: [], uploadMaxMb: 10 }, 'Macro files (such as .xlsm, .docm, .pptm) and programs cannot be uploaded.'],
    ['run.exe\u200B', 10, all, 'Macro files (such as .xlsm, .docm, .pptm) and programs cannot be uploaded.'],
    ['...', 10, all, 'This file type is not allowed. You can upload: PDF, Word (.docx), Text (.txt).'],
    ['a.zip', 10, all, 'This file type is not allowed. You can upload: PDF, Word (.docx), Text (.txt).'],
    ['a.pdf', 10, { allowedTypes: [], uploadMaxMb: 10 }, 'Your Administrator has not allowed any file types for upload.'],
    ['a.pdf', 0, all, 'This file is empty.'],
    ['a.png', 0, all, 'This file is empty.'],
    ['a.png', 5, all, 'This file type is not allowed. You can upload: PDF, Word (.docx), Text (.txt).'],
    ['a.pdf', 10 * 1_048_576 + 1, all, 'This file is larger than the upload limit of 10 MB.'],
    ['a.pdf', 1.5, all, 'This file is larger than the upload limit of 10 MB.'],
    ['a.pdf', 10 * 1_048_576, all, null],
  ])('%j of %s bytes: %j', (name, size, policy, message) => {
    expect(checkPolicy(name, size, policy as UploadPolicy)).toBe(message);
  });
});

function reader(bytes: Uint8Array | string): ByteReader {
  return memoryReader(typeof bytes === 'string' ? strToU8(bytes) : bytes);
}

function officeZip(files: Record<string, string>, extra: Zippable = {}): Uint8Array {
  const zippable: Zippable = { '[Content_Types].xml': strToU8('<Types/>'), ...extra };
  for (const [name, text] of Object.entries(files)) zippable[name] = strToU8(text);
  return zipSync(zippable);
}

describe('content check', () => {
  const text = new Uint8Array(1000).fill(65);
  text[500] = 0;
  const utf16 = new Uint8Array([255, 254, 65, 0, 66, 0]);

  it.each([
    ['pdf', 'marker after spaces', reader('  %PDF-1.7\n'), true],
    ['pdf', 'marker after 1 KiB', reader(' '.repeat(1020) + '%PDF-1.7'), false],
    ['png', 'PNG signature', reader(new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, 0])), true],
    ['png', 'short signature', reader(new Uint8Array([137, 80, 78, 71])), false],
    ['jpg', 'JPEG start', reader(new Uint8Array([255, 216, 255, 224])), true],
    ['jpg', 'GIF', reader('GIF89a'), false],
    ['txt', 'zero byte', reader(text), false],
    ['csv', 'UTF-16 LE, even size', reader(utf16), true],
    ['txt', 'UTF-16 LE, odd size', reader(utf16.subarray(0, 5)), false],
    ['txt', 'UTF-16 BE, even size', reader(new Uint8Array([254, 255, 0, 65])), true],
    ['txt', 'empty file', reader(new Uint8Array(0)), false],
  ] as const)('%s check of %s gives %s', async (type, _, r, ok) => {
    expect(await contentCheck(type, r)).toBe(ok);
  });

  it('only looks for a zero byte in the first 64 KiB of a text file', async () => {
    const late = new Uint8Array(70_000).fill(65);
    late[66_000] = 0;
    expect(await contentCheck('txt', reader(late))).toBe(true);
  });

  it('accepts an Office file with its main part and no macros', async () => {
    expect(await contentCheck('docx', reader(officeZip({ 'word/document.xml': '<w/>' })))).toBe(true);
    expect(await contentCheck('xlsx', reader(officeZip({ 'xl/workbook.xml': '<w/>' })))).toBe(true);
    expect(await contentCheck('pptx', reader(officeZip({ 'ppt/presentation.xml': '<p/>' })))).toBe(true);
  });

  it.each([
    ['a workbook claimed as a Word file', 'docx', { 'xl/workbook.xml': '' }],
    ['a main part in a subfolder only', 'docx', { 'word/sub/document.xml': '' }],
    ['a macro workbook renamed .xlsx', 'xlsx', { 'xl/workbook.xml': '', 'xl/vbaProject.bin': 'VBA' }],
    ['a macro signature in any case', 'docx', { 'word/document.xml': '', 'word/VBAPROJECTSIGNATURE.BIN': '' }],
    ['ActiveX controls', 'docx', { 'word/document.xml': '', 'word/activeX/activeX1.xml': '' }],
    ['Excel 4 macro sheets', 'xlsx', { 'xl/workbook.xml': '', 'xl/macrosheets/sheet1.xml': '' }],
  ] as const)('refuses %s', async (_, type, files) => {
    expect(await contentCheck(type, reader(officeZip(files)))).toBe(false);
  });

  it('refuses an Office file without [Content_Types].xml or not a ZIP at all', async () => {
    const noTypes = zipSync({ 'word/document.xml': strToU8('<w/>') });
    expect(await contentCheck('docx', reader(noTypes))).toBe(false);
    expect(await contentCheck('docx', reader('PK\u0003\u0004 but nothing else here'))).toBe(false);
    expect(await contentCheck('docx', reader('%PDF-1.4'))).toBe(false);
  });

  it('refuses a ZIP with 20 001 entries but accepts 20 000', async () => {
    const files = (n: number): Record<string, string> => {
      const out: Record<string, string> = { 'word/document.xml': '' };
      for (let i = 0; i < n - 2; i++) out[`word/p${i}.xml`] = '';
      return out;
    };
    expect(await contentCheck('docx', reader(officeZip(files(20_001))))).toBe(false);
    expect(await contentCheck('docx', reader(officeZip(files(20_000))))).toBe(true);
  });

  it('refuses a directory that begins more than 8 MiB before its end record', async () => {
    // 130 entries carrying 64 KiB comments make a directory of about 8.5 MB.
    const comment = 'c'.repeat(65_000);
    const extra: Zippable = {};
    for (let i = 0; i < 130; i++) extra[`word/p${i}.xml`] = [new Uint8Array(0), { comment }];
    expect(await contentCheck('docx', reader(officeZip({ 'word/document.xml': '' }, extra)))).toBe(false);
    const smaller: Zippable = {};
    for (let i = 0; i < 120; i++) smaller[`word/p${i}.xml`] = [new Uint8Array(0), { comment }];
    expect(await contentCheck('docx', reader(officeZip({ 'word/document.xml': '' }, smaller)))).toBe(true);
  });

  it('refuses a directory whose entry names run past its end', async () => {
    const zip = officeZip({ 'word/document.xml': '' });
    const dirAt = new DataView(zip.buffer).getUint32(zip.length - 6, true);
    new DataView(zip.buffer).setUint16(dirAt + 28, 60_000, true); // name length of the first entry
    expect(await contentCheck('docx', reader(zip))).toBe(false);
  });
});
