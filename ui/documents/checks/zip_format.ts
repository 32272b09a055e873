// Low-level facts of the ZIP format shared by the content check and the
// package reader.
import { readRange, type ByteReader } from '../byte_reader';

export const localHeaderSignature = 0x04034b50; // 67 324 752
export const directoryHeaderSignature = 0x02014b50; // 33 639 248
export const endRecordSignature = 0x06054b50; // 101 010 256
export const endRecordBytes = 22;
export const localHeaderBytes = 30;
export const directoryHeaderBytes = 46;
/** The end record and the longest comment it may carry. */
export const endSearchBytes = 65_557;
export const maxEntries = 20_000;
export const maxDirectoryBytes = 8_388_608;
export const zip32Missing = 0xffffffff;

export function u16(bytes: Uint8Array, at: number): number {
  return bytes[at]! | (bytes[at + 1]! << 8);
}

export function u32(bytes: Uint8Array, at: number): number {
  return (bytes[at]! | (bytes[at + 1]! << 8) | (bytes[at + 2]! << 16) | (bytes[at + 3]! << 24)) >>> 0;
}

export interface EndRecord {
  /** Position of the end record in the file. */
  position: number;
  count: number;
  directorySize: number;
  directoryOffset: number;
  /** The last bytes of the file, from `tailOffset`. */
  tail: Uint8Array;
  tailOffset: number;
}

/** Finds the end-of-central-directory record by searching backwards through the file's tail. */
export async function findEndRecord(reader: ByteReader): Promise<EndRecord | null> {
  if (reader.size < endRecordBytes) return null;
  const tailOffset = Math.max(0, reader.size - endSearchBytes);
  const tail = await readRange(reader, tailOffset, reader.size - tailOffset);
  for (let at = tail.length - endRecordBytes; at >= 0; at--) {
    if (u32(tail, at) === endRecordSignature) {
      return {
        position: tailOffset + at,
        count: u16(tail, at + 10),
        directorySize: u32(tail, at + 12),
        directoryOffset: u32(tail, at + 16),
        tail,
        tailOffset,
      };
    }
  }
  return null;
}

/** The directory bytes, from the tail already read when they lie inside it. */
export async function readDirectoryBytes(reader: ByteReader, end: EndRecord): Promise<Uint8Array> {
  const start = end.directoryOffset;
  if (start >= end.tailOffset) return end.tail.subarray(start - end.tailOffset, end.position - end.tailOffset);
  return readRange(reader, start, end.position - start);
}

const utf8 = new TextDecoder('utf-8');

export function decodeEntryName(bytes: Uint8Array): string {
  return utf8.decode(bytes);
}
