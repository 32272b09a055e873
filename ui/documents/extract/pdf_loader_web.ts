// The PDF library as the app loads it: the normal build, with its worker
// served from the app's own files. One worker serves every document.
import * as pdfjs from 'pdfjs-dist';
import type { PdfJs } from './pdf';
import { ensureStreamIteration } from './stream_iteration';

export async function loadPdfJs(): Promise<PdfJs> {
  ensureStreamIteration();
  if (!pdfjs.GlobalWorkerOptions.workerPort) {
    pdfjs.GlobalWorkerOptions.workerPort = new Worker(new URL('./pdf_worker.ts', import.meta.url), { type: 'module' });
  }
  return pdfjs;
}
