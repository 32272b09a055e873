import { describe, expect, it } from 'vitest';
import type { PDFPageProxy } from 'pdfjs-dist';
import { memoryReader, type ByteReader } from '../byte_reader';
import { extractPdf, pageScale, pageText, type PdfJs, type PdfPageRasteriser } from './pdf';
import {
  pdfPasswordWarning, scannedPicturesWarning, scannedUnreadableWarning, shorteningWarning, unreadableWarning,
} from './extraction';
import { writeTestPdf } from './test_pdf_writer';

const loadLegacy = async (): Promise<PdfJs> => (await import('pdfjs-dist/legacy/build/pdf.mjs')) as unknown as PdfJs;

/** Stands in for the canvas: records the size each page would be drawn at. */
function recordingRasteriser(fail = false): PdfPageRasteriser & { sizes: [number, number][] } {
  const sizes: [number, number][] = [];
  return {
    sizes,
    async renderJpeg(page: PDFPageProxy, scale: number): Promise<Uint8Array> {
      if (fail) throw new Error('no canvas');
      const { width, height } = page.getViewport({ scale });
      sizes.push([Math.floor(width), Math.floor(height)]);
      return new Uint8Array([255, 216, 255, page.pageNumber]);
    },
  };
}

describe('reading a PDF', () => {
  it('gives page-marked text for a PDF with real text', async () => {
    const bytes = writeTestPdf([
      { lines: ['Batch record  for lot 42', 'Temperature (C): 21.5'] },
      { lines: [] },
      { lines: ['Signed off by QA after review of all deviations'] },
    ]);
    const result = await extractPdf({ bytes }, loadLegacy, recordingRasteriser());
    expect(result).toEqual({
      text: '[Page 1]\nBatch record for lot 42\nTemperature (C): 21.5\n\n[Page 3]\nSigned off by QA after review of all deviations',
      images: [],
      warnings: [],
    });
  });

  it('sends a PDF with 40 non-space characters on 3 pages as 3 pictures with the text found', async () => {
    const bytes = writeTestPdf([{ lines: ['Scanned page one, ten'] }, { lines: ['nineteen more characters'] }, {}]);
    const rasteriser = recordingRasteriser();
    const result = await extractPdf({ bytes }, loadLegacy, rasteriser);
    expect(result.text).toBe('[Page 1]\nScanned page one, ten\n\n[Page 2]\nnineteen more characters');
    expect(result.images.map((i) => i.mediaType)).toEqual(['image/jpeg', 'image/jpeg', 'image/jpeg']);
    expect(result.images[2]!.base64).toBe(btoa(String.fromCharCode(255, 216, 255, 3)));
    expect(result.warnings).toEqual([scannedPicturesWarning(3)]);
    expect(result.warnings[0]).toBe('This PDF has no readable text (it looks scanned). Its first 3 pages are sent to the AI as pictures.');
    // A 612 × 792 page fits 1 568 pixels by its height.
    expect(rasteriser.sizes).toEqual([[1211, 1568], [1211, 1568], [1211, 1568]]);
  });

  it('sends at most 5 pages as pictures and says so for one page', async () => {
    const eight = await extractPdf({ bytes: writeTestPdf(Array.from({ length: 8 }, () => ({}))) }, loadLegacy, recordingRasteriser());
    expect(eight.images).toHaveLength(5);
    const one = await extractPdf({ bytes: writeTestPdf([{}]) }, loadLegacy, recordingRasteriser());
    expect(one.warnings).toEqual(['This PDF has no readable text (it looks scanned). Its first page is sent to the AI as pictures.']);
    expect(one.text).toBeNull();
  });

  it('gives the scanned-unreadable warning when pages cannot be drawn', async () => {
    const result = await extractPdf({ bytes: writeTestPdf([{}, {}]) }, loadLegacy, recordingRasteriser(true));
    expect(result).toEqual({ text: null, images: [], warnings: [scannedUnreadableWarning] });
  });

  it('reads 100 of 120 pages, through 1 MiB ranges of a reader', async () => {
    const pages = Array.from({ length: 120 }, (_, i) => ({ lines: [`Page ${i + 1} of the validation protocol, section text.`] }));
    const bytes = writeTestPdf(pages);
    const reads: [number, number][] = [];
    const inner = memoryReader(bytes);
    const reader: ByteReader = { size: inner.size, read: (o, l) => (reads.push([o, l]), inner.read(o, l)) };
    const result = await extractPdf({ reader }, loadLegacy, recordingRasteriser());
    expect(result.warnings).toEqual([shorteningWarning(100, 'pages')]);
    expect(result.warnings[0]).toBe('This file was shortened to the first 100 pages for the AI.');
    expect(result.text).toContain('[Page 100]\nPage 100 of the validation protocol');
    expect(result.text).not.toContain('[Page 101]');
    expect(reads.every(([, l]) => l <= 1_048_576)).toBe(true);
  });

  it.each([
    ['a password', writeTestPdf([{ lines: ['secret'] }], { encrypted: true }), pdfPasswordWarning],
    ['damage', new TextEncoder().encode('%PDF-1.4\nthis is not a PDF at all'), unreadableWarning],
  ])('explains a PDF with %s', async (_, bytes, warning) => {
    expect(await extractPdf({ bytes }, loadLegacy, recordingRasteriser())).toEqual({ text: null, images: [], warnings: [warning] });
  });

  it('tidies page text and fits pages in 1 568 pixels', () => {
    expect(pageText([{ str: ' a ', hasEOL: false }, { str: 'b\t\tc', hasEOL: true }, { type: 'beginMarkedContent' }, { str: 'd', hasEOL: false }]))
      .toBe('a b c\nd');
    expect(pageScale(842, 595)).toBeCloseTo(1568 / 842);
  });
});
