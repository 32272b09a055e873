// The one place that calls the host. A call is a POST to ipc://localhost/<name>
// with the JSON argument object (or raw bytes for a binary command); the host
// answers JSON or raw bytes with status 200, or a failure whose body is the
// bare code as a JSON text. Progress messages arrive through script
// evaluation; the answer says how many were sent so a call settles only after
// all of them were delivered.

import { toAppError } from './errors';

export type ProgressHandler<T> = (message: T) => void;

const PROGRESS_COUNT_HEADER = 'x-progress-count';
// If a progress message never arrives, settle the call anyway after this long.
const PROGRESS_GRACE_MS = 5000;

interface ChannelRecord {
  handler: (message: unknown) => void;
  delivered: number;
  waiters: Array<{ count: number; resolve: () => void }>;
}

class ChannelRegistry {
  private nextId = 1;
  private readonly channels = new Map<number, ChannelRecord>();

  open(handler: (message: unknown) => void): number {
    const id = this.nextId++;
    this.channels.set(id, { handler, delivered: 0, waiters: [] });
    return id;
  }

  deliver(id: number, message: unknown): void {
    const channel = this.channels.get(id);
    if (!channel) return;
    channel.delivered += 1;
    try {
      channel.handler(message);
    } finally {
      channel.waiters = channel.waiters.filter((w) => {
        if (channel.delivered >= w.count) {
          w.resolve();
          return false;
        }
        return true;
      });
    }
  }

  /** Resolves once `count` messages were delivered on the channel. */
  async settle(id: number, count: number): Promise<void> {
    const channel = this.channels.get(id);
    if (!channel || channel.delivered >= count) return;
    await new Promise<void>((resolve) => {
      const timer = setTimeout(resolve, PROGRESS_GRACE_MS);
      channel.waiters.push({
        count,
        resolve: () => {
          clearTimeout(timer);
          resolve();
        },
      });
    });
  }

  close(id: number): void {
    this.channels.delete(id);
  }
}

export const channels = new ChannelRegistry();

declare global {
  interface Window {
    __corvaneChannels?: { deliver(id: number, message: unknown): void };
  }
}
if (typeof window !== 'undefined') {
  window.__corvaneChannels = { deliver: (id, message) => channels.deliver(id, message) };
}

export type Fetch = (input: string, init: RequestInit) => Promise<Response>;

export interface InvokeRequest {
  name: string;
  args?: Record<string, unknown>;
  bytes?: Uint8Array;
  headers?: Record<string, string>;
  onProgress?: ProgressHandler<never>;
}

let transport: Fetch = (input, init) => fetch(input, init);
const IPC_BASE = 'ipc://localhost/';

/** Replaces the transport (tests). */
export function setTransport(fetchImpl: Fetch): void {
  transport = fetchImpl;
}

async function readFailure(response: Response): Promise<unknown> {
  const text = await response.text();
  try {
    const parsed: unknown = JSON.parse(text);
    return typeof parsed === 'string' ? parsed : text;
  } catch {
    return text;
  }
}

/**
 * Calls a host command. Resolves with the parsed JSON result or a byte array;
 * rejects with an AppError.
 */
export async function invoke(request: InvokeRequest): Promise<unknown> {
  const args: Record<string, unknown> = { ...(request.args ?? {}) };
  let channelId: number | undefined;
  if (request.onProgress) {
    channelId = channels.open(request.onProgress as (m: unknown) => void);
    args.onProgress = { __channel: channelId };
  }
  try {
    const headers: Record<string, string> = { ...(request.headers ?? {}) };
    let body: BodyInit;
    if (request.bytes) {
      headers['content-type'] = 'application/octet-stream';
      body = request.bytes as unknown as BodyInit;
    } else {
      headers['content-type'] = 'application/json';
      body = JSON.stringify(args);
    }
    let response: Response;
    try {
      response = await transport(IPC_BASE + request.name, { method: 'POST', headers, body });
    } catch (error) {
      throw toAppError(error);
    }
    if (channelId !== undefined) {
      const sent = Number(response.headers.get(PROGRESS_COUNT_HEADER) ?? '0');
      if (Number.isFinite(sent) && sent > 0) await channels.settle(channelId, sent);
    }
    if (!response.ok) throw toAppError(await readFailure(response));
    const type = response.headers.get('content-type') ?? '';
    if (type.startsWith('application/octet-stream')) return new Uint8Array(await response.arrayBuffer());
    const text = await response.text();
    try {
      return JSON.parse(text) as unknown;
    } catch {
      throw toAppError('INTERNAL');
    }
  } finally {
    if (channelId !== undefined) channels.close(channelId);
  }
}

/** A read answer as bytes: a byte-array view, an array buffer or an array of numbers. */
export function asBytes(answer: unknown): Uint8Array {
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  if (Array.isArray(answer) && answer.every((n) => Number.isInteger(n) && n >= 0 && n <= 255)) {
    return Uint8Array.from(answer as number[]);
  }
  throw toAppError('INTERNAL');
}
