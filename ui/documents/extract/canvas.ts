// The web view's canvas: drawing PDF pages and re-encoding pictures.
import type { PDFPageProxy } from 'pdfjs-dist';
import { jpegQuality } from './extraction';
import type { PdfPageRasteriser } from './pdf';
import type { DecodedPicture, ImageCodec } from './picture';

type AnyCanvas = HTMLCanvasElement | OffscreenCanvas;

function makeCanvas(width: number, height: number): AnyCanvas {
  if (typeof document !== 'undefined') {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    return canvas;
  }
  return new OffscreenCanvas(width, height);
}

function context2d(canvas: AnyCanvas): CanvasRenderingContext2D {
  const ctx = canvas.getContext('2d') as CanvasRenderingContext2D | null;
  if (ctx === null) throw new Error('no 2D canvas');
  return ctx;
}

async function encode(canvas: AnyCanvas, type: 'image/png' | 'image/jpeg', quality?: number): Promise<Uint8Array> {
  const blob = 'convertToBlob' in canvas
    ? await canvas.convertToBlob({ type, quality })
    : await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, type, quality));
  if (blob === null || blob.type !== type) throw new Error(`the canvas cannot encode ${type}`);
  return new Uint8Array(await blob.arrayBuffer());
}

function release(canvas: AnyCanvas): void {
  // Frees the pixel memory at once instead of waiting for collection.
  canvas.width = 0;
  canvas.height = 0;
}

export const canvasPdfRasteriser: PdfPageRasteriser = {
  async renderJpeg(page: PDFPageProxy, scale: number): Promise<Uint8Array> {
    const viewport = page.getViewport({ scale });
    const canvas = makeCanvas(Math.max(1, Math.floor(viewport.width)), Math.max(1, Math.floor(viewport.height)));
    try {
      const ctx = context2d(canvas);
      ctx.fillStyle = '#ffffff';
      ctx.fillRect(0, 0, canvas.width, canvas.height);
      await page.render({
        canvas: typeof HTMLCanvasElement !== 'undefined' && canvas instanceof HTMLCanvasElement ? canvas : null,
        canvasContext: ctx,
        viewport,
        background: '#ffffff',
      }).promise;
      return await encode(canvas, 'image/jpeg', jpegQuality);
    } finally {
      release(canvas);
    }
  },
};

export const canvasImageCodec: ImageCodec = {
  async decode(bytes: Uint8Array, mediaType: 'image/png' | 'image/jpeg'): Promise<DecodedPicture> {
    const bitmap = await createImageBitmap(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mediaType }));
    const draw = async (width: number, height: number, type: 'image/png' | 'image/jpeg', quality?: number): Promise<Uint8Array> => {
      const canvas = makeCanvas(width, height);
      try {
        const ctx = context2d(canvas);
        if (type === 'image/jpeg') {
          ctx.fillStyle = '#ffffff';
          ctx.fillRect(0, 0, width, height);
        }
        ctx.imageSmoothingEnabled = true;
        ctx.imageSmoothingQuality = 'high';
        ctx.drawImage(bitmap, 0, 0, width, height);
        return await encode(canvas, type, quality);
      } finally {
        release(canvas);
      }
    };
    return {
      width: bitmap.width,
      height: bitmap.height,
      encodePng: (width, height) => draw(width, height, 'image/png'),
      encodeJpeg: (width, height, quality) => draw(width, height, 'image/jpeg', quality),
      release: () => bitmap.close(),
    };
  },
};
