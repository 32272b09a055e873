// @vitest-environment jsdom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { createCanvas, type Canvas } from '@napi-rs/canvas';
import type { PDFDocumentLoadingTask } from 'pdfjs-dist';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { memoryReader, type ByteReader } from '../../documents/byte_reader';
import type { PdfJs } from '../../documents/extract/pdf';
import { writeTestPdf } from '../../documents/extract/test_pdf_writer';
import { writeLargeTestPdf } from './test_large_pdf';
import { PdfView, pdfFailureText, pdfPasswordText } from './PdfView';

// The app's build of the PDF library needs a browser; tests use its Node build
// and record every loading task to see that each one is destroyed.
const tasks: PDFDocumentLoadingTask[] = [];
const options: Record<string, unknown>[] = [];
vi.mock('../../documents/extract/pdf_loader_web', () => ({
  loadPdfJs: async (): Promise<PdfJs> => {
    const pdfjs = (await import('pdfjs-dist/legacy/build/pdf.mjs')) as unknown as PdfJs;
    return {
      ...pdfjs,
      getDocument: ((src: Record<string, unknown>) => {
        options.push(src);
        const task = pdfjs.getDocument(src);
        tasks.push(task);
        return task;
      }) as PdfJs['getDocument'],
    } as PdfJs;
  },
}));

// jsdom has no canvas: a real one from the PDF library's own canvas package stands in.
const drawn = new Map<HTMLCanvasElement, Canvas>();
function realContext(element: HTMLCanvasElement): RenderingContext {
  const canvas = createCanvas(element.width, element.height);
  drawn.set(element, canvas);
  return canvas.getContext('2d') as unknown as RenderingContext;
}
beforeEach(() => {
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    return realContext(this);
  } as typeof HTMLCanvasElement.prototype.getContext);
});

let container: HTMLElement;
afterEach(() => {
  act(() => render(null, container));
  container.remove();
  vi.restoreAllMocks();
  drawn.clear();
  tasks.length = 0;
  options.length = 0;
});

function mount(node: preact.ComponentChild): void {
  container = document.createElement('div');
  document.body.append(container);
  act(() => render(node, container));
}

async function until(check: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 400; i++) {
    if (check()) return;
    await act(async () => await new Promise((r) => setTimeout(r, 10)));
  }
  throw new Error(`timed out waiting for ${what}; the view shows: ${container.textContent}`);
}

/** A PDF of a few pages of 1.5 MB each, so that each page lies in ranges of its own. */
const largePdf = (pageCount: number): Uint8Array => writeLargeTestPdf(pageCount, 1_500_000);

const text = (): string => container.textContent ?? '';
const button = (name: string): HTMLButtonElement =>
  [...container.querySelectorAll('button')].find((b) => b.textContent === name)!;
const canvas = (): HTMLCanvasElement | null => container.querySelector('canvas');

/** The grey level of the pixel at a fraction of the drawn page's width and height. */
function greyAt(element: HTMLCanvasElement, x: number, y: number): number {
  const source = drawn.get(element)!;
  const data = source.getContext('2d').getImageData(Math.floor(source.width * x), Math.floor(source.height * y), 1, 1).data;
  return Math.round((data[0]! + data[1]! + data[2]!) / 3);
}

