// History: the signed-in person's own prompts and uploads, newest first, with
// one search box over both panels.
import { useEffect, useMemo, useState } from 'preact/hooks';

import { useAppState } from '../app/hooks';
import type { Store } from '../app/store';
import { chatActions } from '../chat/actions';
import { Button, Field } from '../design';
import { openUploadPreview, type UploadRow as PreviewRow } from '../preview/actions';
import {
  createPromptsPanel,
  createUploadsPanel,
  promptsView,
  uploadsView,
  type PanelView,
  type PromptsPanel,
  type UploadsPanel,
} from './panels';
import { serverHistoryReads, type HistoryReads } from './reads';
import { decisionBadge, istTime, uploadSizeText, uploadType, type PromptRow, type UploadRow } from './rows';
import './history.css';

export const HISTORY_TITLE = 'History';
export const HISTORY_INTRO = 'Your own prompts and uploads, newest first. History is read-only.';
export const SEARCH_LABEL = 'Search your prompts and uploads';
export const ASK_AGAIN_TITLE = 'Ask again: opens the chat with this text';
export const SEPARATOR = ' • ';

export interface HistoryScreenProps {
  reads?: HistoryReads;
  /** "Ask again": the chat opens with the text in its question box. */
  onAskAgain?: (text: string) => void;
  /** "Preview": the upload opens in the preview panel. */
  onPreview?: (row: PreviewRow) => void;
}

function useStoreState<S extends object>(store: Store<S>): S {
  const [state, setState] = useState(() => store.get());
  useEffect(() => {
    setState(store.get());
    return store.subscribe((next) => setState(next));
  }, [store]);
  return state;
}

export function HistoryScreen({
  reads = serverHistoryReads,
  onAskAgain = (text) => chatActions.reusePrompt(text, { fromHistory: true }),
  onPreview = (row) => openUploadPreview(row),
}: HistoryScreenProps) {
  const profileId = useAppState((s) => s.profile?.id ?? null);
  const [text, setText] = useState('');
  const panels = useMemo(
    () => (profileId === null ? null : { prompts: createPromptsPanel(reads, profileId), uploads: createUploadsPanel(reads, profileId) }),
    [reads, profileId],
  );
  useEffect(() => {
    if (!panels) return undefined;
    return () => {
      panels.prompts.dispose();
      panels.uploads.dispose();
    };
  }, [panels]);

  const search = (value: string) => {
    setText(value);
    panels?.prompts.setSearch(value);
    panels?.uploads.setSearch(value);
  };

  return (
    <section class="history" aria-labelledby="history-title" data-screen="history">
      <header class="history__header">
        <h1 id="history-title" class="page-title">
          {HISTORY_TITLE}
        </h1>
        <p class="muted">{HISTORY_INTRO}</p>
        <Field type="search" label={SEARCH_LABEL} value={text} onValue={search} class="history__search" autoComplete="off" />
      </header>
      {panels && (
        <div class="history__panels">
          <PromptsSection panel={panels.prompts} onAskAgain={onAskAgain} />
          <UploadsSection panel={panels.uploads} onPreview={onPreview} />
        </div>
      )}
    </section>
  );
}

function PanelBody<T extends { id: string }>({
  view,
  item,
  olderLabel,
  onOlder,
  testId,
}: {
  view: PanelView<T>;
  item: (row: T) => preact.ComponentChild;
  olderLabel: string;
  onOlder: () => void;
  testId: string;
}) {
  return (
    <>
      {view.empty !== null && (
        <p class="muted history__empty" role="status" data-testid={`${testId}-empty`}>
          {view.empty}
        </p>
      )}
      {view.groups.map((group) => (
        <section key={group.day} class="history__day" aria-label={group.day}>
          <h3 class="history__day-title">{group.day}</h3>
          <ul class="history__rows" data-testid={`${testId}-rows`}>
            {group.rows.map((row) => (
              <li key={row.id} class="history__row">
                {item(row)}
              </li>
            ))}
          </ul>
        </section>
      ))}
      {(view.showOlder || view.loadingOlder) && (
        <div class="row">
          <Button busy={view.loadingOlder} onClick={onOlder} data-testid={`${testId}-older`}>
            {olderLabel}
          </Button>
        </div>
      )}
    </>
  );
}

function PromptsSection({ panel, onAskAgain }: { panel: PromptsPanel; onAskAgain: (text: string) => void }) {
  const state = useStoreState(panel.store);
  const view = useMemo(() => promptsView(state), [state]);
  return (
    <section class="card history__panel" aria-labelledby="history-prompts-title" data-testid="history-prompts">
      <h2 id="history-prompts-title">Prompts</h2>
      <PanelBody
        view={view}
        testId="prompts"
        olderLabel="Show older prompts"
        onOlder={() => void panel.showOlder()}
        item={(row: PromptRow) => <PromptItem row={row} onAskAgain={onAskAgain} />}
      />
    </section>
  );
}

function PromptItem({ row, onAskAgain }: { row: PromptRow; onAskAgain: (text: string) => void }) {
  const badge = decisionBadge(row.decision);
  return (
    <>
      <p class="history__text">{row.text}</p>
      <div class="history__meta">
        <span class="muted">{istTime(row.createdMs)}</span>
        {badge && <span class={`history__badge history__badge--${row.decision}`}>{badge}</span>}
        <button
          type="button"
          class="btn btn--ghost history__action"
          title={ASK_AGAIN_TITLE}
          aria-label={`${ASK_AGAIN_TITLE}: ${row.text.slice(0, 80)}`}
          data-testid="history-ask-again"
          onClick={() => onAskAgain(row.text)}
        >
          Ask again
        </button>
      </div>
    </>
  );
}

function UploadsSection({ panel, onPreview }: { panel: UploadsPanel; onPreview: (row: PreviewRow) => void }) {
  const state = useStoreState(panel.store);
  const view = useMemo(() => uploadsView(state), [state]);
  return (
    <section class="card history__panel" aria-labelledby="history-uploads-title" data-testid="history-uploads">
      <h2 id="history-uploads-title">Uploads</h2>
      <PanelBody
        view={view}
        testId="uploads"
        olderLabel="Show older uploads"
        onOlder={() => void panel.showOlder()}
        item={(row: UploadRow) => <UploadItem row={row} onPreview={onPreview} />}
      />
    </section>
  );
}

/** The line under an upload's name: type, size and time. */
export function uploadLine(row: UploadRow): string {
  return [row.fileName, uploadType(row).label, uploadSizeText(row.sizeBytes), istTime(row.createdMs)].join(SEPARATOR);
}

function UploadItem({ row, onPreview }: { row: UploadRow; onPreview: (row: PreviewRow) => void }) {
  const type = uploadType(row);
  return (
    <>
      <p class="history__text" data-testid="upload-line">
        <strong class="history__file">{row.fileName}</strong>
        {uploadLine(row).slice(row.fileName.length)}
      </p>
      {row.reason !== '' && <p class="history__detail">Reason: {row.reason}</p>}
      {row.description !== '' && <p class="history__detail">Description: {row.description}</p>}
      <div class="history__meta">
        <Button
          kind="ghost"
          class="history__action"
          disabled={!type.previewable}
          aria-label={`Preview ${row.fileName}`}
          data-testid="history-preview"
          onClick={() =>
            onPreview({
              uploadId: row.id,
              fileName: row.fileName,
              mimeType: row.mimeType,
              sizeBytes: row.sizeBytes,
              sha256: row.sha256,
              storagePath: row.storagePath,
            })
          }
        >
          Preview
        </Button>
      </div>
    </>
  );
}
