import { describe, expect, it, vi } from 'vitest';

import { prepareUploadPreview, PreviewError, READER_LOAD_FAILED_MESSAGE, type UploadPreviewRequest } from './prepare_upload';
import { fakeStorage, memoryCache, sha256Of, STORAGE_PATH } from './test_support';

// The readers of workbooks and presentations load with their libraries when a
// file of their kind is first viewed; here that load fails as a missing chunk does.
vi.mock('../documents/office/workbook_view', () => {
  throw new TypeError('Importing a module script failed.');
});
vi.mock('../documents/office/presentation', () => {
  throw new TypeError('Importing a module script failed.');
});

const MIME = {
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  pptx: 'application/vnd.openxmlformats-officedocument.presentationml.presentation',
};

describe('a reader whose code cannot be loaded', () => {
  it.each([
    ['book.xlsx', MIME.xlsx],
    ['deck.pptx', MIME.pptx],
  ])('%s: the preview says the viewer could not be loaded, not that the file is unreadable', async (fileName, mimeType) => {
    const bytes = new TextEncoder().encode('PK not really a package');
    const request: UploadPreviewRequest = {
      kind: 'upload',
      key: 'u-1',
      fileName,
      mimeType,
      sizeBytes: bytes.length,
      sha256: sha256Of(bytes),
      storagePath: STORAGE_PATH,
    };
    const storage = fakeStorage(bytes);
    const failure = prepareUploadPreview(request, { connection: storage.connection, cache: memoryCache() });
    await expect(failure).rejects.toBeInstanceOf(PreviewError);
    await expect(failure).rejects.toThrow(READER_LOAD_FAILED_MESSAGE);
  });
});
