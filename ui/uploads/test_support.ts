// A scripted company server for upload tests: the two upload functions,
// storage's signed single upload, the tus endpoints and the limit probe, on a
// fake network behind the app's own request rule; and a clock whose waits
// pass at once.

import type { ServerConnection } from '../server/connection';
import { BACKEND, fakeConnection, fakeNetwork, json } from '../server/test_support';
import type { ByteReader } from '../documents/byte_reader';
import type { CheckedFile } from './check';
import type { Clock } from './timing';
import { abortError } from './timing';

export { BACKEND };

export const UPLOAD_TOKEN = 'T'.repeat(43);
export const UPLOAD_ID = '0b6a3370-8d7e-4b8e-9a51-4cd1f2a0c001';
export const STORAGE_PATH = 'user-1/0b6a3370/report.pdf';
export const SIGNED_TOKEN = 'signed-token-1';
export const TUS_ID = 'dXBsb2FkLTE';

/** The byte at `offset` of every test file: the content is known without keeping it. */
export const byteAt = (offset: number) => (offset * 7 + 3) % 251;

export function patternBytes(offset: number, length: number): Uint8Array {
  const out = new Uint8Array(length);
  for (let i = 0; i < length; i += 1) out[i] = byteAt(offset + i);
  return out;
}

/** A reader over a file of `size` test bytes; `fail` may replace any read. */
export function patternReader(size: number, fail?: (offset: number, length: number) => Uint8Array | Error | undefined): ByteReader & { reads: number } {
  const reader = {
    size,
    reads: 0,
    async read(offset: number, length: number) {
      reader.reads += 1;
      const outcome = fail?.(offset, length);
      if (outcome instanceof Error) throw outcome;
      return outcome ?? patternBytes(offset, length);
    },
  };
  return reader;
}

export function checkedFile(size: number, source: ByteReader = patternReader(size)): CheckedFile {
  return {
    handle: 'a'.repeat(32),
    fileName: 'report.pdf',
    type: 'pdf',
    mimeType: 'application/pdf',
    sizeBytes: size,
    sha256: 'c'.repeat(64),
    source,
  };
}

export interface FakeClock extends Clock {
  waits: number[];
  time: number;
}

/** A clock whose waits end at once and move the time on. */
export function fakeClock(start = 1_800_000_000_000): FakeClock {
  const clock: FakeClock = {
    time: start,
    waits: [],
    now: () => clock.time,
    async wait(ms, signal) {
      if (signal?.aborted) throw abortError();
      clock.waits.push(ms);
      clock.time += ms;
    },
  };
  return clock;
}

export type RequestKind =
  | 'verify-level2' | 'prepare' | 'verify' | 'confirm' | 'discard'
  | 'probe' | 'put' | 'create' | 'patch' | 'head' | 'delete';

export interface SeenRequest {
  kind: RequestKind;
  method: string;
  url: string;
  headers: Record<string, string>;
  /** The JSON body of a function call. */
  json?: Record<string, unknown>;
  /** The bytes of a piece or of the single upload. */
  bytes?: Uint8Array;
  form?: FormData;
}

/** What a scripted answer may do: answer, fail on the network, or never answer. */
export type Scripted = Response | 'network' | 'hang';
export type Responder = (request: SeenRequest, server: UploadServer) => Scripted | Promise<Scripted>;

export interface UploadServer {
  connection: ServerConnection;
  requests: SeenRequest[];
  /** Answers the next request of `kind` with `responder` instead of the server's own answer. */
  next(kind: RequestKind, responder: Responder): void;
  /** Answers every request of `kind` with `responder`. */
  always(kind: RequestKind, responder: Responder): void;
  of(kind: RequestKind): SeenRequest[];
  /** The storage's `tus-max-size`, or null for none. */
  maxSize: string | null;
  /** Bytes the tus upload holds. */
  offset: number;
  /** A piece whose bytes differ from the file's was received. */
  corrupt: boolean;
  uploadLength: number | null;
  /** The size the upload was registered with. */
  preparedSize: number;
}

function headersOf(init: RequestInit): Record<string, string> {
  const out: Record<string, string> = {};
  new Headers(init.headers).forEach((value, key) => {
    out[key] = value;
  });
  return out;
}

function kindOf(method: string, url: URL, body: Record<string, unknown> | undefined): RequestKind {
  const path = url.pathname;
  if (path === '/functions/v1/verify-level2') return 'verify-level2';
  if (path === '/functions/v1/register-upload') return String(body?.action) as RequestKind;
  if (method === 'OPTIONS') return 'probe';
  if (path.startsWith('/storage/v1/object/upload/sign/')) return 'put';
  if (method === 'POST') return 'create';
  return method.toLowerCase() as RequestKind;
}

