// Preparing the preview of an uploaded document: fetched back from the
// company server, proven to be the registered file, and turned into one view
// with its download and the warnings about what the view leaves out. The
// requests the dock reads from the application state are checked here too.
import { readRange, type ByteReader } from '../documents/byte_reader';
import { documentTypes, extensionOf, type DocumentType } from '../documents/checks/document_types';
import { isValidSha256 } from '../documents/checks/upload_schemas';
import type { PreviewSheet } from '../documents/export/workbook';
import type { Cell } from '../documents/office/cell_value';
import { parseCsv } from '../documents/office/csv';
import type { PresentationContent } from '../documents/office/presentation';
import { cutToWholeCharacters, decodeText } from '../documents/office/text_decode';
import { textOnlyCopy } from '../documents/office/text_only_copy';
import { columnsWarning, rowsWarning } from '../documents/office/view_limits';
import type { Sheet, WorkbookView } from '../documents/office/workbook_view';
import type { ServerConnection } from '../server/connection';
import {
  cacheReader,
  fetchIntoCache,
  fetchIntoMemory,
  FetchError,
  IN_MEMORY_LIMIT_BYTES,
  PreviewAborted,
  throwIfAborted,
  type PreviewCache,
  type Progress,
} from './fetch_upload';
import type { PreparedPreview, PreviewDownload, PreviewView } from './views';

export const CSV_ROW_LIMIT = 1_000;
export const CSV_COLUMN_WIDTH = 14;
export const LARGE_TEXT_BYTES = 1_048_576;
export const LARGE_CSV_BYTES = 4_194_304;

export const CANNOT_PREVIEW_MESSAGE = 'This type of file cannot be previewed.';
export const PREVIEW_FAILED_MESSAGE = 'The preview could not be made. Please close it and try again.';
export const TOO_LARGE_NOTICE = 'This file is too large to be shown here. Download saves the whole file.';
export const UNREADABLE_NOTICE = 'This file could not be read for the preview. Download saves the whole file.';
export const LARGE_PART_WARNING = 'This file is large: only its first part is shown here. Download saves the whole file.';
export const LARGE_NO_PICTURES_WARNING = 'This file is large: it is shown here without its pictures. Download saves the whole file.';

export const UPLOAD_KIND_LABELS: Record<DocumentType, string> = {
  pdf: 'Uploaded PDF',
  docx: 'Uploaded Word document',
  xlsx: 'Uploaded Excel workbook',
  pptx: 'Uploaded PowerPoint presentation',
  txt: 'Uploaded text file',
  csv: 'Uploaded CSV file',
  png: 'Uploaded image',
  jpg: 'Uploaded image',
};

export const UPLOAD_FILTER_NAMES: Record<DocumentType, string> = {
  pdf: 'PDF document',
  docx: 'Word document',
  xlsx: 'Excel workbook',
  pptx: 'PowerPoint presentation',
  txt: 'Text file',
  csv: 'CSV file',
  png: 'PNG image',
  jpg: 'JPEG image',
};

/** A preparation that failed; its message is shown in the dock. */
/** Shown when the code that reads a kind of file could not be loaded. */
export const READER_LOAD_FAILED_MESSAGE = 'The viewer for this kind of file could not be loaded. Close the preview and try again.';

export class PreviewError extends Error {
  override name = 'PreviewError';
}

export interface UploadPreviewRequest {
  kind: 'upload';
  key: string;
  fileName: string;
  mimeType: string;
  sizeBytes: number;
  sha256: string;
  storagePath: string;
}

export interface AnswerPreviewRequest {
  kind: 'answer';
  key: string;
  promptId: string | null;
  /** The answer's file description (text or parsed); null makes the answer itself a Word document. */
  description: unknown;
  answerText: string;
  domainName: string;
}

export type TypedPreviewRequest = UploadPreviewRequest | AnswerPreviewRequest;

const isText = (value: unknown): value is string => typeof value === 'string';

/** The request in the application state, checked field by field; null when it is not a usable request. */
export function readPreviewRequest(raw: Record<string, unknown> | null | undefined): TypedPreviewRequest | null {
  if (!raw || !isText(raw.key) || raw.key === '') return null;
  if (raw.kind === 'upload') {
    const { fileName, mimeType, sizeBytes, sha256, storagePath } = raw;
    if (!isText(fileName) || !isText(mimeType) || !isText(storagePath) || !isValidSha256(sha256)) return null;
    if (typeof sizeBytes !== 'number' || !Number.isSafeInteger(sizeBytes) || sizeBytes < 0) return null;
    return { kind: 'upload', key: raw.key, fileName, mimeType, sizeBytes, sha256, storagePath };
  }
  if (raw.kind === 'answer') {
    const { promptId, answerText, domainName } = raw;
    if (!isText(answerText)) return null;
    return {
      kind: 'answer',
      key: raw.key,
      promptId: isText(promptId) && promptId !== '' ? promptId : null,
      description: raw.description ?? null,
      answerText,
      domainName: isText(domainName) ? domainName : '',
    };
  }
  return null;
}

