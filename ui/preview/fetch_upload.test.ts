import { describe, expect, it } from 'vitest';

import { readRange } from '../documents/byte_reader';
import { BACKEND, fakeStorage, memoryCache, patternBytes, sha256Of, STORAGE_PATH } from './test_support';
import {
  cacheReader,
  FETCH_FAILED_MESSAGE,
  fetchIntoCache,
  fetchIntoMemory,
  FetchError,
  FINGERPRINT_MESSAGE,
  IN_MEMORY_LIMIT_BYTES,
  objectUrl,
  PreviewAborted,
  RANGE_BYTES,
  totalOfContentRange,
} from './fetch_upload';

const upload = (bytes: Uint8Array, fields: Partial<{ sizeBytes: number; sha256: string; storagePath: string }> = {}) => ({
  storagePath: STORAGE_PATH,
  sizeBytes: bytes.length,
  sha256: sha256Of(bytes),
  ...fields,
});

describe('the object address', () => {
  it.each([
    ['user-1/a b/report#1.pdf', `${BACKEND}/storage/v1/object/uploads/user-1/a%20b/report%231.pdf`],
    ['user-1/x?y=1.pdf', `${BACKEND}/storage/v1/object/uploads/user-1/x%3Fy%3D1.pdf`],
    ['user-1/%2e%2e/x.pdf', `${BACKEND}/storage/v1/object/uploads/user-1/%252e%252e/x.pdf`],
  ])('encodes every segment of %j', (path, url) => {
    expect(objectUrl(BACKEND, path)).toBe(url);
  });

  it.each(['user-1/../other/x.pdf', 'user-1/./x.pdf', '/user-1/x.pdf', 'user-1//x.pdf', 'user-1/x.pdf/', ''])(
    'refuses %j, which would resolve to another address',
    (path) => {
      expect(objectUrl(BACKEND, path)).toBeNull();
    },
  );

  it.each([
    ['bytes 0-99/1234', 1234],
    ['BYTES 5-9/10', 10],
    ['bytes 0-99/*', null],
    ['bytes */1234', null],
    [null, null],
  ])('reads the whole length of %j as %j', (header, total) => {
    expect(totalOfContentRange(header)).toBe(total);
  });
});

describe('fetching into memory', () => {
  it('fetches a file of exactly 50 MiB in 7 ranges with the session and key, reporting progress', async () => {
    const bytes = patternBytes(0, IN_MEMORY_LIMIT_BYTES);
    const storage = fakeStorage(bytes);
    const progress: number[] = [];
    const got = await fetchIntoMemory(storage.connection, upload(bytes), (done) => progress.push(done));
    expect(Buffer.from(got).equals(bytes)).toBe(true);
    expect(storage.asked).toHaveLength(7);
    expect(storage.asked[0]).toEqual([0, RANGE_BYTES - 1]);
    expect(storage.asked[6]).toEqual([6 * RANGE_BYTES, IN_MEMORY_LIMIT_BYTES - 1]);
    expect(progress.at(-1)).toBe(IN_MEMORY_LIMIT_BYTES);
    const headers = new Headers(storage.network.calls[0]!.init.headers);
    expect(headers.get('authorization')).toBe('Bearer token-1');
    expect(headers.get('apikey')).toBe('pk-1');
    expect(storage.network.calls[0]!.url).toBe(`${BACKEND}/storage/v1/object/uploads/user-1/0b6a3370/Quarterly%20report.pdf`);
  });

  it('accepts a 200 answer to the range that starts at 0', async () => {
    const bytes = patternBytes(0, 1000);
    const storage = fakeStorage(bytes, () => ({ status: 200, contentRange: null }));
    await expect(fetchIntoMemory(storage.connection, upload(bytes))).resolves.toEqual(bytes);
  });

  const twoRanges = patternBytes(0, RANGE_BYTES + 10);
  it.each([
    ['a 200 answer to a range that does not start at 0', (first: number) => (first > 0 ? { status: 200 } : undefined), FETCH_FAILED_MESSAGE],
    ['a short answer', (first: number) => (first > 0 ? { body: new Uint8Array(3) } : undefined), FETCH_FAILED_MESSAGE],
    ['a refusal', () => ({ status: 403, body: new Uint8Array(0) }), FETCH_FAILED_MESSAGE],
    ['a network failure', () => new Error('offline'), FETCH_FAILED_MESSAGE],
    ['an object of another length', () => ({ contentRange: `bytes 0-${RANGE_BYTES - 1}/${RANGE_BYTES + 11}` }), FINGERPRINT_MESSAGE],
    ['one changed byte', (first: number) => (first > 0 ? { body: new Uint8Array(10) } : undefined), FINGERPRINT_MESSAGE],
  ] as const)('fails on %s', async (_, override, message) => {
    const storage = fakeStorage(twoRanges, override);
    await expect(fetchIntoMemory(storage.connection, upload(twoRanges))).rejects.toMatchObject({ message });
  });

  it('fails a row whose fingerprint differs from the stored bytes', async () => {
    const bytes = patternBytes(0, 100);
    const storage = fakeStorage(bytes);
    await expect(fetchIntoMemory(storage.connection, upload(bytes, { sha256: 'b'.repeat(64) }))).rejects.toMatchObject({
      reason: 'fingerprint',
    });
  });

  it('sends nothing without a session', async () => {
    const bytes = patternBytes(0, 100);
    const storage = fakeStorage(bytes, undefined, null);
    await expect(fetchIntoMemory(storage.connection, upload(bytes))).rejects.toBeInstanceOf(FetchError);
    expect(storage.network.calls).toHaveLength(0);
  });

  it('sends nothing for a path that would leave the object folder', async () => {
    const bytes = patternBytes(0, 100);
    const storage = fakeStorage(bytes);
    await expect(fetchIntoMemory(storage.connection, upload(bytes, { storagePath: 'user-1/../../bucket/x' }))).rejects.toMatchObject({
      reason: 'failed',
    });
    expect(storage.network.calls).toHaveLength(0);
  });

  it('stops before the next range once aborted', async () => {
    const bytes = patternBytes(0, 2 * RANGE_BYTES);
    const controller = new AbortController();
    const storage = fakeStorage(bytes);
    const fetched = fetchIntoMemory(storage.connection, upload(bytes), () => controller.abort(), controller.signal);
    await expect(fetched).rejects.toBeInstanceOf(PreviewAborted);
    expect(storage.asked).toHaveLength(1);
  });
});

