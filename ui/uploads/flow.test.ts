import { describe, expect, it } from 'vitest';

import { AppError } from '../bridge/errors';
import { runUpload, stagePercent, uploadWindowMs, type StageProgress, type UploadStage } from './flow';
import { UploadError } from './errors';
import {
  BACKEND, checkedFile, fakeClock, json, ownAnswer, patternBytes, patternReader, SIGNED_TOKEN, STORAGE_PATH, TUS_ID, UPLOAD_ID,
  UPLOAD_TOKEN, uploadServer, type UploadServer,
} from './test_support';

const MiB = 1_048_576;
const details = { reason: 'Review', description: 'Batch record of line 4' };

function run(server: UploadServer, size: number, options: { source?: ReturnType<typeof patternReader>; controller?: AbortController; password?: string } = {}) {
  const clock = fakeClock();
  const stages: Array<[UploadStage, StageProgress | undefined]> = [];
  const controller = options.controller ?? new AbortController();
  const file = checkedFile(size, options.source ?? patternReader(size));
  const promise = runUpload(file, details, options.password ?? 'level-two-pw', (stage, progress) => stages.push([stage, progress]), controller.signal, {
    connection: server.connection,
    clock,
  });
  return { promise, stages, clock, controller };
}

async function failure(promise: Promise<unknown>): Promise<UploadError> {
  const error = await promise.then(() => null, (e: unknown) => e);
  expect(error).toBeInstanceOf(UploadError);
  return error as UploadError;
}

