import ExcelJS from 'exceljs';
import { unzipSync, zipSync } from 'fflate';
import { describe, expect, it, vi } from 'vitest';

import { columnsWarning, rowsWarning } from '../documents/office/workbook_view';
import {
  CANNOT_PREVIEW_MESSAGE,
  cutAfterLastLineBreak,
  LARGE_CSV_BYTES,
  LARGE_NO_PICTURES_WARNING,
  LARGE_PART_WARNING,
  LARGE_TEXT_BYTES,
  prepareUploadPreview,
  readPreviewRequest,
  TOO_LARGE_NOTICE,
  UNREADABLE_NOTICE,
  uploadTypeOf,
  type UploadPreviewRequest,
} from './prepare_upload';
import { fakeStorage, memoryCache, patternBytes, sha256Of, STORAGE_PATH } from './test_support';
import { FINGERPRINT_MESSAGE, IN_MEMORY_LIMIT_BYTES, PreviewAborted } from './fetch_upload';

const MIME = {
  txt: 'text/plain',
  csv: 'text/csv',
  png: 'image/png',
  jpg: 'image/jpeg',
  pdf: 'application/pdf',
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
};

function uploadOf(fileName: string, mimeType: string, bytes: Uint8Array, fields: Partial<UploadPreviewRequest> = {}): UploadPreviewRequest {
  return { kind: 'upload', key: 'u-1', fileName, mimeType, sizeBytes: bytes.length, sha256: sha256Of(bytes), storagePath: STORAGE_PATH, ...fields };
}

async function prepareStored(request: UploadPreviewRequest, bytes: Uint8Array, signal?: AbortSignal) {
  const storage = fakeStorage(bytes);
  const cache = memoryCache();
  const prepared = await prepareUploadPreview(request, { connection: storage.connection, cache }, undefined, signal);
  return { prepared, storage, cache };
}

const encode = (text: string) => new TextEncoder().encode(text);

describe('reading the request from the application state', () => {
  const upload = { kind: 'upload', key: 'k', fileName: 'a.pdf', mimeType: MIME.pdf, sizeBytes: 10, sha256: 'a'.repeat(64), storagePath: 'u/a.pdf' };

  it.each([
    ['a complete upload row', upload, true],
    ['an upload without its fingerprint', { ...upload, sha256: 'xyz' }, false],
    ['an upload with a fractional size', { ...upload, sizeBytes: 1.5 }, false],
    ['an upload with a negative size', { ...upload, sizeBytes: -1 }, false],
    ['an upload without a storage path', { ...upload, storagePath: undefined }, false],
    ['a request without a key', { ...upload, key: '' }, false],
    ['an answer', { kind: 'answer', key: 'k', answerText: 'Hi', promptId: 'p', domainName: 'Quality' }, true],
    ['an answer without its text', { kind: 'answer', key: 'k' }, false],
    ['another kind', { kind: 'folder', key: 'k' }, false],
  ])('%s is usable: %s', (_, raw, usable) => {
    expect(readPreviewRequest(raw as Record<string, unknown>) !== null).toBe(usable);
  });

  it('gives an answer without a prompt id or description null for both', () => {
    expect(readPreviewRequest({ kind: 'answer', key: 'k', answerText: 'Hi', promptId: '' })).toEqual({
      kind: 'answer',
      key: 'k',
      promptId: null,
      description: null,
      answerText: 'Hi',
      domainName: '',
    });
  });
});

describe('the type of an upload', () => {
  it.each([
    ['report.PDF', MIME.pdf, 'pdf'],
    ['photo.jpeg', MIME.jpg, 'jpg'],
    ['photo.jpg', MIME.jpg, 'jpg'],
    ['notes.txt', MIME.csv, null],
    ['report.pdf', 'application/octet-stream', null],
    ['report', MIME.pdf, null],
    ['macro.docm', MIME.docx, null],
  ])('%s as %s is %s', (name, mime, type) => {
    expect(uploadTypeOf(name, mime)).toBe(type);
  });

  it('refuses a row whose MIME type does not match its extension before fetching anything', async () => {
    const bytes = encode('a,b\n');
    const storage = fakeStorage(bytes);
    await expect(
      prepareUploadPreview(uploadOf('data.csv', MIME.txt, bytes), { connection: storage.connection, cache: memoryCache() }),
    ).rejects.toMatchObject({ message: CANNOT_PREVIEW_MESSAGE });
    expect(storage.network.calls).toHaveLength(0);
  });
});