describe('streaming into the preview cache', () => {
  const size = 2 * RANGE_BYTES + 5;
  const bytes = patternBytes(0, size);

  it('appends every range at its offset, finishes, and reads back through the entry', async () => {
    const storage = fakeStorage(bytes);
    const cache = memoryCache();
    const progress: Array<[number, number]> = [];
    const copy = await fetchIntoCache(storage.connection, cache, upload(bytes), (d, t) => progress.push([d, t]));
    expect(copy.sha256).toBe(sha256Of(bytes));
    expect(progress).toEqual([
      [RANGE_BYTES, size],
      [2 * RANGE_BYTES, size],
      [size, size],
    ]);
    const reader = cacheReader(cache, copy.handle, size);
    expect(await readRange(reader, RANGE_BYTES - 2, 4)).toEqual(bytes.slice(RANGE_BYTES - 2, RANGE_BYTES + 2));
    await expect(reader.read(size - 1, 2)).rejects.toThrow('read outside the file');
  });

  it('gives the fingerprint message when the finished copy does not match, and leaves no entry', async () => {
    const storage = fakeStorage(bytes);
    const cache = memoryCache();
    await expect(fetchIntoCache(storage.connection, cache, upload(bytes, { sha256: 'd'.repeat(64) }))).rejects.toMatchObject({
      message: FINGERPRINT_MESSAGE,
    });
    expect(cache.entries.size).toBe(0);
    expect(cache.released).toEqual(['h-1']);
  });

  it.each([
    ['a failed range', (c: ReturnType<typeof memoryCache>) => c, (first: number) => (first > 0 ? new Error('offline') : undefined)],
    ['a refused append', (c: ReturnType<typeof memoryCache>) => ((c.fail.append = true), c), () => undefined],
  ] as const)('releases the entry after %s', async (_, setUp, override) => {
    const storage = fakeStorage(bytes, override);
    const cache = setUp(memoryCache());
    await expect(fetchIntoCache(storage.connection, cache, upload(bytes))).rejects.toMatchObject({ message: FETCH_FAILED_MESSAGE });
    expect(cache.entries.size).toBe(0);
  });

  it('releases the entry when aborted part way', async () => {
    const controller = new AbortController();
    const storage = fakeStorage(bytes);
    const cache = memoryCache();
    const fetched = fetchIntoCache(storage.connection, cache, upload(bytes), () => controller.abort(), controller.signal);
    await expect(fetched).rejects.toBeInstanceOf(PreviewAborted);
    expect(cache.entries.size).toBe(0);
    expect(storage.asked).toHaveLength(1);
  });

  it('fails with the network message when no entry can be begun', async () => {
    const cache = memoryCache();
    cache.fail.begin = true;
    const storage = fakeStorage(bytes);
    await expect(fetchIntoCache(storage.connection, cache, upload(bytes))).rejects.toMatchObject({ reason: 'failed' });
    expect(storage.network.calls).toHaveLength(0);
  });
});
