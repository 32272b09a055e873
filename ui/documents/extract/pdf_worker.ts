// The PDF library's worker as the app starts it: stream iteration first (the
// imports run in order), then the library's own worker code.
import './stream_iteration_install';
import 'pdfjs-dist/build/pdf.worker.mjs';
