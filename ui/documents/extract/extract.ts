// Reading an uploaded document for the AI. It never fails: whatever goes
// wrong, the AI gets the file's name and the user a warning.
import { memoryReader, readAll, type ByteReader } from '../byte_reader';
import type { DocumentType } from '../checks/document_types';
import { maxInMemoryBytes, maxPictureFileBytes, onlyWarning, pictureTooLargeWarning, unreadable, type Extraction } from './extraction';
import { extractWordDocument, extractPresentation } from './office_text';
import { extractPdf, type PdfLoader, type PdfPageRasteriser } from './pdf';
import { extractPicture, type ImageCodec } from './picture';
import { extractCsv, extractPlainText } from './text_files';
import { extractWorkbook } from './workbook';

export interface ExtractOptions {
  /** Loads the PDF library; the app's build with its worker by default. */
  loadPdf?: PdfLoader;
  /** Draws PDF pages as JPEG; the web view's canvas by default. */
  rasteriser?: PdfPageRasteriser;
  /** Decodes and re-encodes pictures; the web view's canvas by default. */
  imageCodec?: ImageCodec;
}

const defaultLoadPdf: PdfLoader = async () => (await import('./pdf_loader_web')).loadPdfJs();

async function defaultRasteriser(): Promise<PdfPageRasteriser> {
  return (await import('./canvas')).canvasPdfRasteriser;
}

async function defaultImageCodec(): Promise<ImageCodec> {
  return (await import('./canvas')).canvasImageCodec;
}

async function extractByType(type: DocumentType, source: ByteReader, options: ExtractOptions): Promise<Extraction> {
  if ((type === 'png' || type === 'jpg') && source.size > maxPictureFileBytes) return onlyWarning(pictureTooLargeWarning);
  // A file up to 50 MiB is read once, whole; a larger one only in the ranges its type needs.
  const bytes = source.size <= maxInMemoryBytes ? await readAll(source) : null;
  const reader = bytes === null ? source : memoryReader(bytes);
  switch (type) {
    case 'pdf':
      return extractPdf(bytes !== null ? { bytes } : { reader }, options.loadPdf ?? defaultLoadPdf, options.rasteriser ?? (await defaultRasteriser()));
    case 'png':
    case 'jpg':
      return extractPicture(bytes!, type === 'png' ? 'image/png' : 'image/jpeg', options.imageCodec ?? (await defaultImageCodec()));
    case 'txt':
      return extractPlainText(reader);
    case 'csv':
      return extractCsv(reader);
    case 'xlsx':
      return extractWorkbook(reader);
    case 'docx':
      return extractWordDocument(reader);
    case 'pptx':
      return extractPresentation(reader);
  }
}

export async function extractDocument(type: DocumentType, reader: ByteReader, options: ExtractOptions = {}): Promise<Extraction> {
  try {
    return await extractByType(type, reader, options);
  } catch {
    return unreadable();
  }
}