describe('uploads in memory', () => {
  it('shows a text file with its download, kind and no prompt id', async () => {
    const bytes = encode('\uFEFFHello\nworld');
    const { prepared } = await prepareStored(uploadOf('notes.txt', MIME.txt, bytes), bytes);
    expect(prepared).toMatchObject({ title: 'notes.txt', kindLabel: 'Uploaded text file', content: { kind: 'text', text: 'Hello\nworld' }, promptId: null, warnings: [] });
    expect(prepared.downloads).toEqual([
      { key: 'upload', label: 'Download', fileName: 'notes.txt', source: { bytes }, filterName: 'Text file', exportType: 'txt' },
    ]);
  });

  it('shows a CSV as one sheet of at most 1,000 rows, 14 wide, with the row and column warnings', async () => {
    const wide = Array.from({ length: 205 }, (_, i) => `c${i}`).join(',');
    const lines = [wide, ...Array.from({ length: 1_000 }, (_, i) => `${i},"x, y"`)];
    const bytes = encode(lines.join('\r\n'));
    const { prepared } = await prepareStored(uploadOf('data.csv', MIME.csv, bytes), bytes);
    expect(prepared.warnings).toEqual([rowsWarning, columnsWarning]);
    const content = prepared.content;
    if (content.kind !== 'sheets') throw new Error(content.kind);
    const [sheet] = content.sheets;
    expect(sheet!.name).toBe('data.csv');
    expect(sheet!.rows).toHaveLength(1_000);
    expect(sheet!.totalRows).toBe(1_001);
    expect(sheet!.columns).toHaveLength(200);
    expect(sheet!.columns.every((c) => c.width === 14)).toBe(true);
    expect(sheet!.rows[1]).toEqual([{ value: '0' }, { value: 'x, y' }]);
  });

  it('shows a picture labelled Image with its MIME type', async () => {
    const bytes = patternBytes(0, 64);
    const { prepared } = await prepareStored(uploadOf('scan.jpeg', MIME.jpg, bytes), bytes);
    expect(prepared.content).toEqual({ kind: 'image', alt: 'scan.jpeg', images: [{ label: 'Image', mimeType: MIME.jpg, bytes }] });
    expect(prepared).toMatchObject({ kindLabel: 'Uploaded image', downloads: [{ filterName: 'JPEG image', exportType: 'jpg' }] });
  });

  it('shows a workbook with its values as text and its formulas', async () => {
    const workbook = new ExcelJS.Workbook();
    const sheet = workbook.addWorksheet('Batches', { views: [{ state: 'frozen', ySplit: 1 }] });
    sheet.addRow(['Batch', 'Units', 'Released']);
    sheet.addRow(['B-1', 12, true]);
    sheet.getCell('B3').value = { formula: 'SUM(B2:B2)', result: 12 };
    sheet.getColumn(1).width = 30;
    const bytes = new Uint8Array(await workbook.xlsx.writeBuffer());
    const { prepared } = await prepareStored(uploadOf('batches.xlsx', MIME.xlsx, bytes), bytes);
    const content = prepared.content;
    if (content.kind !== 'sheets') throw new Error(content.kind);
    expect(content.sheets[0]).toMatchObject({
      name: 'Batches',
      frozenRows: 1,
      totalRows: 3,
      rows: [
        [{ value: 'Batch' }, { value: 'Units' }, { value: 'Released' }],
        [{ value: 'B-1' }, { value: '12' }, { value: 'TRUE' }],
        [{ value: '' }, { value: '', formula: '=SUM(B2:B2)' }],
      ],
    });
    expect(content.sheets[0]!.columns[0]!.width).toBe(30);
  });

  it('shows a workbook that cannot be read as a notice, still offering its download', async () => {
    const bytes = encode('not a workbook');
    const { prepared } = await prepareStored(uploadOf('broken.xlsx', MIME.xlsx, bytes), bytes);
    expect(prepared.content).toEqual({ kind: 'notice', message: UNREADABLE_NOTICE });
    expect(prepared.downloads).toHaveLength(1);
  });

  it('fails with the fingerprint message when the stored bytes differ from the row', async () => {
    const bytes = encode('%PDF-1.7 ...');
    await expect(prepareStored(uploadOf('a.pdf', MIME.pdf, bytes, { sha256: 'e'.repeat(64) }), bytes)).rejects.toMatchObject({
      message: FINGERPRINT_MESSAGE,
    });
  });
});

