// Extensions, MIME types and save-panel filter names of made files.

export type FileExtension = 'docx' | 'xlsx' | 'pptx' | 'pdf' | 'svg' | 'png' | 'eml';

export const FILE_TYPES: Record<FileExtension, { mimeType: string; filterName: string }> = {
  docx: { mimeType: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', filterName: 'Word document' },
  xlsx: { mimeType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', filterName: 'Excel workbook' },
  pptx: { mimeType: 'application/vnd.openxmlformats-officedocument.presentationml.presentation', filterName: 'PowerPoint presentation' },
  pdf: { mimeType: 'application/pdf', filterName: 'PDF document' },
  svg: { mimeType: 'image/svg+xml', filterName: 'SVG image' },
  png: { mimeType: 'image/png', filterName: 'PNG image' },
  eml: { mimeType: 'message/rfc822', filterName: 'Email message' },
};

export interface BuiltFile {
  fileName: string;
  extension: FileExtension;
  mimeType: string;
  filterName: string;
  bytes: Uint8Array;
}

export function builtFile(fileName: string, extension: FileExtension, bytes: Uint8Array): BuiltFile {
  return { fileName, extension, ...FILE_TYPES[extension], bytes };
}
