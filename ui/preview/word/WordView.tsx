// The Word view: the document drawn page by page in a sandboxed frame that
// can run nothing, load nothing from outside and follow no link.
import { useEffect, useRef, useState } from 'preact/hooks';

import { Banner } from '../../design';
import { LatestDrawQueue } from './draw_queue';
import { drawWord, fitPages, prepareFrame, setFrameCopyAllowed, type DrawnWord } from './draw';
import './word.css';

export const wordPreparingText = 'Preparing the Word preview';
export const wordFailureText = 'The Word preview could not be shown. You can still download the file.';

type Phase = 'drawing' | 'shown' | 'failed';

export interface WordViewProps {
  bytes: Uint8Array;
  copyAllowed: boolean;
}

export function WordView({ bytes, copyAllowed }: WordViewProps) {
  const frameRef = useRef<HTMLIFrameElement>(null);
  const [phase, setPhase] = useState<Phase>('drawing');
  const [queue] = useState(() => new LatestDrawQueue());
  const drawn = useRef<DrawnWord | null>(null);
  /** The frame document drawn into, or being drawn into. */
  const drawnIn = useRef<Document | null>(null);
  const waitingForFrame = useRef(false);
  const copyAllowedRef = useRef(copyAllowed);
  copyAllowedRef.current = copyAllowed;
  const bytesRef = useRef(bytes);
  bytesRef.current = bytes;

  const frameDocument = (): Document | null => {
    const doc = frameRef.current?.contentDocument ?? null;
    if (doc) prepareFrame(doc, { copyAllowed: () => copyAllowedRef.current });
    return doc;
  };

  const fit = (): void => {
    const frame = frameRef.current;
    const doc = frame?.contentDocument;
    if (!frame || !doc || !drawn.current) return;
    const width = doc.documentElement.clientWidth || frame.clientWidth;
    fitPages(drawn.current.pages, width);
  };

  const startDrawing = (file: Uint8Array): void => {
    setPhase('drawing');
    void queue.run(async (job) => {
      const doc = frameDocument();
      if (!doc) {
        // The frame has no document yet; its load event starts the drawing.
        waitingForFrame.current = true;
        return;
      }
      drawnIn.current = doc;
      let next: DrawnWord;
      try {
        next = await drawWord(doc, file);
      } catch {
        if (!job.current()) return;
        drawn.current?.dispose();
        drawn.current = null;
        setPhase('failed');
        return;
      }
      if (!job.current()) {
        next.dispose();
        return;
      }
      drawn.current?.dispose();
      drawn.current = next;
      next.show();
      setFrameCopyAllowed(doc, copyAllowedRef.current);
      fit();
      setPhase('shown');
    });
  };

  useEffect(() => startDrawing(bytes), [bytes]);

  // A frame that is moved in the page gets a new, empty document: draw again into it.
  const onFrameLoad = (): void => {
    const doc = frameRef.current?.contentDocument;
    if (!doc || doc === drawnIn.current || (drawnIn.current === null && !waitingForFrame.current)) return;
    waitingForFrame.current = false;
    drawnIn.current = null;
    drawn.current?.dispose();
    drawn.current = null;
    startDrawing(bytesRef.current);
  };

  useEffect(() => {
    const doc = frameDocument();
    if (doc) setFrameCopyAllowed(doc, copyAllowed);
  }, [copyAllowed]);

  useEffect(() => {
    const frame = frameRef.current;
    let observer: ResizeObserver | null = null;
    if (frame && typeof ResizeObserver !== 'undefined') {
      observer = new ResizeObserver(() => fit());
      observer.observe(frame);
    } else {
      window.addEventListener('resize', fit);
    }
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', fit);
      queue.close();
      drawn.current?.dispose();
      drawn.current = null;
      const doc = frame?.contentDocument;
      doc?.body?.replaceChildren();
    };
  }, []);

  return (
    <div class="word-view" data-phase={phase}>
      {/* The frame comes first and is never moved by what shows beside it: moving it would empty it. */}
      <iframe
        ref={frameRef}
        class="word-view__frame"
        title="Word document"
        sandbox="allow-same-origin"
        referrerpolicy="no-referrer"
        hidden={phase === 'failed'}
        onLoad={onFrameLoad}
      />
      {phase === 'drawing' && (
        <p class="word-view__status" role="status">
          {wordPreparingText}
        </p>
      )}
      {phase === 'failed' && <Banner kind="error">{wordFailureText}</Banner>}
    </div>
  );
}
