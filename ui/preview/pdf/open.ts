// Opening a PDF for the preview: from bytes in memory or in ranges from a byte
// reader, with scripting forms, automatic fetching and streaming off and
// nothing loaded from outside the app.
import type { PDFDocumentLoadingTask, PDFDocumentProxy } from 'pdfjs-dist';
import type { ByteReader } from '../../documents/byte_reader';
import type { PdfJs } from '../../documents/extract/pdf';
import { openReaderRangeSource, pdfRangeChunkBytes } from './range_source';

export type PdfDocumentSource = { bytes: Uint8Array } | { source: ByteReader };

export type PdfOpenFailure = 'password' | 'unreadable';

/** An opened (or opening) document; `close` stops everything and frees it. */
export interface OpenPdf {
  promise: Promise<PDFDocumentProxy>;
  /**
   * Settles with the error when reading the file fails, at opening or later
   * for a page; the document is destroyed then and what waited on it may never settle.
   */
  readFailure: Promise<unknown>;
  close(): void;
}

const commonOptions = {
  isEvalSupported: false,
  enableXfa: false,
  disableAutoFetch: true,
  disableStream: true,
  useWorkerFetch: false,
  verbosity: 0,
} as const;

export function openPdfDocument(pdfjs: PdfJs, document: PdfDocumentSource): OpenPdf {
  let task: PDFDocumentLoadingTask | null = null;
  let closed = false;
  let closeSource = (): void => {};
  let reportFailure: (err: unknown) => void = () => {};
  const readFailure = new Promise<unknown>((resolve) => {
    reportFailure = resolve;
  });
  const opening = (async () => {
    if ('bytes' in document) {
      // The library takes over the buffer it is given; the caller keeps its own bytes.
      task = pdfjs.getDocument({ ...commonOptions, data: document.bytes.slice() });
      return task.promise;
    }
    const source = await openReaderRangeSource(pdfjs.PDFDataRangeTransport, document.source, (err) => {
      reportFailure(err);
      void task?.destroy();
    });
    closeSource = source.close;
    if (closed) {
      source.close();
      throw new Error('closed');
    }
    task = pdfjs.getDocument({
      ...commonOptions,
      range: source.transport,
      length: document.source.size,
      rangeChunkSize: pdfRangeChunkBytes,
    });
    return task.promise;
  })();
  // A failed read stops the opening even though the library's own promise would wait on.
  const promise = Promise.race([opening, readFailure.then((err) => Promise.reject(err))]);
  promise.catch(() => {});
  return {
    promise,
    readFailure,
    close() {
      closed = true;
      closeSource();
      void task?.destroy();
    },
  };
}

/** How an opening failure is told to the user. */
export function openFailureKind(err: unknown): PdfOpenFailure {
  return err instanceof Error && err.name === 'PasswordException' ? 'password' : 'unreadable';
}