/** The document type whose extensions hold the name's extension and whose MIME type is the row's. */
export function uploadTypeOf(fileName: string, mimeType: string): DocumentType | null {
  const extension = extensionOf(fileName);
  if (extension === null) return null;
  return documentTypes.find((t) => t.extensions.includes(extension) && t.mimeType === mimeType)?.type ?? null;
}

function cellText(cell: Cell): { value: string; formula?: string } {
  if (cell.formula !== undefined) return { value: '', formula: cell.formula };
  const value = cell.value;
  if (value === null) return { value: '' };
  if (typeof value === 'boolean') return { value: value ? 'TRUE' : 'FALSE' };
  return { value: String(value) };
}

export function previewSheet(sheet: Sheet): PreviewSheet {
  return {
    name: sheet.name,
    columns: sheet.columns.map((c) => ({ header: c.header, width: c.width })),
    rows: sheet.rows.map((row) => row.map(cellText)),
    frozenRows: sheet.frozenRows,
    totalRows: sheet.totalRows,
  };
}

interface Viewed {
  content: PreviewView;
  warnings: string[];
}

const notice = (message: string, warnings: string[] = []): Viewed => ({ content: { kind: 'notice', message }, warnings });

function workbookViewed(view: WorkbookView | null): Viewed {
  if (view === null) return notice(TOO_LARGE_NOTICE);
  return { content: { kind: 'sheets', sheets: view.sheets.map(previewSheet) }, warnings: view.warnings };
}

function slidesViewed(read: PresentationContent): Viewed {
  return {
    content: {
      kind: 'slides',
      slides: read.slides.map((s) => ({ number: s.number, kind: 'content', title: s.title, bullets: s.bullets, notes: s.notes })),
      footer: '',
    },
    warnings: read.warnings,
  };
}

/** A CSV text as one sheet named after the file, with at most 1,000 rows of columns 14 wide. */
export function csvViewed(text: string, fileName: string): Viewed {
  const parsed = parseCsv(text, CSV_ROW_LIMIT);
  const columnCount = parsed.rows.reduce((most, row) => Math.max(most, row.length), 0);
  const warnings: string[] = [];
  if (parsed.totalRows > CSV_ROW_LIMIT) warnings.push(rowsWarning);
  if (parsed.columnsTrimmed) warnings.push(columnsWarning);
  return {
    content: {
      kind: 'sheets',
      sheets: [
        {
          name: fileName,
          columns: Array.from({ length: columnCount }, () => ({ width: CSV_COLUMN_WIDTH })),
          rows: parsed.rows.map((row) => row.map((value) => ({ value }))),
          frozenRows: 0,
          totalRows: parsed.totalRows,
        },
      ],
    },
    warnings,
  };
}

/** The text up to and including its last line break; the whole text when it has none. */
export function cutAfterLastLineBreak(text: string): string {
  const end = Math.max(text.lastIndexOf('\n'), text.lastIndexOf('\r'));
  return end < 0 ? text : text.slice(0, end + 1);
}

/**
 * Loads the code of a reader with its library the first time a file of its
 * kind is viewed. A failure to load is the preview's own error, shown as such,
 * and never taken for a file that cannot be read.
 */
async function loadReader<T>(load: () => Promise<T>): Promise<T> {
  try {
    return await load();
  } catch (error) {
    const reason = error instanceof Error && error.message ? error.message : String(error);
    throw new PreviewError(`${READER_LOAD_FAILED_MESSAGE} (${reason})`);
  }
}

const workbookReader = () => loadReader(() => import('../documents/office/workbook_view'));
const presentationReader = () => loadReader(() => import('../documents/office/presentation'));

async function inMemoryView(type: DocumentType, bytes: Uint8Array, fileName: string, mimeType: string): Promise<Viewed> {
  switch (type) {
    case 'pdf':
      return { content: { kind: 'pdf', bytes }, warnings: [] };
    case 'docx':
      return { content: { kind: 'docx', bytes }, warnings: [] };
    case 'xlsx':
      return workbookViewed(await (await workbookReader()).readWorkbookForView(bytes));
    case 'csv':
      return csvViewed(decodeText(bytes), fileName);
    case 'pptx':
      return slidesViewed(await (await presentationReader()).readPresentation(bytes));
    case 'png':
    case 'jpg':
      return { content: { kind: 'image', alt: fileName, images: [{ label: 'Image', mimeType, bytes }] }, warnings: [] };
    case 'txt':
      return { content: { kind: 'text', text: decodeText(bytes) }, warnings: [] };
  }
}

