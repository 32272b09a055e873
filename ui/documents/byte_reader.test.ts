import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { maxReadBytes, memoryReader, readRange, type ByteReader } from './byte_reader';
import { openFileReader } from './byte_reader_node';

describe('byte readers', () => {
  it.each([
    [0, 0],
    [-1, 1],
    [0.5, 1],
    [5, 6],
    [0, maxReadBytes + 1],
  ])('a read of %s bytes at %s outside the rules fails', async (offset, length) => {
    await expect(memoryReader(new Uint8Array(10)).read(offset, length)).rejects.toThrow('read outside the file');
  });

  it('splits long reads into reads of at most 8 MiB and notices short answers', async () => {
    const bytes = new Uint8Array(2 * maxReadBytes + 5).map((_, i) => i & 0xff);
    const inner = memoryReader(bytes);
    const lengths: number[] = [];
    const reader: ByteReader = { size: bytes.length, read: (o, l) => (lengths.push(l), inner.read(o, l)) };
    const read = await readRange(reader, 3, bytes.length - 3);
    // Compared as buffers: a deep comparison of 16 MiB is far too slow.
    expect(Buffer.from(read).equals(Buffer.from(bytes.subarray(3)))).toBe(true);
    expect(lengths).toEqual([maxReadBytes, maxReadBytes, 2]);
    expect(await readRange(reader, bytes.length, 0)).toHaveLength(0);
    const short: ByteReader = { size: 10, read: async () => new Uint8Array(1) };
    await expect(readRange(short, 0, 5)).rejects.toThrow('short read');
  });

  it('reads ranges of a local file', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'reader-'));
    try {
      writeFileSync(join(dir, 'f.bin'), new Uint8Array([1, 2, 3, 4, 5]));
      const reader = await openFileReader(join(dir, 'f.bin'));
      expect(reader.size).toBe(5);
      expect(await reader.read(1, 3)).toEqual(new Uint8Array([2, 3, 4]));
      await expect(reader.read(3, 3)).rejects.toThrow('read outside the file');
      await reader.close();
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