/** Lets fired-and-forgotten requests (discard, DELETE) reach the server. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('an upload that succeeds', () => {
  it('sends a small file in one signed request and confirms it', async () => {
    const server = uploadServer();
    const { promise, stages } = run(server, 1_000);
    const result = await promise;

    expect(result).toEqual({
      upload: { id: UPLOAD_ID, fileName: 'report.pdf', mimeType: 'application/pdf', sizeBytes: 1_000, sha256: 'c'.repeat(64), createdAt: 1_800_000_100 },
      storagePath: STORAGE_PATH,
    });
    expect(stages.map(([s]) => s)).toEqual(['level2', 'prepare', 'upload', 'upload', 'confirm']);
    expect(stages[3]![1]).toEqual({ done: 1_000, total: 1_000 });
    expect(server.requests.map((r) => r.kind)).toEqual(['verify-level2', 'prepare', 'put', 'confirm']);

    const [level2, prepare, put, confirm] = server.requests;
    expect(level2!.json).toEqual({ password: 'level-two-pw' });
    expect(level2!.headers).toMatchObject({ authorization: 'Bearer token-1', apikey: 'pk-1', 'content-type': 'application/json' });
    expect(prepare!.json).toEqual({
      action: 'prepare', uploadToken: UPLOAD_TOKEN, fileName: 'report.pdf', mimeType: 'application/pdf', sizeBytes: 1_000, sha256: 'c'.repeat(64),
    });
    expect(put!.method).toBe('PUT');
    expect(put!.url).toBe(`${BACKEND}/storage/v1/object/upload/sign/uploads/${STORAGE_PATH}?token=${SIGNED_TOKEN}`);
    expect(put!.headers).toMatchObject({ authorization: 'Bearer token-1', apikey: 'pk-1', 'x-upsert': 'false' });
    expect(put!.form!.get('cacheControl')).toBe('3600');
    expect((put!.form!.get('') as Blob).type).toBe('application/pdf');
    expect(put!.bytes).toEqual(patternBytes(0, 1_000));
    expect(confirm!.json).toEqual({ action: 'confirm', uploadToken: UPLOAD_TOKEN, uploadId: UPLOAD_ID, reason: 'Review', description: 'Batch record of line 4' });
  });

  it('cleans the storage path as the storage client does', async () => {
    const server = uploadServer();
    server.next('prepare', (request, s) =>
      ownAnswer(s, request) && json({ ok: true, uploadId: UPLOAD_ID, path: '/user-1//a b/report.pdf/', signedUploadUrl: `${BACKEND}/x`, signedUploadToken: SIGNED_TOKEN }),
    );
    const result = await run(server, 10).promise;
    expect(server.of('put')[0]!.url).toBe(`${BACKEND}/storage/v1/object/upload/sign/uploads/user-1/a%20b/report.pdf?token=${SIGNED_TOKEN}`);
    expect(result.storagePath).toBe('/user-1//a b/report.pdf/');
  });

  it.each([
    ['exactly 6 MiB goes in one request without the limit probe', 6 * MiB, ['verify-level2', 'prepare', 'put', 'confirm']],
    ['one byte more goes resumably after the probe', 6 * MiB + 1, ['probe', 'verify-level2', 'prepare', 'create', 'patch', 'patch', 'confirm']],
  ])('a file of %s', async (_case, size, kinds) => {
    const server = uploadServer();
    await run(server, size).promise;
    expect(server.requests.map((r) => r.kind)).toEqual(kinds);
    expect(server.corrupt).toBe(false);
  });

  it('waits for the server’s check of files above 64 MiB, and only for them', async () => {
    const exact = uploadServer();
    await run(exact, 64 * MiB).promise;
    expect(exact.of('verify')).toHaveLength(0);

    const server = uploadServer();
    const size = 64 * MiB + 1;
    const answers = [
      { checkedBytes: 0, done: false },
      { checkedBytes: 0, done: false },
      { checkedBytes: 40 * MiB, done: false },
      { checkedBytes: size, done: true },
    ];
    server.always('verify', () => json({ ok: true, uploadId: UPLOAD_ID, totalBytes: size, ...answers.shift()! }));
    const { promise, stages, clock } = run(server, size);
    await promise;
    expect(server.offset).toBe(size);
    expect(server.corrupt).toBe(false);
    expect(server.of('verify')[0]!.json).toEqual({ action: 'verify', uploadToken: UPLOAD_TOKEN, uploadId: UPLOAD_ID });
    // The first answer counts as progress; the same count again waits 5 s; growth polls at once.
    expect(clock.waits).toEqual([5_000]);
    expect(stages.filter(([s]) => s === 'verify').map(([, p]) => p)).toEqual([
      { done: 0, total: size }, { done: 0, total: size }, { done: 40 * MiB, total: size }, { done: size, total: size },
    ]);
    expect(stages.at(-1)![0]).toBe('confirm');
  });

  it('polls and confirms again when the server is still checking a small file', async () => {
    const server = uploadServer();
    server.next('confirm', () => json({ error: { code: 'BAD_REQUEST', message: 'Your company server is still checking the file. Please try again.' } }, 400));
    const { promise, stages } = run(server, 500);
    await promise;
    expect(server.requests.map((r) => r.kind)).toEqual(['verify-level2', 'prepare', 'put', 'confirm', 'verify', 'confirm']);
    expect(stages.map(([s]) => s).slice(-3)).toEqual(['confirm', 'verify', 'confirm']);
  });
});

describe('the resumable upload', () => {
  const size = 13 * MiB; // three pieces: 6, 6 and 1 MiB

  it.each<[string, (server: UploadServer) => void, number[]]>([
    ['a piece lost on the network is sent again after asking the server', (s) => s.next('patch', () => 'network'), [1_000]],
    ['a 204 that does not move the offset counts as a failed piece', (s) => s.next('patch', () => new Response(null, { status: 204, headers: { 'upload-offset': '0' } })), [1_000]],
    ['a piece that arrived but whose answer failed is not sent again', (s) => s.next('patch', (r, server) => {
      ownAnswer(server, r);
      return new Response('busy', { status: 503 });
    }), [1_000]],
    ['two failures in a row wait longer, a success starts the count again', (s) => {
      s.next('patch', () => 'network');
      s.next('patch', () => new Response(null, { status: 502 }));
      s.next('patch', (r, server) => ownAnswer(server, r));
      s.next('patch', () => new Response(null, { status: 429 }));
    }, [1_000, 3_000, 1_000]],
    ['a create that hits a busy server is tried again', (s) => s.next('create', () => new Response(null, { status: 503 })), [1_000]],
    ['a HEAD that fails leaves the offset and the piece is sent again', (s) => {
      s.next('patch', () => 'network');
      s.next('head', () => 'network');
    }, [1_000]],
  ])('%s', async (_case, script, waits) => {
    const server = uploadServer();
    script(server);
    const { promise, stages, clock } = run(server, size);
    await promise;
    expect(server.offset).toBe(size);
    expect(server.corrupt).toBe(false);
    expect(clock.waits).toEqual(waits);
    const done = stages.filter(([s]) => s === 'upload').map(([, p]) => p!.done);
    expect(done[0]).toBe(0);
    expect(done.at(-1)).toBe(size);
    expect([...done].sort((a, b) => a - b)).toEqual(done);
  });

  it('sends every request with the protocol version, the signed token and the key', async () => {
    const server = uploadServer();
    server.next('patch', () => 'network');
    await run(server, size).promise;
    const [create] = server.of('create');
    expect(create!.url).toBe(`${BACKEND}/storage/v1/upload/resumable/sign`);
    expect(create!.headers).toMatchObject({ 'tus-resumable': '1.0.0', 'x-signature': SIGNED_TOKEN, apikey: 'pk-1', 'upload-length': String(size) });
    const b64 = (text: string) => Buffer.from(text).toString('base64');
    expect(create!.headers['upload-metadata']).toBe(
      `bucketName ${b64('uploads')},objectName ${b64(STORAGE_PATH)},contentType ${b64('application/pdf')},cacheControl ${b64('3600')}`,
    );
    for (const request of [...server.of('patch'), ...server.of('head')]) {
      expect(request.url).toBe(`${BACKEND}/storage/v1/upload/resumable/sign/${TUS_ID}`);
      expect(request.headers).toMatchObject({ 'tus-resumable': '1.0.0', 'x-signature': SIGNED_TOKEN, apikey: 'pk-1' });
    }
    expect(server.of('patch').map((r) => [r.headers['upload-offset'], r.headers['content-type'], r.bytes!.length])).toEqual([
      ['0', 'application/offset+octet-stream', 6 * MiB],
      ['0', 'application/offset+octet-stream', 6 * MiB],
      [String(6 * MiB), 'application/offset+octet-stream', 6 * MiB],
      [String(12 * MiB), 'application/offset+octet-stream', MiB],
    ]);
  });

  it('rebuilds the upload address on the company server from a foreign location', async () => {
    const server = uploadServer();
    server.next('create', () => new Response(null, {
      status: 201,
      headers: { location: `https://elsewhere.example/storage/v1/upload/resumable/sign/${TUS_ID}==?steal=1` },
    }));
    await run(server, size).promise;
    expect(server.of('patch').map((r) => r.url)).toEqual(Array(3).fill(`${BACKEND}/storage/v1/upload/resumable/sign/${TUS_ID}==`));
  });

  it.each([
    ['a path that does not end in upload/resumable/sign', `${BACKEND}/storage/v1/upload/other/${TUS_ID}`],
    ['an identifier with other characters', `${BACKEND}/storage/v1/upload/resumable/sign/a.b`],
    ['no identifier', `${BACKEND}/storage/v1/upload/resumable/sign/`],
    ['an identifier that is too long', `${BACKEND}/storage/v1/upload/resumable/sign/${'a'.repeat(2_049)}`],
    ['no location', null],
  ])('refuses %s and discards the upload', async (_case, location) => {
    const server = uploadServer();
    server.next('create', () => new Response(null, { status: 201, headers: location === null ? {} : { location } }));
    const error = await failure(run(server, size).promise);
    expect(error.code).toBe('STORAGE');
    expect(error.message).toBe('The file could not be sent to your company server. Check your network, then enter your Level-2 password again.');
    expect(server.of('patch')).toHaveLength(0);
    await settle();
    expect(server.of('discard')[0]!.json).toEqual({ action: 'discard', uploadToken: UPLOAD_TOKEN, uploadId: UPLOAD_ID });
  });

  it.each<[string, (server: UploadServer) => void, string]>([
    ['413 on a piece', (s) => s.next('patch', () => new Response(null, { status: 413 })), 'This file is larger than your company server accepts (limit: 20 MB). Ask your Administrator.'],
    ['413 to the HEAD after a failed piece', (s) => {
      s.next('patch', () => 'network');
      s.next('head', () => new Response(null, { status: 413 }));
    }, 'This file is larger than your company server accepts (limit: 20 MB). Ask your Administrator.'],
    ['a create refused with EntityTooLarge', (s) => s.next('create', () => json({ statusCode: '400', code: 'EntityTooLarge', message: 'no' }, 400)), 'This file is larger than your company server accepts (limit: 20 MB). Ask your Administrator.'],
    ['a piece refused with "Payload too large" text', (s) => s.next('patch', () => new Response('Payload Too Large', { status: 400 })), 'This file is larger than your company server accepts (limit: 20 MB). Ask your Administrator.'],
  ])('reports %s as too large', async (_case, script, message) => {
    const server = uploadServer({ maxSize: String(20 * MiB) });
    script(server);
    const error = await failure(run(server, size).promise);
    expect([error.code, error.message]).toEqual(['FILE_TOO_LARGE', message]);
  });

  it('fails a refused piece at once and a busy server once the window has passed', async () => {
    const refused = uploadServer();
    refused.next('patch', () => new Response(null, { status: 403 }));
    const first = run(refused, size);
    expect((await failure(first.promise)).code).toBe('STORAGE');
    expect(first.clock.waits).toEqual([]);

    const busy = uploadServer();
    busy.always('create', () => new Response(null, { status: 503 }));
    const second = run(busy, size);
    expect((await failure(second.promise)).code).toBe('STORAGE');
    const waited = second.clock.waits.reduce((a, b) => a + b, 0);
    expect(waited).toBeLessThanOrEqual(uploadWindowMs(size));
    expect(waited + 30_000).toBeGreaterThan(uploadWindowMs(size));
    expect(second.clock.waits.slice(0, 7)).toEqual([1_000, 3_000, 5_000, 10_000, 20_000, 30_000, 30_000]);
  });

  it.each([
    ['"0"', '0'],
    ['"abc"', 'abc'],
    ['a number beyond 16 digits', '12345678901234567'],
  ])('takes a limit probe answering %s as no known limit', async (_case, header) => {
    const server = uploadServer({ maxSize: header });
    await run(server, size).promise;
    expect(server.offset).toBe(size);
  });

  it('goes on when the limit probe fails, and stops before the password when the file is above a known limit', async () => {
    const down = uploadServer();
    down.next('probe', () => 'network');
    await run(down, size).promise;
    expect(down.offset).toBe(size);

    for (const [limit, message] of [
      [String(7 * MiB), 'This file is larger than your company server accepts (limit: 7 MB). Ask your Administrator.'],
      ['1000', 'This file is larger than your company server accepts. Ask your Administrator.'],
    ] as const) {
      const server = uploadServer({ maxSize: limit });
      const error = await failure(run(server, size).promise);
      expect([error.code, error.message]).toEqual(['FILE_TOO_LARGE', message]);
      expect(server.requests.map((r) => r.kind)).toEqual(['probe']);
    }
  });
});

describe('a file that changes or goes away', () => {
  it.each<[string, number, (offset: number, length: number) => Uint8Array | Error | undefined]>([
    ['a small file that can no longer be read', 1_000, () => new AppError('IO')],
    ['a large file that vanishes after its first piece', 13 * MiB, (offset) => (offset > 0 ? new AppError('IO') : undefined)],
    ['a large file that became shorter', 13 * MiB, (offset, length) => (offset > 0 ? new Uint8Array(length - 1) : undefined)],
  ])('%s is FILE_CHANGED and the upload is discarded', async (_case, size, fail) => {
    const server = uploadServer();
    const error = await failure(run(server, size, { source: patternReader(size, fail) }).promise);
    expect([error.code, error.message]).toEqual([
      'FILE_CHANGED',
      'The file could not be read again on this PC (it may have been changed or moved). Please choose it again.',
    ]);
    await settle();
    expect(server.of('discard')).toHaveLength(1);
    expect(server.of('confirm')).toHaveLength(0);
  });
});

describe('the company server’s answers', () => {
  it.each([
    ['three', 3, 'The Level-2 password is incorrect. 3 attempts are left before uploads are locked.'],
    ['one', 1, 'The Level-2 password is incorrect. 1 attempt is left before uploads are locked.'],
  ])('a wrong password with %s attempts left', async (_case, attemptsLeft, message) => {
    const server = uploadServer();
    server.next('verify-level2', () =>
      json({ ok: false, error: { code: 'LEVEL2_INVALID', message: 'The Level-2 password is incorrect.', attemptsLeft } }, 400),
    );
    const error = await failure(run(server, 1_000).promise);
    expect([error.code, error.message, error.attemptsLeft, error.name]).toEqual(['LEVEL2_INVALID', message, attemptsLeft, 'UploadError']);
    expect(server.requests.map((r) => r.kind)).toEqual(['verify-level2']);
  });

  it.each<[string, Response, string, string]>([
    ['LEVEL2_LOCKED', json({ error: { code: 'LEVEL2_LOCKED', message: 'x' } }, 403), 'LEVEL2_LOCKED', 'Uploads are locked after 5 wrong Level-2 passwords. Please contact your Administrator.'],
    ['LEVEL2_MISSING', json({ error: { code: 'LEVEL2_MISSING', message: 'x' } }, 403), 'LEVEL2_MISSING', 'Your Administrator has not set a Level-2 password for you yet.'],
    ['LEVEL2_INVALID without attempts', json({ ok: false, error: { code: 'LEVEL2_INVALID', message: 'x', attemptsLeft: 5 } }, 400), 'LEVEL2_INVALID', 'The Level-2 password is incorrect.'],
    ['FORBIDDEN', json({ error: { code: 'FORBIDDEN', message: 'x' } }, 403), 'FORBIDDEN', 'Please enter your Level-2 password again.'],
    ['BAD_SIGNATURE', json({ error: { code: 'BAD_SIGNATURE', message: 'x' } }, 401), 'BAD_SIGNATURE', 'Your session has ended. Please sign in again.'],
    ['a code in lower case with 429', json({ error: { code: 'slow_down', message: 'x' } }, 429), 'RATE_LIMITED', 'Too many requests. Please wait a moment and try again.'],
    ['a text that is not JSON', new Response('oops', { status: 400 }), 'INTERNAL', 'Something went wrong. Please try again.'],
    ['the size limit text', json({ error: { code: 'BAD_REQUEST', message: 'This file is larger than the upload limit of 1 GB.' } }, 400), 'BAD_REQUEST', 'This file is larger than the upload limit of 1 GB.'],
    ['a size limit text the policy cannot write', json({ error: { code: 'BAD_REQUEST', message: 'This file is larger than the upload limit of 1024 MB.' } }, 400), 'BAD_REQUEST', 'The request was not valid. Please update the app or try again.'],
    ['another server text', json({ error: { code: 'BAD_REQUEST', message: 'Click here: http://x' } }, 400), 'BAD_REQUEST', 'The request was not valid. Please update the app or try again.'],
  ])('a refusal %s', async (_case, response, code, message) => {
    const server = uploadServer();
    server.next('verify-level2', () => response);
    const error = await failure(run(server, 1_000).promise);
    expect([error.code, error.message]).toEqual([code, message]);
  });

  it('does not call the server without a session', async () => {
    const server = uploadServer({ accessToken: null });
    const error = await failure(run(server, 1_000).promise);
    expect([error.code, error.message]).toEqual(['BAD_SIGNATURE', 'Your session has ended. Please sign in again.']);
    expect(server.requests).toEqual([]);
  });

  it.each<[string, Record<string, unknown>]>([
    ['no signed token', { ok: true, uploadId: UPLOAD_ID, path: STORAGE_PATH, signedUploadUrl: `${BACKEND}/x` }],
    ['an upload id that is not a UUID', { ok: true, uploadId: 'u1', path: STORAGE_PATH, signedUploadUrl: `${BACKEND}/x`, signedUploadToken: 't' }],
    ['a signed address that is not http', { ok: true, uploadId: UPLOAD_ID, path: STORAGE_PATH, signedUploadUrl: 'ftp://x/y', signedUploadToken: 't' }],
    ['ok false', { ok: false, uploadId: UPLOAD_ID, path: STORAGE_PATH, signedUploadUrl: `${BACKEND}/x`, signedUploadToken: 't' }],
  ])('a prepare answer with %s is BAD_RESPONSE, not retried', async (_case, body) => {
    const server = uploadServer();
    server.next('prepare', () => json(body));
    const error = await failure(run(server, 1_000).promise);
    expect(error.code).toBe('BAD_RESPONSE');
    expect(server.requests.map((r) => r.kind)).toEqual(['verify-level2', 'prepare']);
  });

  it('does not retry the password check', async () => {
    const server = uploadServer();
    server.next('verify-level2', () => 'network');
    const { promise, clock } = run(server, 1_000);
    expect((await failure(promise)).code).toBe('SERVER_UNREACHABLE');
    expect(clock.waits).toEqual([]);
  });

  it('retries a confirm that failed for a passing reason, and not a confirm for another upload', async () => {
    const server = uploadServer();
    server.next('confirm', () => json({ ok: true, upload: { id: UPLOAD_ID } }));
    server.next('confirm', () => 'network');
    server.next('confirm', () => json({ error: { code: 'INTERNAL', message: 'x' } }, 500));
    const { promise, clock } = run(server, 1_000);
    await promise;
    expect(clock.waits).toEqual([1_000, 3_000, 5_000]);

    const other = uploadServer();
    other.always('confirm', () => {
      return json({ ok: true, upload: { id: '0b6a3370-8d7e-4b8e-9a51-4cd1f2a0c999', fileName: 'a.pdf', mimeType: 'application/pdf', sizeBytes: 1_000, sha256: 'c'.repeat(64), createdAt: 1 } });
    });
    const second = run(other, 1_000);
    expect((await failure(second.promise)).code).toBe('BAD_RESPONSE');
    // Retried until two minutes had passed.
    expect(second.clock.waits.reduce((a, b) => a + b, 0)).toBeLessThanOrEqual(120_000);
    expect(second.clock.waits.length).toBeGreaterThan(3);
  });

  it.each<[string, boolean, Response]>([
    ['FORBIDDEN', false, json({ error: { code: 'FORBIDDEN', message: 'x' } }, 403)],
    ['a damaged upload', false, json({ error: { code: 'BAD_REQUEST', message: 'The upload was damaged. Please try again.' } }, 400)],
    ['a type not allowed', false, json({ error: { code: 'BAD_REQUEST', message: 'This file type is not allowed.' } }, 400)],
    ['another refusal', true, json({ error: { code: 'NOT_FOUND', message: 'x' } }, 404)],
  ])('a confirm refused with %s: discarded %s', async (_case, discarded, response) => {
    const server = uploadServer();
    server.next('confirm', () => response);
    await failure(run(server, 1_000).promise);
    await settle();
    expect(server.of('discard')).toHaveLength(discarded ? 1 : 0);
  });
});

describe('cancelling', () => {
  it('during a piece stops it, drops the tus upload and discards the registration', async () => {
    const server = uploadServer();
    const controller = new AbortController();
    server.next('patch', () => {
      controller.abort();
      return 'hang';
    });
    const error = await failure(run(server, 13 * MiB, { controller }).promise);
    expect([error.code, error.message]).toEqual(['CANCELLED', 'The upload was cancelled. Enter your Level-2 password again to upload the file.']);
    await settle();
    expect(server.of('delete').map((r) => r.url)).toEqual([`${BACKEND}/storage/v1/upload/resumable/sign/${TUS_ID}`]);
    expect(server.of('discard')).toHaveLength(1);
  });

  it.each<[string, 'verify-level2' | 'put' | 'confirm']>([
    ['while the password is checked', 'verify-level2'],
    ['during the single request', 'put'],
    ['during confirm', 'confirm'],
  ])('%s reports CANCELLED', async (_case, kind) => {
    const server = uploadServer();
    const controller = new AbortController();
    server.next(kind, () => {
      controller.abort();
      return 'hang';
    });
    const error = await failure(run(server, 1_000, { controller }).promise);
    expect(error.code).toBe('CANCELLED');
  });

  it('a confirm that still answers after the abort is CANCELLED', async () => {
    const server = uploadServer();
    const controller = new AbortController();
    server.next('confirm', (request, s) => {
      controller.abort();
      return ownAnswer(s, request);
    });
    expect((await failure(run(server, 1_000, { controller }).promise)).code).toBe('CANCELLED');
  });
});

describe('stage percentage', () => {
  it.each([
    [undefined, 0],
    [{ done: 5, total: 0 }, 0],
    [{ done: 1, total: 3 }, 33],
    [{ done: 7, total: 5 }, 100],
    [{ done: -1, total: 5 }, 0],
  ])('%j is %i', (progress, percent) => {
    expect(stagePercent(progress)).toBe(percent);
  });

  it('gives the upload window its minutes', () => {
    expect(uploadWindowMs(MiB)).toBe(306_000 - 60_000);
    expect(uploadWindowMs(100 * MiB)).toBe(900_000 - 60_000);
    expect(uploadWindowMs(1_024 * MiB)).toBe(6_444_000 - 60_000);
    expect(uploadWindowMs(2_048 * MiB)).toBe(6_600_000 - 60_000);
  });
});
