import { describe, expect, it } from 'vitest';

import { memoryReader, type ByteReader } from '../../documents/byte_reader';
import { openReaderRangeSource } from './range_source';

/** Stands in for the library's range transport: records what it is handed. */
class RecordingTransport {
  ranges: [number, number][] = [];
  chunks: Uint8Array[] = [];
  constructor(readonly length: number, readonly initialData: Uint8Array | null) {}
  onDataRange(begin: number, chunk: Uint8Array | null): void {
    this.ranges.push([begin, chunk?.length ?? -1]);
    if (chunk) this.chunks.push(chunk);
  }
  requestDataRange(_begin: number, _end: number): void {}
}

function patterned(size: number): Uint8Array {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 7) & 0xff;
  return bytes;
}

function recordingReader(bytes: Uint8Array): ByteReader & { reads: [number, number][] } {
  const inner = memoryReader(bytes);
  const reads: [number, number][] = [];
  return { size: inner.size, reads, read: (o, l) => (reads.push([o, l]), inner.read(o, l)) };
}

const same = (a: Uint8Array, b: Uint8Array): boolean => Buffer.from(a).equals(Buffer.from(b));

const settle = (): Promise<void> => new Promise((r) => setTimeout(r, 0));

async function open(reader: ByteReader, failures: unknown[] = []) {
  const source = await openReaderRangeSource(
    RecordingTransport as unknown as Parameters<typeof openReaderRangeSource>[0],
    reader,
    (err) => failures.push(err),
  );
  return { source, transport: source.transport as unknown as RecordingTransport };
}

describe('reading a PDF in ranges', () => {
  it('starts from the first 1 MiB, or the whole file when it is smaller', async () => {
    const big = recordingReader(patterned(3_000_000));
    const { transport } = await open(big);
    expect(transport.length).toBe(3_000_000);
    expect(same(transport.initialData!, patterned(3_000_000).subarray(0, 1_048_576))).toBe(true);
    expect(big.reads).toEqual([[0, 1_048_576]]);

    const small = recordingReader(patterned(1000));
    expect((await open(small)).transport.initialData).toHaveLength(1000);
  });

  it('reads a requested range in pieces of at most 8 MiB and hands it over whole', async () => {
    const size = 20 * 1_048_576 + 5;
    const bytes = patterned(size);
    const reader = recordingReader(bytes);
    const { transport } = await open(reader);
    reader.reads.length = 0;
    // The library may ask past the end of the file for its last range.
    transport.requestDataRange(1_048_576, 21 * 1_048_576);
    await settle();
    expect(reader.reads).toEqual([
      [1_048_576, 8_388_608],
      [1_048_576 + 8_388_608, 8_388_608],
      [1_048_576 + 2 * 8_388_608, size - 1_048_576 - 2 * 8_388_608],
    ]);
    expect(transport.ranges).toEqual([[1_048_576, size - 1_048_576]]);
    expect(same(transport.chunks[0]!, bytes.subarray(1_048_576))).toBe(true);
  });

  it('reports the first failed read once and hands over nothing after it', async () => {
    const bytes = patterned(4 * 1_048_576);
    const inner = memoryReader(bytes);
    let fail = false;
    const reader: ByteReader = { size: inner.size, read: (o, l) => (fail ? Promise.reject(new Error('gone')) : inner.read(o, l)) };
    const failures: unknown[] = [];
    const { transport, source } = await open(reader, failures);
    fail = true;
    transport.requestDataRange(1_048_576, 2 * 1_048_576);
    transport.requestDataRange(2 * 1_048_576, 3 * 1_048_576);
    await settle();
    fail = false;
    transport.requestDataRange(3 * 1_048_576, 4 * 1_048_576);
    await settle();
    expect(failures).toEqual([new Error('gone')]);
    expect(source.failure()).toEqual(new Error('gone'));
    expect(transport.ranges).toEqual([]);
  });

  it('drops ranges that arrive after it was closed', async () => {
    const reader = recordingReader(patterned(3 * 1_048_576));
    const { transport, source } = await open(reader);
    transport.requestDataRange(1_048_576, 2 * 1_048_576);
    source.close();
    await settle();
    transport.requestDataRange(2 * 1_048_576, 3 * 1_048_576);
    await settle();
    expect(transport.ranges).toEqual([]);
    expect(reader.reads).toEqual([[0, 1_048_576], [1_048_576, 1_048_576]]);
  });

  it('refuses an empty file', async () => {
    await expect(open(recordingReader(new Uint8Array(0)))).rejects.toThrow('empty file');
  });

  it('fails when the reader gives fewer bytes than asked', async () => {
    const inner = memoryReader(patterned(2 * 1_048_576));
    const reader: ByteReader = { size: inner.size, read: async (o, l) => (await inner.read(o, l)).subarray(0, l - 1) };
    await expect(open(reader)).rejects.toThrow('short read');
  });
});
