// What a finished upload hands to the conversation.

import type { DocumentType } from '../documents/checks/document_types';
import type { Extraction } from '../documents/extract/extraction';
import type { CheckedFile } from './check';
import type { UploadDetails, UploadResult } from './flow';

export interface UploadAttachment {
  uploadId: string;
  fileName: string;
  mimeType: string;
  sizeBytes: number;
  sha256: string;
  type: DocumentType;
  storagePath: string;
  reason: string;
  description: string;
  /** ISO 8601. */
  createdAt: string;
  extraction: Extraction;
}

export function buildAttachment(file: CheckedFile, details: UploadDetails, result: UploadResult, extraction: Extraction): UploadAttachment {
  const { upload } = result;
  return {
    uploadId: upload.id,
    fileName: upload.fileName,
    mimeType: upload.mimeType,
    sizeBytes: upload.sizeBytes,
    sha256: upload.sha256,
    type: file.type,
    storagePath: result.storagePath,
    reason: details.reason,
    description: details.description,
    createdAt: new Date(upload.createdAt * 1_000).toISOString(),
    extraction,
  };
}
