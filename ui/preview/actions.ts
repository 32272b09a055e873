// Opening and closing the preview: the application state holds at most one
// preview request, and a new key rebuilds the panel's content.
import { appStore, randomUuid, type AppState, type PreviewRequest } from '../app/state';
import type { Store } from '../app/store';
import type { FileDescription } from '../documents/export/file_description';
import { currentDomainName } from './services';

export interface UploadRow {
  fileName: string;
  mimeType: string;
  sizeBytes: number;
  sha256: string;
  storagePath: string;
  /** Known for uploads that were registered; keys the preview. */
  uploadId?: string;
}

export function openPreview(request: PreviewRequest, store: Store<AppState> = appStore): void {
  store.set({ preview: { ...request, expanded: false } });
}

/** Opens an uploaded document; opening the same upload again keeps what is shown. */
export function openUploadPreview(row: UploadRow, store: Store<AppState> = appStore): void {
  const key = `upload:${row.uploadId ?? row.storagePath}:${row.sha256}`;
  if (store.get().preview?.key === key) return;
  const { fileName, mimeType, sizeBytes, sha256, storagePath } = row;
  openPreview({ kind: 'upload', key, fileName, mimeType, sizeBytes, sha256, storagePath }, store);
}

export interface AnswerFile {
  description: FileDescription | null;
  answerText: string;
  promptId?: string | null;
}

/** Opens the file an answer describes (or the answer as a Word document), made anew each time. */
export function openAnswerPreview(file: AnswerFile, store: Store<AppState> = appStore): void {
  openPreview(
    {
      kind: 'answer',
      key: `answer:${randomUuid()}`,
      promptId: file.promptId ?? null,
      description: file.description,
      answerText: file.answerText,
      domainName: currentDomainName(store.get()),
    },
    store,
  );
}

export function closePreview(store: Store<AppState> = appStore): void {
  store.set({ preview: null });
}

export function setPreviewExpanded(expanded: boolean, store: Store<AppState> = appStore): void {
  const preview = store.get().preview;
  if (preview && (preview.expanded === true) !== expanded) store.set({ preview: { ...preview, expanded } });
}