async function largeView(type: DocumentType, reader: ByteReader, fileName: string): Promise<Viewed> {
  switch (type) {
    case 'pdf':
      return { content: { kind: 'pdf-large', source: reader }, warnings: [] };
    case 'txt': {
      const head = cutToWholeCharacters(await readRange(reader, 0, Math.min(reader.size, LARGE_TEXT_BYTES)));
      return { content: { kind: 'text', text: decodeText(head) }, warnings: [LARGE_PART_WARNING] };
    }
    case 'csv': {
      const head = cutToWholeCharacters(await readRange(reader, 0, Math.min(reader.size, LARGE_CSV_BYTES)));
      const viewed = csvViewed(cutAfterLastLineBreak(decodeText(head)), fileName);
      return { content: viewed.content, warnings: [LARGE_PART_WARNING, ...viewed.warnings] };
    }
    case 'xlsx':
      return workbookViewed(await (await workbookReader()).readWorkbookForView(reader));
    case 'docx':
    case 'pptx': {
      const copy = await textOnlyCopy(reader);
      if (copy === null) return notice(TOO_LARGE_NOTICE);
      if (type === 'pptx') return slidesViewed(await (await presentationReader()).readPresentationPackage(copy.bytes));
      return { content: { kind: 'docx', bytes: copy.bytes }, warnings: copy.droppedEntries > 0 ? [LARGE_NO_PICTURES_WARNING] : [] };
    }
    case 'png':
    case 'jpg':
      return notice(TOO_LARGE_NOTICE);
  }
}

/** A view made from verified bytes; a file whose content cannot be read still offers its download. */
async function viewOrNotice(make: () => Promise<Viewed>, signal?: AbortSignal): Promise<Viewed> {
  try {
    return await make();
  } catch (error) {
    throwIfAborted(signal);
    if (error instanceof PreviewAborted || error instanceof PreviewError) throw error;
    return notice(UNREADABLE_NOTICE);
  }
}

export interface UploadPreviewDependencies {
  connection: ServerConnection;
  cache: PreviewCache;
}

/**
 * Fetches an upload, proves it is the registered file and makes its view.
 * Rejects with a `PreviewError` (its message is shown) or `PreviewAborted`.
 */
export async function prepareUploadPreview(
  request: UploadPreviewRequest,
  deps: UploadPreviewDependencies,
  onProgress: Progress = () => undefined,
  signal?: AbortSignal,
): Promise<PreparedPreview> {
  const type = uploadTypeOf(request.fileName, request.mimeType);
  if (type === null) throw new PreviewError(CANNOT_PREVIEW_MESSAGE);
  const base = { title: request.fileName, kindLabel: UPLOAD_KIND_LABELS[type], promptId: null };
  const download = (source: PreviewDownload['source']): PreviewDownload => ({
    key: 'upload',
    label: 'Download',
    fileName: request.fileName,
    source,
    filterName: UPLOAD_FILTER_NAMES[type],
    exportType: type,
  });
  const fetchFailure = (error: unknown): never => {
    if (error instanceof PreviewAborted) throw error;
    throwIfAborted(signal);
    throw new PreviewError(error instanceof FetchError ? error.message : PREVIEW_FAILED_MESSAGE);
  };

  if (request.sizeBytes <= IN_MEMORY_LIMIT_BYTES) {
    const bytes = await fetchIntoMemory(deps.connection, request, onProgress, signal).catch(fetchFailure);
    const viewed = await viewOrNotice(() => inMemoryView(type, bytes, request.fileName, request.mimeType), signal);
    throwIfAborted(signal);
    return { ...base, ...viewed, downloads: [download({ bytes })], dispose: () => undefined };
  }

  const copy = await fetchIntoCache(deps.connection, deps.cache, request, onProgress, signal).catch(fetchFailure);
  let released = false;
  const dispose = () => {
    if (released) return;
    released = true;
    void deps.cache.release(copy.handle).catch(() => undefined);
  };
  try {
    const viewed = await viewOrNotice(() => largeView(type, cacheReader(deps.cache, copy.handle, request.sizeBytes), request.fileName), signal);
    throwIfAborted(signal);
    return { ...base, ...viewed, downloads: [download({ cached: copy })], dispose };
  } catch (error) {
    dispose();
    throw error;
  }
}