describe('large uploads through the preview cache', () => {
  it('keeps a file of exactly 50 MiB in memory and sends one byte more through the cache', async () => {
    const at = (size: number) => {
      const bytes = patternBytes(0, size);
      return prepareStored(uploadOf('scan.pdf', MIME.pdf, bytes), bytes);
    };
    const inMemory = await at(IN_MEMORY_LIMIT_BYTES);
    expect(inMemory.prepared.content.kind).toBe('pdf');
    expect(inMemory.cache.entries.size).toBe(0);
    const cached = await at(IN_MEMORY_LIMIT_BYTES + 1);
    expect(cached.prepared.content.kind).toBe('pdf-large');
    expect(cached.prepared.downloads[0]!.source).toEqual({ cached: { handle: 'h-1', sha256: expect.any(String) } });
    cached.prepared.dispose();
    cached.prepared.dispose();
    expect(cached.cache.released).toEqual(['h-1']);
  });

  it('shows the whole lines of the first 4 MiB of a 60 MiB CSV, with the large-file warning first', async () => {
    const line = 'abcdefghij,klmnopqrst,uvwxyz1\n';
    const bytes = new Uint8Array(Buffer.alloc(60 * 1_048_576, line));
    const { prepared, cache } = await prepareStored(uploadOf('big.csv', MIME.csv, bytes), bytes);
    expect(prepared.warnings).toEqual([LARGE_PART_WARNING, rowsWarning]);
    const content = prepared.content;
    if (content.kind !== 'sheets') throw new Error(content.kind);
    expect(content.sheets[0]!.totalRows).toBe(Math.floor(LARGE_CSV_BYTES / line.length));
    expect(content.sheets[0]!.rows[999]).toEqual([{ value: 'abcdefghij' }, { value: 'klmnopqrst' }, { value: 'uvwxyz1' }]);
    expect(cache.entries.size).toBe(1);
    prepared.dispose();
    expect(cache.entries.size).toBe(0);
  });

  it('shows the first 1 MiB of a large text, never cutting a character in half', async () => {
    // "é" is two bytes: a 1 MiB cut at an odd offset lands inside one.
    const text = 'a' + 'é'.repeat(27 * 1_048_576);
    const bytes = encode(text);
    const { prepared } = await prepareStored(uploadOf('long.txt', MIME.txt, bytes), bytes);
    const content = prepared.content;
    if (content.kind !== 'text') throw new Error(content.kind);
    expect(content.text).toBe('a' + 'é'.repeat((LARGE_TEXT_BYTES - 2) / 2));
    expect(prepared.warnings).toEqual([LARGE_PART_WARNING]);
  });

  it('shows a large Word document from its text parts, saying its pictures are left out', async () => {
    const documentXml = '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>Batch record</w:t></w:r></w:p></w:body></w:document>';
    const bytes = zipSync({
      '[Content_Types].xml': new TextEncoder().encode('<Types/>'),
      'word/document.xml': new TextEncoder().encode(documentXml),
      'word/media/scan.png': [patternBytes(0, IN_MEMORY_LIMIT_BYTES + 1_000), { level: 0 }],
    });
    const { prepared } = await prepareStored(uploadOf('record.docx', MIME.docx, bytes), bytes);
    expect(prepared.warnings).toEqual([LARGE_NO_PICTURES_WARNING]);
    const content = prepared.content;
    if (content.kind !== 'docx') throw new Error(content.kind);
    expect(Object.keys(unzipSync(content.bytes)).sort()).toEqual(['[Content_Types].xml', 'word/document.xml']);
    expect('cached' in prepared.downloads[0]!.source).toBe(true);
  });

  it.each([
    ['a picture', 'big.png', MIME.png, TOO_LARGE_NOTICE],
    ['a Word document that is not a package', 'big.docx', MIME.docx, TOO_LARGE_NOTICE],
  ])('shows %s as a notice and keeps its cached download', async (_, name, mime, message) => {
    const bytes = patternBytes(0, IN_MEMORY_LIMIT_BYTES + 1);
    const { prepared } = await prepareStored(uploadOf(name, mime, bytes), bytes);
    expect(prepared.content).toEqual({ kind: 'notice', message });
    expect('cached' in prepared.downloads[0]!.source).toBe(true);
  });

  it('releases the cached copy when the preview is closed while the view is made', async () => {
    const bytes = patternBytes(0, IN_MEMORY_LIMIT_BYTES + 1);
    const storage = fakeStorage(bytes);
    const cache = memoryCache();
    const controller = new AbortController();
    const reading = vi.spyOn(cache, 'read').mockImplementation(async () => {
      controller.abort();
      return new Uint8Array(LARGE_TEXT_BYTES);
    });
    const prepared = prepareUploadPreview(uploadOf('big.txt', MIME.txt, bytes), { connection: storage.connection, cache }, undefined, controller.signal);
    await expect(prepared).rejects.toBeInstanceOf(PreviewAborted);
    expect(reading).toHaveBeenCalled();
    expect(cache.entries.size).toBe(0);
  });
});

describe('cutting a text after its last line break', () => {
  it.each([
    ['a\nb\nc', 'a\nb\n'],
    ['a\r\nb', 'a\r\n'],
    ['a\rb', 'a\r'],
    ['no break', 'no break'],
    ['', ''],
  ])('%j becomes %j', (text, cut) => {
    expect(cutAfterLastLineBreak(text)).toBe(cut);
  });
});
