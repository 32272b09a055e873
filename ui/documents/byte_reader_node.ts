// A byte reader over a local file, for tests and benchmarks that run in Node.
// The interface bundle never imports this module.
import { open, type FileHandle } from 'node:fs/promises';
import { ByteReaderError, checkReadRange, type ByteReader } from './byte_reader';

export interface FileByteReader extends ByteReader {
  close(): Promise<void>;
}

export async function openFileReader(path: string): Promise<FileByteReader> {
  const handle: FileHandle = await open(path, 'r');
  const { size } = await handle.stat();
  return {
    size,
    async read(offset: number, length: number): Promise<Uint8Array> {
      checkReadRange(size, offset, length);
      const out = new Uint8Array(length);
      let done = 0;
      while (done < length) {
        const { bytesRead } = await handle.read(out, done, length - done, offset + done);
        if (bytesRead === 0) throw new ByteReaderError('short read');
        done += bytesRead;
      }
      return out;
    },
    close: () => handle.close(),
  };
}
