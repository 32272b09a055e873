// The document types that may be uploaded, and the extensions that never may.

export type DocumentType = 'pdf' | 'docx' | 'xlsx' | 'pptx' | 'txt' | 'csv' | 'png' | 'jpg';

export interface DocumentTypeInfo {
  type: DocumentType;
  extensions: readonly string[];
  mimeType: string;
  /** Label shown in the upload dialog. */
  label: string;
}

/** In this order: the order decides ties. */
export const documentTypes: readonly DocumentTypeInfo[] = [
  { type: 'pdf', extensions: ['pdf'], mimeType: 'application/pdf', label: 'PDF' },
  { type: 'docx', extensions: ['docx'], mimeType: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', label: 'Word (.docx)' },
  { type: 'xlsx', extensions: ['xlsx'], mimeType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', label: 'Excel (.xlsx)' },
  { type: 'pptx', extensions: ['pptx'], mimeType: 'application/vnd.openxmlformats-officedocument.presentationml.presentation', label: 'PowerPoint (.pptx)' },
  { type: 'txt', extensions: ['txt'], mimeType: 'text/plain', label: 'Text (.txt)' },
  { type: 'csv', extensions: ['csv'], mimeType: 'text/csv', label: 'CSV' },
  { type: 'png', extensions: ['png'], mimeType: 'image/png', label: 'PNG' },
  { type: 'jpg', extensions: ['jpg', 'jpeg'], mimeType: 'image/jpeg', label: 'JPG' },
];

/** Macro-enabled Office formats, old binary Office formats, programs and scripts. */
export const blockedExtensions: readonly string[] = [
  'docm', 'dotm', 'xlsm', 'xltm', 'xlam', 'xlsb', 'xla', 'pptm', 'potm', 'ppsm', 'ppam', 'sldm',
  'doc', 'dot', 'xls', 'xlt', 'ppt', 'pot', 'pps',
  'exe', 'com', 'bat', 'cmd', 'msi', 'msp', 'mst', 'scr', 'pif', 'cpl', 'dll', 'sys', 'drv', 'ocx',
  'ps1', 'psm1', 'psd1', 'vbs', 'vbe', 'js', 'jse', 'mjs', 'cjs', 'wsf', 'wsh', 'wsc', 'hta', 'jar',
  'lnk', 'url', 'reg', 'inf', 'scf', 'sh', 'app', 'apk', 'appx', 'appxbundle', 'msix', 'msixbundle',
  'gadget', 'iso', 'img', 'vhd', 'vhdx', 'chm', 'application', 'xll', 'py', 'pyw', 'html', 'htm', 'svg',
];

const blockedSet = new Set(blockedExtensions);

/** The part of a path after its last "/" or "\". */
export function baseName(name: string): string {
  return name.slice(Math.max(name.lastIndexOf('/'), name.lastIndexOf('\\')) + 1);
}

/** Lower-cased text after the last dot of the base name, ignoring trailing dots and spaces. */
export function extensionOf(name: string): string | null {
  const base = baseName(name).replace(/[. ]+$/, '');
  const dot = base.lastIndexOf('.');
  if (dot <= 0) return null;
  return base.slice(dot + 1).toLowerCase();
}

export function isBlockedName(name: string): boolean {
  const ext = extensionOf(name);
  return ext !== null && blockedSet.has(ext);
}

export function typeInfo(type: DocumentType): DocumentTypeInfo {
  return documentTypes.find((t) => t.type === type)!;
}

export function typeOfName(name: string): DocumentType | null {
  const ext = extensionOf(name);
  if (ext === null) return null;
  return documentTypes.find((t) => t.extensions.includes(ext))?.type ?? null;
}

export function mimeTypeOfName(name: string): string | null {
  const type = typeOfName(name);
  return type === null ? null : typeInfo(type).mimeType;
}
