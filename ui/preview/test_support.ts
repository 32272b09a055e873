// A company server's storage for preview tests: answers ranged GETs of one
// object through the app's own request rule, and a preview cache in memory
// that checks the fingerprint on finish as the host's does.
import { createHash } from 'node:crypto';

import { BACKEND, fakeConnection, fakeNetwork, type FakeNetwork } from '../server/test_support';
import type { ServerConnection } from '../server/connection';
import type { PreviewCache } from './fetch_upload';

export { BACKEND };
export const STORAGE_PATH = 'user-1/0b6a3370/Quarterly report.pdf';

/** The byte at `offset` of every pattern file. */
export const byteAt = (offset: number) => (offset * 7 + 3) % 251;

export function patternBytes(offset: number, length: number): Uint8Array {
  const out = new Uint8Array(length);
  for (let i = 0; i < length; i += 1) out[i] = byteAt(offset + i);
  return out;
}

export function sha256Of(bytes: Uint8Array): string {
  return createHash('sha256').update(bytes).digest('hex');
}

export interface RangeAnswer {
  status?: number;
  body?: Uint8Array;
  contentRange?: string | null;
}

export interface FakeStorage {
  network: FakeNetwork;
  connection: ServerConnection;
  /** The ranges asked, as [first, last]. */
  asked: Array<[number, number]>;
}

/**
 * Storage holding `object`; `override` may replace the answer to any range
 * (return undefined for the normal 206 answer, or an Error for a network failure).
 */
export function fakeStorage(
  object: Uint8Array,
  override?: (first: number, last: number) => RangeAnswer | Error | undefined,
  accessToken: string | null = 'token-1',
): FakeStorage {
  const asked: Array<[number, number]> = [];
  const network = fakeNetwork((_url, init) => {
    const range = /^bytes=(\d+)-(\d+)$/.exec(new Headers(init.headers).get('range') ?? '');
    if (!range) return new Response('no range', { status: 400 });
    const first = Number(range[1]);
    const last = Number(range[2]);
    asked.push([first, last]);
    const custom = override?.(first, last);
    if (custom instanceof Error) throw custom;
    const end = Math.min(last, object.length - 1);
    const body = custom?.body ?? object.slice(first, end + 1);
    const headers: Record<string, string> = {};
    const contentRange = custom?.contentRange === undefined ? `bytes ${first}-${end}/${object.length}` : custom.contentRange;
    if (contentRange !== null) headers['content-range'] = contentRange;
    return new Response(body as Uint8Array<ArrayBuffer>, { status: custom?.status ?? 206, headers });
  });
  return { network, connection: fakeConnection(network, accessToken), asked };
}

export interface MemoryCache extends PreviewCache {
  entries: Map<string, { size: number; sha256: string; bytes: Uint8Array; verified: boolean }>;
  released: string[];
  fail: Partial<Record<'begin' | 'append' | 'finish' | 'read', boolean>>;
}

/** A preview cache in memory: finish fails unless the bytes have the promised size and SHA-256. */
export function memoryCache(): MemoryCache {
  let next = 1;
  const cache: MemoryCache = {
    entries: new Map(),
    released: [],
    fail: {},
    async begin(size, sha256) {
      if (cache.fail.begin) throw new Error('IO');
      const handle = `h-${next++}`;
      cache.entries.set(handle, { size, sha256, bytes: new Uint8Array(size), verified: false });
      return handle;
    },
    async append(handle, offset, bytes) {
      const entry = cache.entries.get(handle);
      if (!entry || cache.fail.append || offset + bytes.length > entry.size) throw new Error('NOT_ALLOWED');
      entry.bytes.set(bytes, offset);
      return null;
    },
    async finish(handle) {
      const entry = cache.entries.get(handle);
      if (!entry || cache.fail.finish || sha256Of(entry.bytes) !== entry.sha256) throw new Error('NOT_ALLOWED');
      entry.verified = true;
      return null;
    },
    async read(handle, offset, length) {
      const entry = cache.entries.get(handle);
      if (!entry || !entry.verified || cache.fail.read) throw new Error('NOT_ALLOWED');
      return entry.bytes.slice(offset, offset + length);
    },
    async release(handle) {
      cache.released.push(handle);
      cache.entries.delete(handle);
      return null;
    },
  };
  return cache;
}
