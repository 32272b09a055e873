// The fetch every SDK client is given. It bounds what a provider's answer may
// put in memory and notes the facts of a failure answer (status, retry-after,
// the provider's error kind), so that every family's failures map the same
// way whatever error class its SDK throws.

import type { FailureFacts } from "./errors.ts";

/** Bytes of one provider response, framing included. */
export const MAX_RESPONSE_BYTES = 64 * 1024 * 1024;
/** Bytes of a failure answer read to learn its kind. */
const MAX_ERROR_BYTES = 64 * 1024;

export class ResponseTooLarge extends Error {
  constructor() {
    super("the provider's response is larger than the limit");
    this.name = "ResponseTooLarge";
  }
}

export interface CallRecord {
  /** The HTTP status of the last response, null before one arrived. */
  status: number | null;
  /** Facts of the last failure answer. */
  failure: FailureFacts | null;
  tooLarge: boolean;
}

export const newCallRecord = (): CallRecord => ({ status: null, failure: null, tooLarge: false });

/** retry-after-ms, retry-after in seconds or as an HTTP date; whole seconds, rounded up. */
export function retryAfterOf(headers: Headers, now = Date.now()): number | null {
  const ms = Number(headers.get("retry-after-ms"));
  if (headers.get("retry-after-ms") && Number.isFinite(ms) && ms >= 0) return Math.ceil(ms / 1000);
  const value = headers.get("retry-after")?.trim();
  if (!value) return null;
  if (/^\d+(\.\d+)?$/.test(value)) return Math.ceil(Number(value));
  const date = Date.parse(value);
  if (Number.isFinite(date)) return Math.max(0, Math.ceil((date - now) / 1000));
  return null;
}

/** Gemini's google.rpc.RetryInfo delay, e.g. "17s" or "1.5s". */
function retryDelayOf(details: unknown): number | null {
  if (!Array.isArray(details)) return null;
  for (const detail of details) {
    const delay = (detail as { retryDelay?: unknown })?.retryDelay;
    if (typeof delay === "string") {
      const match = /^(\d+(?:\.\d+)?)s$/.exec(delay);
      if (match) return Math.ceil(Number(match[1]));
    }
  }
  return null;
}

function reasonsOf(details: unknown): string[] {
  if (!Array.isArray(details)) return [];
  return details
    .map((detail) => (detail as { reason?: unknown })?.reason)
    .filter((reason): reason is string => typeof reason === "string");
}

async function readBounded(body: ReadableStream<Uint8Array> | null, limit: number): Promise<string> {
  if (!body) return "";
  const reader = body.getReader();
  const chunks: Uint8Array[] = [];
  let size = 0;
  try {
    while (size < limit) {
      const { value, done } = await reader.read();
      if (done) break;
      chunks.push(value);
      size += value.byteLength;
    }
  } finally {
    reader.cancel().catch(() => undefined);
  }
  const bytes = new Uint8Array(Math.min(size, limit));
  let offset = 0;
  for (const chunk of chunks) {
    const part = chunk.subarray(0, bytes.length - offset);
    bytes.set(part, offset);
    offset += part.length;
    if (offset >= bytes.length) break;
  }
  return new TextDecoder().decode(bytes);
}

/** The facts of a failure answer's body, as each family words it. */
export function failureFacts(status: number, headers: Headers, text: string): FailureFacts {
  const facts: FailureFacts = { status, retryAfterSeconds: retryAfterOf(headers), kind: null, reasons: [], text: text.toLowerCase() };
  let body: unknown = null;
  try {
    body = JSON.parse(text);
  } catch {
    return facts;
  }
  // Gemini wraps errors in a list when answering a stream request.
  const root = Array.isArray(body) ? body[0] : body;
  const error = (root as { error?: Record<string, unknown> } | null)?.error;
  if (error && typeof error === "object") {
    // Anthropic: {"type":"error","error":{"type"}}; Gemini: error.status; OpenAI: error.code, else error.type.
    const kind = (root as { type?: unknown }).type === "error"
      ? error.type
      : typeof error.status === "string" ? error.status : typeof error.code === "string" ? error.code : error.type;
    facts.kind = typeof kind === "string" ? kind : null;
    facts.reasons = reasonsOf(error.details);
    facts.retryAfterSeconds ??= retryDelayOf(error.details);
    if (typeof error.message === "string") facts.text = error.message.toLowerCase().slice(0, 2000);
  }
  return facts;
}

function limitBytes(record: CallRecord, limit: number): TransformStream<Uint8Array, Uint8Array> {
  let size = 0;
  return new TransformStream({
    transform(chunk, controller) {
      size += chunk.byteLength;
      if (size > limit) {
        record.tooLarge = true;
        controller.error(new ResponseTooLarge());
        return;
      }
      controller.enqueue(chunk);
    },
  });
}

/** A fetch for one SDK client and one call. */
export function recordingFetch(record: CallRecord, limit = MAX_RESPONSE_BYTES): typeof fetch {
  return async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const response = await fetch(input, init);
    record.status = response.status;
    if (response.status < 200 || response.status > 599) return response;
    if (!response.ok) {
      const text = await readBounded(response.body, MAX_ERROR_BYTES);
      record.failure = failureFacts(response.status, response.headers, text);
      // The SDK reads the answer again to build its own error.
      return new Response(text, { status: response.status, statusText: response.statusText, headers: response.headers });
    }
    if (!response.body) return response;
    return new Response(response.body.pipeThrough(limitBytes(record, limit)), {
      status: response.status,
      statusText: response.statusText,
      headers: response.headers,
    });
  };
}
