// The PDF library's worker as the app starts it: stream iteration first, then
// the library's own worker code.
import { ensureStreamIteration } from './stream_iteration';

ensureStreamIteration();
// @ts-expect-error: the worker module comes without type declarations.
await import('pdfjs-dist/build/pdf.worker.mjs');