/** A company server that takes uploads; `script` changes single answers. */
export function uploadServer(options: { accessToken?: string | null; maxSize?: string | null } = {}): UploadServer {
  const once = new Map<RequestKind, Responder[]>();
  const every = new Map<RequestKind, Responder>();
  const server: UploadServer = {
    connection: null as unknown as ServerConnection,
    requests: [],
    next: (kind, responder) => once.set(kind, [...(once.get(kind) ?? []), responder]),
    always: (kind, responder) => every.set(kind, responder),
    of: (kind) => server.requests.filter((r) => r.kind === kind),
    maxSize: options.maxSize ?? null,
    offset: 0,
    corrupt: false,
    uploadLength: null,
    preparedSize: 0,
  };

  const own = (request: SeenRequest): Response => {
    const body = request.json ?? {};
    switch (request.kind) {
      case 'verify-level2':
        return json({ ok: true, uploadToken: UPLOAD_TOKEN, expiresAt: 1_800_000_600 });
      case 'prepare':
        server.preparedSize = Number(body.sizeBytes);
        return json({
          ok: true,
          uploadId: UPLOAD_ID,
          path: STORAGE_PATH,
          signedUploadUrl: `${BACKEND}/storage/v1/object/upload/sign/uploads/${STORAGE_PATH}?token=${SIGNED_TOKEN}`,
          signedUploadToken: SIGNED_TOKEN,
        });
      case 'verify':
        return json({ ok: true, uploadId: UPLOAD_ID, checkedBytes: 10, totalBytes: 10, done: true });
      case 'confirm':
        return json({
          ok: true,
          upload: {
            id: UPLOAD_ID,
            fileName: 'report.pdf',
            mimeType: 'application/pdf',
            sizeBytes: server.preparedSize,
            sha256: 'c'.repeat(64),
            createdAt: 1_800_000_100,
          },
        });
      case 'discard':
        return json({ ok: true, uploadId: UPLOAD_ID });
      case 'probe':
        return new Response(null, { status: 204, headers: server.maxSize === null ? {} : { 'tus-max-size': server.maxSize } });
      case 'put':
        return json({ Key: `uploads/${STORAGE_PATH}` });
      case 'create':
        server.uploadLength = Number(request.headers['upload-length']);
        return new Response(null, { status: 201, headers: { location: `${BACKEND}/storage/v1/upload/resumable/sign/${TUS_ID}` } });
      case 'patch':
        return storePiece(request);
      case 'head':
        return new Response(null, { status: 200, headers: { 'upload-offset': String(server.offset), 'upload-length': String(server.uploadLength) } });
      case 'delete':
        return new Response(null, { status: 204 });
    }
  };

  /** Takes a piece at the server's offset; any other offset is a conflict. */
  const storePiece = (request: SeenRequest): Response => {
    const at = Number(request.headers['upload-offset']);
    if (at !== server.offset) return new Response(null, { status: 409 });
    const bytes = request.bytes!;
    for (let i = 0; i < bytes.length; i += 1) if (bytes[i] !== byteAt(at + i)) server.corrupt = true;
    server.offset += bytes.length;
    return new Response(null, { status: 204, headers: { 'upload-offset': String(server.offset) } });
  };

  const network = fakeNetwork(async (url, init) => {
    const parsed = new URL(url);
    const method = (init.method ?? 'GET').toUpperCase();
    const request: SeenRequest = { kind: 'probe', method, url, headers: headersOf(init) };
    if (typeof init.body === 'string') request.json = JSON.parse(init.body) as Record<string, unknown>;
    else if (init.body instanceof FormData) {
      request.form = init.body;
      const file = init.body.get('');
      if (file instanceof Blob) request.bytes = new Uint8Array(await file.arrayBuffer());
    } else if (init.body instanceof Uint8Array) request.bytes = init.body.slice();
    request.kind = kindOf(method, parsed, request.json);
    server.requests.push(request);
    const queued = once.get(request.kind);
    const responder = queued && queued.length > 0 ? queued.shift()! : every.get(request.kind);
    const outcome = responder ? await responder(request, server) : own(request);
    const signal = init.signal;
    if (outcome === 'network') throw new TypeError('network down');
    if (outcome === 'hang') {
      return new Promise<Response>((_, reject) => {
        if (signal?.aborted) reject(abortError());
        signal?.addEventListener('abort', () => reject(abortError()), { once: true });
      });
    }
    if (signal?.aborted) throw abortError();
    return outcome;
  });
  server.connection = fakeConnection(network, options.accessToken === undefined ? 'token-1' : options.accessToken);
  // The server's own answers, for responders that change only part of one.
  (server as UploadServer & { answer: typeof own }).answer = own;
  return server;
}

/** The server's own answer to a request, for responders that do something first. */
export function ownAnswer(server: UploadServer, request: SeenRequest): Response {
  return (server as UploadServer & { answer: (request: SeenRequest) => Response }).answer(request);
}

export { json };
