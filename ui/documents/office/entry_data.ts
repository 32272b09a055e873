// Reading the data of one package entry: where it lies, and its content
// streamed in pieces so that no entry is ever held whole unless asked for.
import { Inflate } from 'fflate';
import { readRange, type ByteReader } from '../byte_reader';
import { localHeaderBytes, localHeaderSignature, u16, u32 } from '../checks/zip_format';
import { crc32Update } from './crc32';
import type { DirectoryEntry } from './zip_directory';
import { PartError } from './part_error';

export const compressedPieceBytes = 1_048_576;
// Deflate expands at most about 1 032 times, so feeding the inflater small
// slices bounds what a single step can produce, even for a hostile entry.
const inflateSliceBytes = 4_096;
const yieldOutputBytes = 1_048_576;

export interface EntryData {
  offset: number;
  length: number;
}

/** Where the compressed data of an entry lies, checked against its local header and the file's end. */
export async function entryDataRange(reader: ByteReader, entry: DirectoryEntry): Promise<EntryData> {
  if (entry.localHeaderOffset + localHeaderBytes > reader.size) throw new PartError();
  const header = await readRange(reader, entry.localHeaderOffset, localHeaderBytes);
  if (u32(header, 0) !== localHeaderSignature) throw new PartError();
  const offset = entry.localHeaderOffset + localHeaderBytes + u16(header, 26) + u16(header, 28);
  if (offset + entry.compressedSize > reader.size) throw new PartError();
  return { offset, length: entry.compressedSize };
}

export interface StreamOptions {
  /** Receives each piece of compressed data as read, before it is decompressed. */
  onCompressed?: (piece: Uint8Array) => void;
}

/**
 * The content of an entry in pieces of about 1 MiB. The content may never grow
 * past its declared size; once complete, its size and CRC-32 must match the
 * directory. Stop early by leaving the loop.
 */
export async function* entryContent(reader: ByteReader, entry: DirectoryEntry, options: StreamOptions = {}): AsyncGenerator<Uint8Array> {
  if ((entry.flags & 1) !== 0 || (entry.method !== 0 && entry.method !== 8)) throw new PartError();
  const { offset, length } = await entryDataRange(reader, entry);
  let produced = 0;
  let crc = 0;
  let pending: Uint8Array[] = [];
  let pendingBytes = 0;
  const accept = (chunk: Uint8Array): void => {
    if (chunk.length === 0) return;
    produced += chunk.length;
    if (produced > entry.uncompressedSize) throw new PartError();
    crc = crc32Update(crc, chunk);
    pending.push(chunk);
    pendingBytes += chunk.length;
  };
  const take = (): Uint8Array => {
    const out = concatBytes(pending, pendingBytes);
    pending = [];
    pendingBytes = 0;
    return out;
  };
  const inflater = entry.method === 8 ? new Inflate((chunk) => accept(chunk)) : null;
  let inflaterDone = entry.method !== 8;
  for (let done = 0; done < length || (length === 0 && !inflaterDone); ) {
    const n = Math.min(compressedPieceBytes, length - done);
    const piece = n > 0 ? await readRange(reader, offset + done, n) : new Uint8Array(0);
    done += n;
    options.onCompressed?.(piece);
    if (inflater === null) {
      accept(piece);
    } else {
      for (let at = 0; at < piece.length || (done === length && !inflaterDone); at += inflateSliceBytes) {
        const last = done === length && at + inflateSliceBytes >= piece.length;
        try {
          inflater.push(piece.subarray(at, at + inflateSliceBytes), last);
        } catch (err) {
          if (err instanceof PartError) throw err;
          throw new PartError();
        }
        if (last) inflaterDone = true;
        if (pendingBytes >= yieldOutputBytes) yield take();
      }
    }
    if (pendingBytes > 0) yield take();
  }
  if (produced !== entry.uncompressedSize || crc !== entry.crc32) throw new PartError();
}

/** The whole content of an entry, refusing one that declares more than `maxBytes`. */
export async function readEntry(reader: ByteReader, entry: DirectoryEntry, maxBytes: number): Promise<Uint8Array> {
  if (entry.uncompressedSize > maxBytes) throw new PartError();
  const chunks: Uint8Array[] = [];
  let total = 0;
  for await (const chunk of entryContent(reader, entry)) {
    chunks.push(chunk);
    total += chunk.length;
  }
  return concatBytes(chunks, total);
}

export function concatBytes(chunks: readonly Uint8Array[], total?: number): Uint8Array {
  if (chunks.length === 1) return chunks[0]!;
  const out = new Uint8Array(total ?? chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}
