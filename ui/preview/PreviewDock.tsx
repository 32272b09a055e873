// The preview dock beside the conversation: it prepares the file of the
// current preview request and shows its header, downloads, warnings and view.
// Closing the dock or opening another file stops the work under way and
// releases what the preview held.
import type { TargetedKeyboardEvent, TargetedPointerEvent } from 'preact';
import { useContext, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';

import { useAppState } from '../app/hooks';
import { appStore, type AppState, type PreviewRequest } from '../app/state';
import type { Store } from '../app/store';
import { Banner, Icon, ProgressBar, SvgIcon } from '../design';
import { circle, rect, type Drawing } from '../design/drawing';
import { closePreview, setPreviewExpanded } from './actions';
import { DownloadBar } from './components/DownloadBar';
import { ViewBody } from './components/ViewBody';
import { PreviewAborted } from './fetch_upload';
import { clampDockWidth, dockWidthAfterKey, maxDockWidth, MIN_DOCK_WIDTH_PX, openingDockWidth } from './layout';
import { PREVIEW_FAILED_MESSAGE, PreviewError, readPreviewRequest } from './prepare_upload';
import { PreviewServicesContext, type PreviewServices } from './services';
import {
  CLOSE_LABEL,
  DEFAULT_KIND_LABEL,
  DOCK_LABEL,
  downloadingText,
  EXPAND_LABEL,
  PREPARING_TEXT,
  PREPARING_TITLE,
  RESIZE_HINT,
  RESIZE_LABEL,
  RESTORE_LABEL,
} from './texts';
import type { PreparedPreview, PreviewView } from './views';
import './preview.css';

type Preparation =
  | { phase: 'preparing'; progress: { done: number; total: number } | null }
  | { phase: 'ready'; prepared: PreparedPreview }
  | { phase: 'failed'; message: string };

const VIEW_ICONS: Record<PreviewView['kind'] | 'pending', Drawing> = {
  docx: [rect(5, 3, 14, 18, 2), 'M8 8h8', 'M8 12h8', 'M8 16h5'],
  pdf: [rect(5, 3, 14, 18, 2), 'M8 9h8', 'M8 13h4'],
  'pdf-large': [rect(5, 3, 14, 18, 2), 'M8 9h8', 'M8 13h4'],
  sheets: [rect(3, 4, 18, 16, 2), 'M3 10h18', 'M3 15h18', 'M9 4v16', 'M15 4v16'],
  slides: [rect(3, 4, 18, 12, 2), 'M12 16v4', 'M8 20h8'],
  image: [rect(3, 4, 18, 16, 2), circle(9, 10, 2), 'M3 18l6-5 4 3 3-2 5 4'],
  email: [rect(3, 5, 18, 14, 2), 'M3 7l9 6 9-6'],
  text: ['M5 6h14', 'M5 10h14', 'M5 14h14', 'M5 18h9'],
  notice: [circle(12, 12, 9), 'M12 8v5', 'M12 16v.01'],
  pending: [rect(5, 3, 14, 18, 2)],
};

/** The last width the user set in this run of the application. */
let lastSetWidth: number | null = null;

/** Forgets the width set in this run (tests). */
export function forgetDockWidth(): void {
  lastSetWidth = null;
}

function useDockWidth() {
  const [width, setWidth] = useState(() => openingDockWidth(window.innerWidth, lastSetWidth));
  useEffect(() => {
    const onResize = () => setWidth((w) => clampDockWidth(w, window.innerWidth));
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  const set = (next: number) => {
    const kept = clampDockWidth(next, window.innerWidth);
    lastSetWidth = kept;
    setWidth(kept);
  };
  return [width, set] as const;
}

/** Prepares the request; a result that arrives after the dock moved on is disposed at once. */
function usePreparation(request: PreviewRequest, services: PreviewServices, store: Store<AppState>): Preparation {
  const [preparation, setPreparation] = useState<Preparation>({ phase: 'preparing', progress: null });
  useEffect(() => {
    const controller = new AbortController();
    let held: PreparedPreview | null = null;
    const typed = readPreviewRequest(request);
    const work =
      typed === null
        ? Promise.reject(new PreviewError(PREVIEW_FAILED_MESSAGE))
        : typed.kind === 'upload'
          ? services.prepareUpload(
              typed,
              (done, total) => {
                if (!controller.signal.aborted) setPreparation({ phase: 'preparing', progress: { done, total } });
              },
              controller.signal,
            )
          : services.prepareAnswer(typed, store.get(), controller.signal);
    work.then(
      (prepared) => {
        if (controller.signal.aborted) {
          prepared.dispose();
          return;
        }
        held = prepared;
        setPreparation({ phase: 'ready', prepared });
      },
      (error: unknown) => {
        if (controller.signal.aborted || error instanceof PreviewAborted) return;
        const message = error instanceof PreviewError && error.message ? error.message : PREVIEW_FAILED_MESSAGE;
        setPreparation({ phase: 'failed', message });
      },
    );
    return () => {
      controller.abort();
      held?.dispose();
    };
    // The dock is keyed by the request's key: one preparation per mount.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return preparation;
}

interface DockProps {
  request: PreviewRequest;
  copyAllowed: boolean;
  services: PreviewServices;
  store: Store<AppState>;
}

function Dock({ request, copyAllowed, services, store }: DockProps) {
  const preparation = usePreparation(request, services, store);
  const [width, setWidth] = useDockWidth();
  const dock = useRef<HTMLElement>(null);
  const dragging = useRef(false);
  const expanded = request.expanded === true;

  // Focus moves into the dock when it opens and back where it was when it closes.
  useLayoutEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    dock.current?.focus();
    return () => {
      if (before && before.isConnected) before.focus();
    };
  }, []);

  useEffect(() => {
    if (!expanded) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        setPreviewExpanded(false, store);
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [expanded, store]);

  const onSeparatorKey = (event: TargetedKeyboardEvent<HTMLDivElement>) => {
    const next = dockWidthAfterKey(event.key, width, window.innerWidth);
    if (next === null) return;
    event.preventDefault();
    setWidth(next);
  };
  const widthAt = (clientX: number) => (dock.current?.getBoundingClientRect().right ?? window.innerWidth) - clientX;
  const onPointerDown = (event: TargetedPointerEvent<HTMLDivElement>) => {
    dragging.current = true;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    event.preventDefault();
  };
  const onPointerMove = (event: TargetedPointerEvent<HTMLDivElement>) => {
    if (dragging.current) setWidth(widthAt(event.clientX));
  };
  const onPointerUp = (event: TargetedPointerEvent<HTMLDivElement>) => {
    dragging.current = false;
    event.currentTarget.releasePointerCapture?.(event.pointerId);
  };

  const prepared = preparation.phase === 'ready' ? preparation.prepared : null;
  const fileName = typeof request.fileName === 'string' && request.fileName !== '' ? request.fileName : null;
  const title = prepared?.title || fileName || PREPARING_TITLE;
  const kindLabel = prepared?.kindLabel || DEFAULT_KIND_LABEL;
  const blockCopy = (event: Event) => {
    if (!copyAllowed) event.preventDefault();
  };

  return (
    <aside
      ref={dock}
      tabIndex={-1}
      class={['shell__preview', 'preview-dock', expanded ? 'shell__preview--expanded preview-dock--expanded' : ''].filter(Boolean).join(' ')}
      style={expanded ? undefined : { width: `${width}px` }}
      aria-label={DOCK_LABEL}
      data-testid="preview-dock"
    >
      {!expanded && (
        <div
          class="preview-dock__separator"
          role="separator"
          aria-orientation="vertical"
          aria-label={RESIZE_LABEL}
          title={RESIZE_HINT}
          aria-valuemin={MIN_DOCK_WIDTH_PX}
          aria-valuemax={maxDockWidth(window.innerWidth)}
          aria-valuenow={width}
          tabIndex={0}
          onKeyDown={onSeparatorKey}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerUp}
          onPointerCancel={onPointerUp}
        />
      )}
      <div class="preview-dock__inner">
        <header class="preview-dock__header">
          <SvgIcon drawing={VIEW_ICONS[prepared?.content.kind ?? 'pending']} size="1.5em" />
          <div class="preview-dock__titles">
            <h2 class="preview-dock__title" title={title}>
              {title}
            </h2>
            <p class="preview-dock__kind">{kindLabel}</p>
          </div>
          <button
            type="button"
            class="btn btn--ghost"
            aria-label={expanded ? RESTORE_LABEL : EXPAND_LABEL}
            title={expanded ? RESTORE_LABEL : EXPAND_LABEL}
            aria-pressed={expanded}
            onClick={() => setPreviewExpanded(!expanded, store)}
          >
            <SvgIcon drawing={expanded ? ['M9 4v5H4', 'M15 4v5h5', 'M9 20v-5H4', 'M15 20v-5h5'] : ['M4 9V4h5', 'M20 9V4h-5', 'M4 15v5h5', 'M20 15v5h-5']} />
          </button>
          <button type="button" class="btn btn--ghost" aria-label={CLOSE_LABEL} title={CLOSE_LABEL} onClick={() => closePreview(store)}>
            <Icon name="close" />
          </button>
        </header>
        {prepared && (
          <>
            <DownloadBar downloads={prepared.downloads} promptId={prepared.promptId} deps={services.downloads} showInFolder={services.showInFolder} />
            {prepared.warnings.map((warning) => (
              <Banner key={warning} kind="info">
                {warning}
              </Banner>
            ))}
          </>
        )}
        <div
          class={copyAllowed ? 'preview-dock__body' : 'preview-dock__body preview-dock__body--no-copy'}
          onCopy={blockCopy}
          onCut={blockCopy}
          onDragStart={(event) => event.preventDefault()}
        >
          {preparation.phase === 'preparing' &&
            (preparation.progress ? (
              <ProgressBar
                label={downloadingText(preparation.progress.done, preparation.progress.total)}
                value={preparation.progress.done}
                max={preparation.progress.total}
              />
            ) : (
              <ProgressBar label={PREPARING_TEXT} />
            ))}
          {preparation.phase === 'failed' && <Banner kind="warning">{preparation.message}</Banner>}
          {prepared && <ViewBody content={prepared.content} copyAllowed={copyAllowed} />}
        </div>
      </div>
    </aside>
  );
}

export interface PreviewDockProps {
  store?: Store<AppState>;
}

/** The dock of the current preview request; nothing while no file is open. */
export function PreviewDock({ store = appStore }: PreviewDockProps) {
  const services = useContext(PreviewServicesContext);
  const request = useAppState((s) => s.preview, store);
  const copyAllowed = useAppState((s) => s.sessionSettings.allowCopy, store);
  if (!request) return null;
  return <Dock key={request.key} request={request} copyAllowed={copyAllowed} services={services} store={store} />;
}
