// What the preview panel shows: one view of a file, the files it offers to
// save, and the warnings about what it leaves out.
import type { ByteReader } from '../documents/byte_reader';
import type { PreviewContent } from '../documents/export/build';
import type { DocumentType } from '../documents/checks/document_types';
import type { FileExtension } from '../documents/export/file_types';

/** A view of a file. Answer files give the first six kinds; uploads all of them. */
export type PreviewView =
  | PreviewContent
  /** A PDF too large for memory, read in ranges from the preview cache. */
  | { kind: 'pdf-large'; source: ByteReader }
  | { kind: 'text'; text: string }
  | { kind: 'notice'; message: string };

/** A copy kept by the host's preview cache, verified against the upload's fingerprint. */
export interface CachedCopy {
  handle: string;
  sha256: string;
}

/** One file the preview offers to save. */
export interface PreviewDownload {
  key: string;
  label: string;
  fileName: string;
  /** The file's bytes, or the cached copy of a large upload. */
  source: { bytes: Uint8Array } | { cached: CachedCopy };
  filterName: string;
  /** The file's extension as `log_export` records it. */
  exportType: FileExtension | DocumentType;
}

export interface PreparedPreview {
  title: string;
  kindLabel: string;
  content: PreviewView;
  downloads: PreviewDownload[];
  warnings: string[];
  /** The question whose answer made the file; null for uploads. */
  promptId: string | null;
  /** Releases what the preview holds (a cache entry); safe to call more than once. */
  dispose(): void;
}
