import { afterEach, describe, expect, it } from 'vitest';

import { host } from './commands';
import { AppError, messageFor, toAppError } from './errors';
import { asBytes, channels, setTransport } from './invoke';

type Handler = (name: string, init: RequestInit) => Response | Promise<Response>;

function useHost(handler: Handler) {
  const calls: Array<{ name: string; init: RequestInit }> = [];
  setTransport(async (input, init) => {
    const name = input.replace('ipc://localhost/', '');
    calls.push({ name, init });
    return handler(name, init);
  });
  return calls;
}

const json = (value: unknown, init: ResponseInit = {}) =>
  new Response(JSON.stringify(value), { status: 200, headers: { 'content-type': 'application/json' }, ...init });
const failure = (body: string, status = 400) => new Response(body, { status });

afterEach(() => setTransport(() => Promise.reject(new Error('no transport'))));

describe('turning rejections into AppError', () => {
  it.each([
    ['INVALID_CODE', 'INVALID_CODE', 'This PC connection code is not valid. Please ask your Admin for the current code.'],
    ['SETUP_DONE', 'SETUP_DONE', 'This company server is already set up.'],
    ['command session_set not found', 'INTERNAL', 'Something went wrong. Please try again.'],
    ['invalid args `value` for command `session_set`: missing required key value', 'INTERNAL', messageFor('INTERNAL')],
    ['SOMETHING_NEW', 'INTERNAL', messageFor('INTERNAL')],
  ])('%s → %s', (reason, code, message) => {
    const error = toAppError(reason);
    expect(error).toBeInstanceOf(AppError);
    expect(error.code).toBe(code);
    expect(error.message).toBe(message);
  });

  it('passes an AppError through unchanged and makes exceptions INTERNAL', () => {
    const original = new AppError('IO');
    expect(toAppError(original)).toBe(original);
    expect(toAppError(new TypeError('x')).code).toBe('INTERNAL');
    expect(toAppError(undefined).code).toBe('INTERNAL');
  });
});

describe('calling the host', () => {
  it('sends the argument object and reads the JSON result', async () => {
    const calls = useHost(() => json(null));
    await expect(host.sessionSet('k', 'v')).resolves.toBeNull();
    expect(calls[0]!.name).toBe('session_set');
    expect(JSON.parse(calls[0]!.init.body as string)).toEqual({ key: 'k', value: 'v' });
  });

  it('leaves absent optional arguments out of the object', async () => {
    const calls = useHost(() => json(null));
    await host.provisionMarkStep(2);
    expect(JSON.parse(calls[0]!.init.body as string)).toEqual({ wizardStep: 2 });
  });

  it('rejects with the code of a failed command, and INTERNAL for the shell texts', async () => {
    useHost((name) => (name === 'connection_save' ? failure('"INVALID_CODE"') : failure('command x not found', 404)));
    await expect(host.connectionSave('https://a.example', 'k')).rejects.toMatchObject({ code: 'INVALID_CODE' });
    await expect(host.connectionLoad()).rejects.toMatchObject({ code: 'INTERNAL' });
  });

  it('a network failure of the transport is INTERNAL', async () => {
    setTransport(() => Promise.reject(new TypeError('Load failed')));
    await expect(host.appInfo()).rejects.toMatchObject({ code: 'INTERNAL' });
  });

  it('reads raw bytes of exactly the requested length', async () => {
    useHost(() => new Response(new Uint8Array([1, 2, 3, 4, 5]), {
      status: 200,
      headers: { 'content-type': 'application/octet-stream' },
    }));
    const bytes = await host.uploadRead('0'.repeat(32), 10, 5);
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect(Array.from(bytes)).toEqual([1, 2, 3, 4, 5]);
  });

  it('sends a binary request with its parameters in headers', async () => {
    const calls = useHost(() => json(null));
    await host.previewCacheAppend('a'.repeat(32), 4096, new Uint8Array([9, 8]));
    const headers = calls[0]!.init.headers as Record<string, string>;
    expect(headers['x-handle']).toBe('a'.repeat(32));
    expect(headers['x-offset']).toBe('4096');
    expect(Array.from(calls[0]!.init.body as Uint8Array)).toEqual([9, 8]);
  });

  it('settles only after every progress message the host sent was delivered', async () => {
    const seen: number[] = [];
    useHost((_name, init) => {
      const { onProgress } = JSON.parse(init.body as string) as { onProgress: { __channel: number } };
      // The answer overtakes the messages: they are delivered afterwards.
      setTimeout(() => {
        for (let i = 1; i <= 3; i++) channels.deliver(onProgress.__channel, { doneBytes: i, totalBytes: 3 });
      }, 20);
      return json({ sha256: 'f'.repeat(64) }, { headers: { 'content-type': 'application/json', 'x-progress-count': '3' } });
    });
    const result = await host.uploadHash('b'.repeat(32), (p) => seen.push(p.doneBytes));
    expect(result.sha256).toBe('f'.repeat(64));
    expect(seen).toEqual([1, 2, 3]);
  });
});

describe('read answers as bytes', () => {
  it('accepts byte views, buffers and number arrays, and nothing else', () => {
    expect(Array.from(asBytes(new Uint8Array([1, 2])))).toEqual([1, 2]);
    expect(Array.from(asBytes(new Uint8Array([7, 8]).buffer))).toEqual([7, 8]);
    expect(Array.from(asBytes([0, 255]))).toEqual([0, 255]);
    for (const bad of ['AQI', [256], [1.5], { 0: 1 }, null]) {
      expect(() => asBytes(bad)).toThrowError(expect.objectContaining({ code: 'INTERNAL' }) as unknown as Error);
    }
  });
});
