import { describe, expect, it } from 'vitest';

import { initialAppState, type AppState } from '../app/state';
import { createStore } from '../app/store';
import { closePreview, openAnswerPreview, openUploadPreview, setPreviewExpanded } from './actions';
import { readPreviewRequest } from './prepare_upload';

const row = { uploadId: 'up-1', fileName: 'a.pdf', mimeType: 'application/pdf', sizeBytes: 10, sha256: 'a'.repeat(64), storagePath: 'u/a.pdf' };

describe('opening and closing the preview', () => {
  it('opens an upload as a request the dock can read, and keeps it when the same upload opens again', () => {
    const store = createStore(initialAppState());
    openUploadPreview(row, store);
    const first = store.get().preview;
    expect(readPreviewRequest(first)).toMatchObject({ kind: 'upload', fileName: 'a.pdf', storagePath: 'u/a.pdf' });
    setPreviewExpanded(true, store);
    openUploadPreview(row, store);
    expect(store.get().preview).toMatchObject({ key: first!.key, expanded: true });
    openUploadPreview({ ...row, uploadId: 'up-2' }, store);
    expect(store.get().preview).toMatchObject({ expanded: false });
    expect(store.get().preview!.key).not.toBe(first!.key);
  });

  it('makes an answer anew each time it opens, with the domain in use', () => {
    const store = createStore<AppState>({ ...initialAppState(), profile: { id: 'p', username: 'u', displayName: 'U', role: 'user' as const, domainId: null } });
    openAnswerPreview({ description: null, answerText: 'Hi', promptId: 'pr-1' }, store);
    const first = store.get().preview!;
    openAnswerPreview({ description: null, answerText: 'Hi', promptId: 'pr-1' }, store);
    expect(store.get().preview!.key).not.toBe(first.key);
    expect(readPreviewRequest(store.get().preview)).toMatchObject({ kind: 'answer', promptId: 'pr-1', answerText: 'Hi', domainName: '' });
  });

  it('clears the request when closed; expanding without one does nothing', () => {
    const store = createStore(initialAppState());
    openUploadPreview(row, store);
    closePreview(store);
    expect(store.get().preview).toBeNull();
    setPreviewExpanded(true, store);
    expect(store.get().preview).toBeNull();
  });
});
