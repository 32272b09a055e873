// Whether a file really is what its extension claims, and an Office file
// carries no macros or ActiveX controls.
import { readRange, type ByteReader } from '../byte_reader';
import type { DocumentType } from './document_types';
import {
  decodeEntryName, directoryHeaderBytes, directoryHeaderSignature, findEndRecord, maxDirectoryBytes,
  maxEntries, readDirectoryBytes, u16, u32, zip32Missing,
} from './zip_format';

const headBytes = 65_536;
const pdfMarkerWindow = 1_024;
const pngSignature = [137, 80, 78, 71, 13, 10, 26, 10];
const jpegSignature = [255, 216, 255];
const zipSignature = [80, 75, 3, 4];

function startsWith(bytes: Uint8Array, prefix: readonly number[]): boolean {
  return bytes.length >= prefix.length && prefix.every((b, i) => bytes[i] === b);
}

export function hasUtf16Mark(bytes: Uint8Array): boolean {
  return startsWith(bytes, [255, 254]) || startsWith(bytes, [254, 255]);
}

function latin1(bytes: Uint8Array): string {
  let text = '';
  for (const b of bytes) text += String.fromCharCode(b);
  return text;
}

/** True when the file's bytes match its type. A failing read is thrown to the caller, not taken as a failed check. */
export async function contentCheck(type: DocumentType, reader: ByteReader): Promise<boolean> {
  const size = reader.size;
  if (!Number.isSafeInteger(size) || size <= 0) return false;
  const head = await readRange(reader, 0, Math.min(size, headBytes));
  switch (type) {
    case 'pdf':
      return latin1(head.subarray(0, pdfMarkerWindow)).includes('%PDF-');
    case 'png':
      return startsWith(head, pngSignature);
    case 'jpg':
      return startsWith(head, jpegSignature);
    case 'txt':
    case 'csv':
      return hasUtf16Mark(head) ? size % 2 === 0 : !head.includes(0);
    case 'docx':
    case 'xlsx':
    case 'pptx':
      return startsWith(head, zipSignature) && officeDirectoryPasses(type, reader);
  }
}

const mainPart: Record<'docx' | 'xlsx' | 'pptx', RegExp> = {
  docx: /^word\/[^/]+\.xml$/,
  xlsx: /^xl\/[^/]+\.xml$/,
  pptx: /^ppt\/[^/]+\.xml$/,
};

const macroPart = /(^|\/)(vbaproject\.bin|vbaprojectsignature\.bin|vbadata\.xml)$|(^|\/)(activex|macrosheets)\//;

/** The names in an Office file's ZIP directory, or null when the directory is unusable. */
export async function officeEntryNames(reader: ByteReader): Promise<string[] | null> {
  const end = await findEndRecord(reader);
  if (end === null) return null;
  const { count, directorySize, directoryOffset, position } = end;
  if (count === 0xffff || count === 0 || count > maxEntries) return null;
  if (directorySize === zip32Missing || directoryOffset === zip32Missing) return null;
  if (directoryOffset + directorySize > position || position - directoryOffset > maxDirectoryBytes) return null;
  const dir = await readDirectoryBytes(reader, end);
  const names: string[] = [];
  let at = 0;
  for (let i = 0; i < count; i++) {
    if (at + directoryHeaderBytes > dir.length || u32(dir, at) !== directoryHeaderSignature) return null;
    const nameLength = u16(dir, at + 28);
    const nameEnd = at + directoryHeaderBytes + nameLength;
    if (nameEnd > dir.length) return null;
    names.push(decodeEntryName(dir.subarray(at + directoryHeaderBytes, nameEnd)));
    at = nameEnd + u16(dir, at + 30) + u16(dir, at + 32);
  }
  return names;
}

async function officeDirectoryPasses(type: 'docx' | 'xlsx' | 'pptx', reader: ByteReader): Promise<boolean> {
  const names = await officeEntryNames(reader);
  if (names === null) return false;
  const lower = names.map((n) => n.toLowerCase().replaceAll('\\', '/'));
  return (
    lower.includes('[content_types].xml') &&
    lower.some((n) => mainPart[type].test(n)) &&
    !lower.some((n) => macroPart.test(n))
  );
}
