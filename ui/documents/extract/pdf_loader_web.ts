// The PDF library as the app loads it: the normal build, with its worker
// served from the app's own files.
import * as pdfjs from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.mjs?url';
import type { PdfJs } from './pdf';

export async function loadPdfJs(): Promise<PdfJs> {
  if (pdfjs.GlobalWorkerOptions.workerSrc === '') pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
  return pdfjs;
}
