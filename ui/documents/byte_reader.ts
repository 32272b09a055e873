// A byte reader is the one way the document code reaches a file's bytes: the
// file's size and reads of a range. In the app it wraps an upload handle or a
// preview-cache copy; in memory it wraps a byte array.

/** The largest range one read may ask for. */
export const maxReadBytes = 8_388_608;

export interface ByteReader {
  readonly size: number;
  /** Reads exactly `length` bytes (1 to `maxReadBytes`) at `offset`. */
  read(offset: number, length: number): Promise<Uint8Array>;
}

export class ByteReaderError extends Error {
  constructor(message: 'read outside the file' | 'short read') {
    super(message);
    this.name = 'ByteReaderError';
  }
}

/** Throws unless `offset`/`length` name a range a single read may ask for. */
export function checkReadRange(size: number, offset: number, length: number): void {
  if (
    !Number.isSafeInteger(offset) || offset < 0 ||
    !Number.isSafeInteger(length) || length < 1 || length > maxReadBytes ||
    offset + length > size
  ) {
    throw new ByteReaderError('read outside the file');
  }
}

/** A reader over bytes already in memory; it keeps the same read rules as a handle. */
export function memoryReader(bytes: Uint8Array): ByteReader {
  return {
    size: bytes.length,
    async read(offset: number, length: number): Promise<Uint8Array> {
      checkReadRange(bytes.length, offset, length);
      return bytes.subarray(offset, offset + length);
    },
  };
}

/**
 * Reads any range, in consecutive reads of at most `maxReadBytes`. A length of
 * 0 gives no bytes; a reader that answers with fewer bytes fails with "short read".
 */
export async function readRange(reader: ByteReader, offset: number, length: number): Promise<Uint8Array> {
  if (length === 0 && Number.isSafeInteger(offset) && offset >= 0 && offset <= reader.size) return new Uint8Array(0);
  if (!Number.isSafeInteger(offset) || !Number.isSafeInteger(length) || offset < 0 || length < 0 || offset + length > reader.size) {
    throw new ByteReaderError('read outside the file');
  }
  if (length <= maxReadBytes) return checkedRead(reader, offset, length);
  const out = new Uint8Array(length);
  for (let done = 0; done < length; ) {
    const n = Math.min(maxReadBytes, length - done);
    out.set(await checkedRead(reader, offset + done, n), done);
    done += n;
  }
  return out;
}

async function checkedRead(reader: ByteReader, offset: number, length: number): Promise<Uint8Array> {
  const bytes = await reader.read(offset, length);
  if (bytes.length !== length) throw new ByteReaderError('short read');
  return bytes;
}

/** Reads a whole file into memory; only for files the caller knows to be small. */
export function readAll(reader: ByteReader): Promise<Uint8Array> {
  return readRange(reader, 0, reader.size);
}
