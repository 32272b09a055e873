// The central directory of an OOXML package, read through a byte reader.
import { readRange, type ByteReader } from '../byte_reader';
import {
  decodeEntryName, directoryHeaderBytes, directoryHeaderSignature, findEndRecord, localHeaderBytes,
  maxDirectoryBytes, maxEntries, u16, u32, zip32Missing,
} from '../checks/zip_format';

export interface DirectoryEntry {
  name: string;
  nameBytes: Uint8Array;
  versionMadeBy: number;
  versionNeeded: number;
  flags: number;
  method: number;
  time: number;
  date: number;
  crc32: number;
  compressedSize: number;
  uncompressedSize: number;
  internalAttributes: number;
  externalAttributes: number;
  localHeaderOffset: number;
}

/** The package's entries in directory order, or null when the directory is unusable or untrustworthy. */
export async function readDirectory(reader: ByteReader): Promise<DirectoryEntry[] | null> {
  const end = await findEndRecord(reader);
  if (end === null) return null;
  const { count, directorySize, directoryOffset, position } = end;
  if (count === 0xffff || count === 0 || count > maxEntries) return null;
  if (directorySize === zip32Missing || directoryOffset === zip32Missing) return null;
  if (directoryOffset + directorySize > position) return null;
  if (directorySize < directoryHeaderBytes || directorySize > maxDirectoryBytes) return null;
  const dir = await readRange(reader, directoryOffset, directorySize);
  const entries: DirectoryEntry[] = [];
  let at = 0;
  for (let i = 0; i < count; i++) {
    if (at + directoryHeaderBytes > dir.length || u32(dir, at) !== directoryHeaderSignature) return null;
    const nameLength = u16(dir, at + 28);
    const nameEnd = at + directoryHeaderBytes + nameLength;
    if (nameEnd > dir.length) return null;
    const nameBytes = dir.slice(at + directoryHeaderBytes, nameEnd);
    const entry: DirectoryEntry = {
      name: decodeEntryName(nameBytes),
      nameBytes,
      versionMadeBy: u16(dir, at + 4),
      versionNeeded: u16(dir, at + 6),
      flags: u16(dir, at + 8),
      method: u16(dir, at + 10),
      time: u16(dir, at + 12),
      date: u16(dir, at + 14),
      crc32: u32(dir, at + 16),
      compressedSize: u32(dir, at + 20),
      uncompressedSize: u32(dir, at + 24),
      internalAttributes: u16(dir, at + 36),
      externalAttributes: u32(dir, at + 38),
      localHeaderOffset: u32(dir, at + 42),
    };
    if (entry.localHeaderOffset + localHeaderBytes + entry.compressedSize > reader.size) return null;
    entries.push(entry);
    at = nameEnd + u16(dir, at + 30) + u16(dir, at + 32);
  }
  return entries;
}

export function isFolder(entry: DirectoryEntry): boolean {
  return entry.name.endsWith('/') || entry.name.endsWith('\\');
}
