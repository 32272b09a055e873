// Drawing one PDF page into a canvas of its own.
import type { PDFPageProxy } from 'pdfjs-dist';

export interface PageDrawing {
  /** Settles with the drawn canvas; rejects when the drawing failed or was cancelled. */
  promise: Promise<HTMLCanvasElement>;
  cancel(): void;
}

/** Frees a canvas's pixels at once instead of waiting for collection. */
export function releaseCanvas(canvas: HTMLCanvasElement): void {
  canvas.width = 0;
  canvas.height = 0;
}

export function drawPage(page: PDFPageProxy, scale: number, doc: Document): PageDrawing {
  const viewport = page.getViewport({ scale });
  const canvas = doc.createElement('canvas');
  canvas.width = Math.max(1, Math.floor(viewport.width));
  canvas.height = Math.max(1, Math.floor(viewport.height));
  let task: ReturnType<PDFPageProxy['render']>;
  try {
    task = page.render({ canvas, viewport, background: '#ffffff' });
  } catch (err) {
    releaseCanvas(canvas);
    return { promise: Promise.reject(err), cancel: () => {} };
  }
  return {
    promise: task.promise.then(
      () => canvas,
      (err: unknown) => {
        releaseCanvas(canvas);
        throw err;
      },
    ),
    cancel: () => task.cancel(),
  };
}
