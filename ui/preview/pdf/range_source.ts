// A PDF read in ranges from a byte reader (a file in the preview cache): the
// library asks for 1 MiB-aligned ranges and each is read from the reader in
// pieces of at most 8 MiB.
import type { PDFDataRangeTransport } from 'pdfjs-dist';
import { readRange, type ByteReader } from '../../documents/byte_reader';

export const pdfRangeChunkBytes = 1_048_576;

type TransportClass = new (length: number, initialData: Uint8Array | null) => PDFDataRangeTransport;

export interface ReaderRangeSource {
  transport: PDFDataRangeTransport;
  /** The first read failure, if any; once one happens no more data is handed over. */
  failure(): unknown;
  /** Stops handing over data (reads still running are ignored). */
  close(): void;
}

/**
 * Reads the first range of `reader` and builds the library's range transport
 * over it. `onFailure` is called once, at the first failed read.
 */
export async function openReaderRangeSource(
  Transport: TransportClass,
  reader: ByteReader,
  onFailure: (err: unknown) => void,
): Promise<ReaderRangeSource> {
  if (!Number.isSafeInteger(reader.size) || reader.size < 1) throw new Error('empty file');
  const first = await readRange(reader, 0, Math.min(reader.size, pdfRangeChunkBytes));
  const transport = new Transport(reader.size, first);
  let failure: unknown;
  let closed = false;
  transport.requestDataRange = (begin: number, end: number): void => {
    const last = Math.min(end, reader.size);
    if (closed || failure !== undefined || !(last > begin)) return;
    readRange(reader, begin, last - begin).then(
      (chunk) => {
        if (!closed && failure === undefined) transport.onDataRange(begin, chunk);
      },
      (err: unknown) => {
        if (closed || failure !== undefined) return;
        failure = err ?? new Error('read failed');
        onFailure(failure);
      },
    );
  };
  return {
    transport,
    failure: () => failure,
    close: () => {
      closed = true;
    },
  };
}