describe('the PDF view', () => {
  it('opens a PDF, shows one page at a time and turns pages', async () => {
    const bytes = writeTestPdf([{ lines: ['Batch record'] }, {}, { lines: ['Last page'] }]);
    const original = bytes.slice();
    mount(<PdfView document={{ bytes }} copyAllowed />);
    expect(text()).toContain('Opening the PDF');
    await until(() => text().includes('Page 1 of 3') && canvas() !== null && !text().includes('Drawing'), 'page 1');
    expect(button('Previous page').disabled).toBe(true);
    expect(button('Next page').disabled).toBe(false);
    // A 612-unit page in a panel narrower than 800 pixels is drawn 800 pixels wide.
    expect(canvas()!.width).toBe(800);
    expect(canvas()!.height).toBe(Math.floor((792 * 800) / 612));
    expect(greyAt(canvas()!, 0.5, 0.5)).toBe(255);

    act(() => button('Next page').click());
    expect(text()).toContain('Page 2 of 3');
    expect(text()).toContain('Drawing page 2');
    await until(() => !text().includes('Drawing'), 'page 2');
    // Page 2 is a dark rectangle from (72, 72) to (472, 672).
    expect(greyAt(canvas()!, 0.4, 0.5)).toBe(51);
    expect(greyAt(canvas()!, 0.05, 0.05)).toBe(255);
    expect(container.querySelectorAll('canvas')).toHaveLength(1);

    act(() => button('Next page').click());
    await until(() => text().includes('Page 3 of 3') && !text().includes('Drawing'), 'page 3');
    expect(button('Next page').disabled).toBe(true);
    act(() => button('Previous page').click());
    expect(text()).toContain('Page 2 of 3');

    // The library was given a copy: the caller's bytes (kept for the download) are intact.
    expect(bytes).toEqual(original);
    expect(options[0]).toMatchObject({ enableXfa: false, disableAutoFetch: true, disableStream: true, isEvalSupported: false });
  });

  it.each([
    ['a password-protected PDF', writeTestPdf([{ lines: ['secret'] }], { encrypted: true }), pdfPasswordText],
    ['bytes that are no PDF', new TextEncoder().encode('PK\u0003\u0004 not a PDF at all'), pdfFailureText],
    ['a PDF cut short', writeTestPdf([{ lines: ['x'] }]).subarray(0, 60), pdfFailureText],
    ['a PDF without pages', writeTestPdf([]), pdfFailureText],
  ])('explains %s and shows no pager', async (_name, bytes, message) => {
    mount(<PdfView document={{ bytes }} copyAllowed />);
    await until(() => text().includes(message), message);
    expect(container.querySelector('[role="alert"]')?.textContent).toBe(message);
    expect(container.querySelector('button')).toBeNull();
  });

  it('reads a large PDF in 1 MiB ranges, only the parts the page needs', async () => {
    const bytes = largePdf(6);
    expect(bytes.length).toBeGreaterThan(8 * 1_048_576);
    const reads: [number, number][] = [];
    const inner = memoryReader(bytes);
    const source: ByteReader = { size: inner.size, read: (o, l) => (reads.push([o, l]), inner.read(o, l)) };
    mount(<PdfView document={{ source }} copyAllowed />);
    await until(() => text().includes('Page 1 of 6') && canvas() !== null && !text().includes('Drawing'), 'page 1');
    expect(reads.length).toBeGreaterThan(1);
    for (const [offset, length] of reads) {
      expect(offset % 1_048_576).toBe(0);
      expect(length).toBeLessThanOrEqual(8_388_608);
    }
    // The page dictionaries at the start, page 1's content and the cross-reference table at the end.
    expect(reads.reduce((sum, [, l]) => sum + l, 0)).toBeLessThanOrEqual(3 * 1_048_576);
    expect(reads.some(([offset]) => offset >= 4 * 1_048_576 && offset < 8 * 1_048_576)).toBe(false);
    expect(options[0]).toMatchObject({ rangeChunkSize: 1_048_576, length: bytes.length, disableAutoFetch: true, disableStream: true });
  });

  it('fails with the download advice when the cached copy cannot be read', async () => {
    const inner = memoryReader(largePdf(3));
    const source: ByteReader = {
      size: inner.size,
      read: (o, l) => (o === 0 ? inner.read(o, l) : Promise.reject(new Error('preview cache entry released'))),
    };
    mount(<PdfView document={{ source }} copyAllowed />);
    await until(() => text().includes(pdfFailureText), 'the failure');
    expect(tasks[0]!.destroyed).toBe(true);
  });

  it('fails with the download advice when a later page cannot be read', async () => {
    const inner = memoryReader(largePdf(4));
    let broken = false;
    const source: ByteReader = {
      size: inner.size,
      read: (o, l) => (broken ? Promise.reject(new Error('preview cache entry released')) : inner.read(o, l)),
    };
    mount(<PdfView document={{ source }} copyAllowed />);
    await until(() => text().includes('Page 1 of 4') && !text().includes('Drawing'), 'page 1');
    broken = true;
    act(() => button('Next page').click());
    act(() => button('Next page').click());
    await until(() => text().includes(pdfFailureText), 'the failure');
    expect(container.querySelector('button')).toBeNull();
    expect(tasks[0]!.destroyed).toBe(true);
  });

  it('destroys the document when it is replaced and when the view goes', async () => {
    const first = writeTestPdf([{ lines: ['one'] }]);
    const second = writeTestPdf([{ lines: ['two'] }, { lines: ['three'] }]);
    mount(<PdfView document={{ bytes: first }} copyAllowed />);
    await until(() => text().includes('Page 1 of 1'), 'the first document');
    act(() => render(<PdfView document={{ bytes: second }} copyAllowed />, container));
    await until(() => text().includes('Page 1 of 2'), 'the second document');
    expect(tasks).toHaveLength(2);
    expect(tasks[0]!.destroyed).toBe(true);
    expect(tasks[1]!.destroyed).toBe(false);
    // A new wrapping object around the same bytes is the same document.
    act(() => render(<PdfView document={{ bytes: second }} copyAllowed={false} />, container));
    await until(() => text().includes('Page 1 of 2'), 'the same document');
    expect(tasks).toHaveLength(2);
    act(() => render(null, container));
    expect(tasks[1]!.destroyed).toBe(true);
  });

  it('cancels the drawing of a page when the page is turned before it is done', async () => {
    const pdfjs = (await import('pdfjs-dist/legacy/build/pdf.mjs')) as unknown as PdfJs;
    const probe = await pdfjs.getDocument({ data: writeTestPdf([{}]) }).promise;
    const pageProto = Object.getPrototypeOf(await probe.getPage(1)) as { render: (...args: unknown[]) => unknown };
    await probe.destroy();
    const drawings: { page: number; cancelled: boolean; finish: () => void }[] = [];
    const render = pageProto.render;
    vi.spyOn(pageProto, 'render').mockImplementation(function (this: { pageNumber: number }, ...args: unknown[]) {
      const task = render.apply(this, args) as { promise: Promise<void>; cancel: () => void };
      // The view sees the rejection once the gate opens; until then it is handled here.
      task.promise.catch(() => {});
      let finish!: () => void;
      const gate = new Promise<void>((r) => (finish = r));
      const drawing = { page: this.pageNumber, cancelled: false, finish };
      drawings.push(drawing);
      return {
        promise: gate.then(() => task.promise),
        cancel: () => {
          drawing.cancelled = true;
          task.cancel();
        },
      };
    });
    mount(<PdfView document={{ bytes: writeTestPdf([{ lines: ['one'] }, {}, { lines: ['three'] }]) }} copyAllowed />);
    await until(() => drawings.length === 1, 'the first drawing');
    expect(text()).toContain('Drawing page 1');
    act(() => button('Next page').click());
    await until(() => drawings.length === 2, 'the second drawing');
    expect(drawings.map((d) => [d.page, d.cancelled])).toEqual([[1, true], [2, false]]);
    drawings[0]!.finish();
    drawings[1]!.finish();
    await until(() => !text().includes('Drawing'), 'page 2');
    expect(text()).not.toContain(pdfFailureText);
    expect(canvas()!.getAttribute('aria-label')).toBe('Page 2 of 3');
    expect(container.querySelectorAll('canvas')).toHaveLength(1);
  });

  it('explains a page that cannot be drawn and still lets the user turn to another', async () => {
    let canvases = 0;
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
      // The first page's canvas cannot be made (as when the web view runs out of canvas memory).
      return ++canvases === 1 ? null : realContext(this);
    } as typeof HTMLCanvasElement.prototype.getContext);
    mount(<PdfView document={{ bytes: writeTestPdf([{ lines: ['one'] }, {}]) }} copyAllowed />);
    await until(() => text().includes(pdfFailureText), 'the failure');
    expect(text()).toContain('Page 1 of 2');
    act(() => button('Next page').click());
    await until(() => canvas() !== null && !text().includes('Drawing'), 'page 2');
    expect(text()).not.toContain(pdfFailureText);
    expect(greyAt(canvas()!, 0.4, 0.5)).toBe(51);
  });

  it('blocks copying and selection when copying is not allowed, and dragging always', async () => {
    mount(<PdfView document={{ bytes: writeTestPdf([{ lines: ['x'] }]) }} copyAllowed={false} />);
    await until(() => canvas() !== null, 'the page');
    const view = container.firstElementChild!;
    expect(view.classList.contains('pdf-view--no-copy')).toBe(true);
    const copy = new Event('copy', { bubbles: true, cancelable: true });
    canvas()!.dispatchEvent(copy);
    expect(copy.defaultPrevented).toBe(true);
    const drag = new Event('dragstart', { bubbles: true, cancelable: true });
    canvas()!.dispatchEvent(drag);
    expect(drag.defaultPrevented).toBe(true);
  });
});
