import { afterEach, describe, expect, it, vi } from 'vitest';

import { AppError } from '../bridge/errors';
import { ServerConnection } from './connection';
import { createGuardedFetch } from './request_rule';
import { BACKEND, fakeConnection, fakeNetwork } from './test_support';

afterEach(() => vi.useRealTimers());

describe('request rule', () => {
  it.each([
    ['plain http to the server host', 'http://abc.example.co/rest/v1/domains'],
    ['another origin', 'https://evil.example.com/rest/v1/domains'],
    ['a look-alike host', 'https://abc.example.co.evil.com/x'],
    ['another port', 'https://abc.example.co:8443/x'],
    ['credentials in the address', 'https://user:pw@abc.example.co/x'],
    ['a relative address', '/functions/v1/get-branding'],
    ['a data address', 'data:text/plain,hi'],
  ])('refuses %s with NOT_ALLOWED before sending', async (_name, url) => {
    const network = fakeNetwork(() => new Response('{}'));
    const connection = fakeConnection(network);
    await expect(connection.fetch(url)).rejects.toMatchObject({ code: 'NOT_ALLOWED' });
    expect(network.calls).toHaveLength(0);
  });

  it('refuses everything once the connection is dropped', async () => {
    const network = fakeNetwork(() => new Response('{}'));
    const connection = fakeConnection(network);
    connection.drop();
    await expect(connection.fetch(`${BACKEND}/rest/v1/domains`)).rejects.toMatchObject({ code: 'NOT_ALLOWED' });
    expect(network.calls).toHaveLength(0);
    expect(() => connection.supabase()).toThrow(expect.objectContaining({ code: 'NOT_ACTIVATED' }));
  });

  it('sends to the server without redirects, cookies or caches', async () => {
    const network = fakeNetwork(() => new Response('ok'));
    const connection = fakeConnection(network);
    const answer = await connection.fetch(`${BACKEND}/rest/v1/domains?select=id`, {
      credentials: 'include',
      redirect: 'follow',
      cache: 'default',
    });
    expect(await answer.text()).toBe('ok');
    expect(network.calls[0]!.init).toMatchObject({ redirect: 'manual', credentials: 'omit', cache: 'no-store' });
  });

  it.each([
    ['an ordinary path', '/rest/v1/domains', undefined, 20_000],
    ['a storage object path', '/storage/v1/object/uploads/a.pdf', undefined, 180_000],
    ['a time-out of the caller', '/functions/v1/ai-chat', 60_000, 60_000],
  ])('times out %s after the right time as SERVER_UNREACHABLE', async (_name, path, timeoutMs, expected) => {
    vi.useFakeTimers();
    const never = (_url: string, init: RequestInit) =>
      new Promise<Response>((_resolve, reject) =>
        init.signal!.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
      );
    const guarded = createGuardedFetch(() => BACKEND, never as unknown as typeof fetch);
    const outcome = guarded(`${BACKEND}${path}`, timeoutMs === undefined ? {} : { timeoutMs }).catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(expected - 1);
    let settled = false;
    void outcome.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const error = await outcome;
    expect(error).toBeInstanceOf(AppError);
    expect((error as AppError).code).toBe('SERVER_UNREACHABLE');
  });

  it('reports a network failure as SERVER_UNREACHABLE but keeps the caller’s abort', async () => {
    const failing = createGuardedFetch(() => BACKEND, (async () => {
      throw new TypeError('Load failed');
    }) as typeof fetch);
    await expect(failing(`${BACKEND}/x`)).rejects.toMatchObject({ code: 'SERVER_UNREACHABLE' });

    const waiting = createGuardedFetch(() => BACKEND, ((_url: string, init: RequestInit) =>
      new Promise((_resolve, reject) =>
        init.signal!.addEventListener('abort', () => reject(new DOMException('stopped', 'AbortError'))),
      )) as unknown as typeof fetch);
    const controller = new AbortController();
    const pending = waiting(`${BACKEND}/x`, { signal: controller.signal });
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
  });
});

describe('server connection', () => {
  it('keeps one client while address and key stay the same, and stops it when they change', () => {
    const made: Array<{ stopped: boolean }> = [];
    const connection = new ServerConnection(() => {
      const record = { stopped: false };
      made.push(record);
      return {
        auth: { stopAutoRefresh: async () => void (record.stopped = true) },
        removeAllChannels: async () => [],
      } as never;
    });
    connection.use({ backendUrl: BACKEND, publishableKey: 'pk' });
    const first = connection.supabase();
    connection.use({ backendUrl: BACKEND, publishableKey: 'pk' });
    expect(connection.supabase()).toBe(first);
    connection.use({ backendUrl: BACKEND, publishableKey: 'pk-2' });
    connection.supabase();
    expect(made).toHaveLength(2);
    expect(made[0]!.stopped).toBe(true);
  });

  it.each(['http://abc.example.co', 'https://abc.example.co/', 'https://abc.example.co/path', 'not a url'])(
    'refuses a backend address that is not a canonical https origin: %s',
    (backendUrl) => {
      const connection = fakeConnection(fakeNetwork(() => new Response('')));
      expect(() => connection.use({ backendUrl, publishableKey: 'pk' })).toThrow(
        expect.objectContaining({ code: 'NOT_ALLOWED' }),
      );
    },
  );
});
