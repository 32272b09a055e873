// PDF text for the AI, page by page; a PDF without real text is sent as a few
// page pictures instead.
import type { PDFDocumentProxy, PDFPageProxy } from 'pdfjs-dist';
import { readRange, type ByteReader } from '../byte_reader';
import {
  finishText, maxPdfPagesAsPictures, maxPdfPagesRead, maxPictureSide, pdfPasswordWarning, scannedCharsPerPage,
  scannedPicturesWarning, scannedUnreadableWarning, shorteningWarning, toBase64, unreadable, type ExtractedImage, type Extraction,
} from './extraction';

/** The part of the PDF library the reading uses; the app's build and the legacy build both serve. */
export type PdfJs = typeof import('pdfjs-dist');
export type PdfLoader = () => Promise<PdfJs>;

/** Draws a page on white at a scale and encodes it as JPEG; the app uses a canvas. */
export interface PdfPageRasteriser {
  renderJpeg(page: PDFPageProxy, scale: number): Promise<Uint8Array>;
}

export const pdfRangeBytes = 1_048_576;

export type PdfSource = { bytes: Uint8Array } | { reader: ByteReader };

/** The scale that fits a page within 1 568 × 1 568 pixels. */
export function pageScale(width: number, height: number, maxSide = maxPictureSide): number {
  return Math.min(maxSide / width, maxSide / height);
}

/** A page's text: items joined by spaces or line breaks, white space tidied. */
export function pageText(items: readonly unknown[]): string {
  let text = '';
  for (const item of items) {
    if (typeof item !== 'object' || item === null || !('str' in item)) continue;
    const { str, hasEOL } = item as { str: string; hasEOL?: boolean };
    text += str + (hasEOL ? '\n' : ' ');
  }
  return text.replace(/[ \t]+/g, ' ').replace(/ *\n */g, '\n').trim();
}

function countNonSpace(text: string): number {
  return text.replace(/\s+/g, '').length;
}

async function openPdf(pdfjs: PdfJs, source: PdfSource): Promise<{ doc: PDFDocumentProxy; readFailure: () => unknown }> {
  const common = { isEvalSupported: false, enableXfa: false, verbosity: 0, stopAtErrors: false } as const;
  if ('bytes' in source) {
    // The library takes ownership of the buffer it is given.
    const task = pdfjs.getDocument({ ...common, data: source.bytes.slice() });
    return { doc: await task.promise, readFailure: () => undefined };
  }
  const { reader } = source;
  const first = await readRange(reader, 0, Math.min(reader.size, pdfRangeBytes));
  const transport = new pdfjs.PDFDataRangeTransport(reader.size, first);
  let failure: unknown;
  const task = pdfjs.getDocument({
    ...common, range: transport, length: reader.size, rangeChunkSize: pdfRangeBytes, disableAutoFetch: true, disableStream: true,
  });
  transport.requestDataRange = (begin: number, end: number): void => {
    readRange(reader, begin, Math.min(end, reader.size) - begin).then(
      (chunk) => transport.onDataRange(begin, chunk),
      (err: unknown) => {
        failure ??= err;
        void task.destroy();
      },
    );
  };
  return { doc: await task.promise, readFailure: () => failure };
}

async function renderPictures(doc: PDFDocumentProxy, rasteriser: PdfPageRasteriser): Promise<ExtractedImage[]> {
  try {
    const images: ExtractedImage[] = [];
    for (let n = 1; n <= Math.min(doc.numPages, maxPdfPagesAsPictures); n++) {
      const page = await doc.getPage(n);
      const { width, height } = page.getViewport({ scale: 1 });
      const jpeg = await rasteriser.renderJpeg(page, pageScale(width, height));
      if (jpeg.length === 0) throw new Error('empty picture');
      images.push({ mediaType: 'image/jpeg', base64: toBase64(jpeg) });
      page.cleanup();
    }
    return images;
  } catch {
    return [];
  }
}

export async function extractPdf(source: PdfSource, loadPdf: PdfLoader, rasteriser: PdfPageRasteriser): Promise<Extraction> {
  const pdfjs = await loadPdf();
  let opened: Awaited<ReturnType<typeof openPdf>>;
  try {
    opened = await openPdf(pdfjs, source);
  } catch (err) {
    if (err instanceof Error && err.name === 'PasswordException') return { text: null, images: [], warnings: [pdfPasswordWarning] };
    return unreadable();
  }
  const { doc } = opened;
  try {
    const pagesRead = Math.min(doc.numPages, maxPdfPagesRead);
    const parts: string[] = [];
    let count = 0;
    for (let n = 1; n <= pagesRead; n++) {
      const page = await doc.getPage(n);
      const text = pageText((await page.getTextContent()).items);
      page.cleanup();
      count += countNonSpace(text);
      if (text !== '') parts.push(`[Page ${n}]\n${text}`);
    }
    const warnings = doc.numPages > maxPdfPagesRead ? [shorteningWarning(maxPdfPagesRead, 'pages')] : [];
    const text = parts.join('\n\n');
    if (pagesRead > 0 && count >= scannedCharsPerPage * pagesRead) return finishText(text, warnings);

    const images = await renderPictures(doc, rasteriser);
    warnings.push(images.length > 0 ? scannedPicturesWarning(images.length) : scannedUnreadableWarning);
    const trimmed = text.trim();
    return { text: trimmed === '' ? null : trimmed, images, warnings };
  } catch (err) {
    if (opened.readFailure() !== undefined) return unreadable();
    throw err;
  } finally {
    await doc.destroy();
  }
}
