// The PDF view: one page at a time, drawn into a canvas at the panel's width,
// with a pager. A large PDF is read in ranges from the preview cache.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { PDFDocumentProxy } from 'pdfjs-dist';

import { Banner } from '../../design';
import type { ByteReader } from '../../documents/byte_reader';
import { loadPdfJs } from '../../documents/extract/pdf_loader_web';
import { drawPage, releaseCanvas, type PageDrawing } from './draw_page';
import { openFailureKind, openPdfDocument, type OpenPdf, type PdfOpenFailure } from './open';
import {
  clampPage, groupIndian, minPageDrawWidthPx, nextPageLabel, pageDrawScale, pageLabel, pageStatus, previousPageLabel,
} from './pager';
import './pdf.css';

export const pdfOpeningText = 'Opening the PDF';
export const pdfDrawingText = (page: number): string => `Drawing page ${groupIndian(page)}`;
export const pdfPasswordText = 'This PDF is protected with a password, so it cannot be previewed. You can still download it.';
export const pdfFailureText = 'The PDF preview could not be shown. You can still download the file.';

const resizeSettleMs = 150;

export interface PdfViewProps {
  document: { bytes: Uint8Array } | { source: ByteReader };
  copyAllowed: boolean;
}

type Opening =
  | { phase: 'opening' }
  | { phase: 'open'; doc: PDFDocumentProxy }
  | { phase: 'failed'; failure: PdfOpenFailure };

function isCancellation(err: unknown): boolean {
  return err instanceof Error && err.name === 'RenderingCancelledException';
}

export function PdfView({ document, copyAllowed }: PdfViewProps) {
  // The document is known by its bytes or reader, so a new wrapping object for the same file reopens nothing.
  const file = 'bytes' in document ? document.bytes : document.source;
  const [opening, setOpening] = useState<Opening>({ phase: 'opening' });
  const [page, setPage] = useState(1);
  const [drawing, setDrawing] = useState(false);
  const [drawFailed, setDrawFailed] = useState(false);
  const [drawWidth, setDrawWidth] = useState(minPageDrawWidthPx);
  const rootRef = useRef<HTMLDivElement>(null);
  const pageRef = useRef<HTMLDivElement>(null);

  // Open the document; a new document or leaving the view destroys the old one.
  useEffect(() => {
    setOpening({ phase: 'opening' });
    setPage(1);
    let alive = true;
    let opened: OpenPdf | null = null;
    loadPdfJs()
      .then((pdfjs) => {
        if (!alive) return null;
        opened = openPdfDocument(pdfjs, document);
        // A page whose bytes cannot be read later fails the whole view: the document is gone.
        void opened.readFailure.then(() => {
          if (alive) setOpening({ phase: 'failed', failure: 'unreadable' });
        });
        return opened.promise;
      })
      .then(
        (doc) => {
          if (!alive || !doc) return;
          setOpening(doc.numPages >= 1 ? { phase: 'open', doc } : { phase: 'failed', failure: 'unreadable' });
        },
        (err: unknown) => {
          if (alive) setOpening({ phase: 'failed', failure: openFailureKind(err) });
        },
      );
    return () => {
      alive = false;
      opened?.close();
      const box = pageRef.current;
      for (const canvas of box?.querySelectorAll('canvas') ?? []) releaseCanvas(canvas);
      box?.replaceChildren();
    };
  }, [file]);

  // Follow the panel's width (pages are never drawn narrower than 800 pixels).
  useEffect(() => {
    const root = rootRef.current;
    if (!root) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const measure = (): void => setDrawWidth(Math.max(minPageDrawWidthPx, Math.round(root.clientWidth)));
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      clearTimeout(timer);
      timer = setTimeout(measure, resizeSettleMs);
    });
    observer.observe(root);
    return () => {
      clearTimeout(timer);
      observer.disconnect();
    };
  }, []);

  // Draw the current page; turning the page cancels a drawing in progress.
  useEffect(() => {
    if (opening.phase !== 'open') return;
    const { doc } = opening;
    let cancelled = false;
    let current: PageDrawing | null = null;
    setDrawing(true);
    setDrawFailed(false);
    const number = clampPage(page, doc.numPages);
    doc
      .getPage(number)
      .then(async (pdfPage) => {
        if (cancelled) return;
        const { width, height } = pdfPage.getViewport({ scale: 1 });
        const ratio = typeof window !== 'undefined' ? window.devicePixelRatio : 1;
        const scale = pageDrawScale(drawWidth, ratio, width, height);
        current = drawPage(pdfPage, scale, pageRef.current?.ownerDocument ?? globalThis.document);
        let canvas: HTMLCanvasElement;
        try {
          canvas = await current.promise;
        } finally {
          // Frees what the page holds once it is drawn; the document keeps what pages share.
          pdfPage.cleanup();
        }
        const box = pageRef.current;
        if (cancelled || !box) {
          releaseCanvas(canvas);
          return;
        }
        canvas.className = 'pdf-view__canvas';
        canvas.setAttribute('role', 'img');
        canvas.setAttribute('aria-label', pageStatus(number, doc.numPages));
        canvas.draggable = false;
        for (const old of box.querySelectorAll('canvas')) releaseCanvas(old);
        box.replaceChildren(canvas);
        setDrawing(false);
      })
      .catch((err: unknown) => {
        if (cancelled || isCancellation(err)) return;
        setDrawing(false);
        setDrawFailed(true);
      });
    return () => {
      cancelled = true;
      current?.cancel();
    };
  }, [opening, page, drawWidth]);

  const blockDrag = (event: DragEvent): void => event.preventDefault();
  const blockCopy = (event: ClipboardEvent): void => {
    if (!copyAllowed) event.preventDefault();
  };

  return (
    <div
      ref={rootRef}
      class={copyAllowed ? 'pdf-view' : 'pdf-view pdf-view--no-copy'}
      onDragStart={blockDrag}
      onCopy={blockCopy}
      onCut={blockCopy}
    >
      {opening.phase === 'opening' && (
        <p class="pdf-view__status" role="status">
          {pdfOpeningText}
        </p>
      )}
      {opening.phase === 'failed' && (
        <Banner kind="error">{opening.failure === 'password' ? pdfPasswordText : pdfFailureText}</Banner>
      )}
      {opening.phase === 'open' && (
        <nav class="pager pdf-view__pager" aria-label="Pages">
          <button
            type="button"
            class="btn btn--ghost"
            disabled={page <= 1}
            onClick={() => setPage((p) => clampPage(p - 1, opening.doc.numPages))}
          >
            {previousPageLabel}
          </button>
          <span class="pager__status" aria-live="polite">
            {pageStatus(clampPage(page, opening.doc.numPages), opening.doc.numPages)}
          </span>
          <button
            type="button"
            class="btn btn--ghost"
            disabled={page >= opening.doc.numPages}
            onClick={() => setPage((p) => clampPage(p + 1, opening.doc.numPages))}
          >
            {nextPageLabel}
          </button>
        </nav>
      )}
      {opening.phase === 'open' && drawing && (
        <p class="pdf-view__status" role="status">
          {pdfDrawingText(clampPage(page, opening.doc.numPages))}
        </p>
      )}
      {opening.phase === 'open' && drawFailed && <Banner kind="error">{pdfFailureText}</Banner>}
      <div
        ref={pageRef}
        class={drawing ? 'pdf-view__page pdf-view__page--stale' : 'pdf-view__page'}
        role="group"
        aria-label={pageLabel}
        aria-busy={drawing}
        hidden={opening.phase !== 'open' || drawFailed}
      />
    </div>
  );
}
