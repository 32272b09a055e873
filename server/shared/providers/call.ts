// One provider call under the rules every family shares: the caller's abort
// stops it, no first token in time gives TIMEOUT, an answer cannot outgrow
// its bounds, the SDKs retry nothing, and whatever fails comes out as a
// ProviderError with a message made here.

import { codeOfStatus, codeOfStreamError, describe, ProviderError, safeKind } from "./errors.ts";
import { newCallRecord, recordingFetch, type CallRecord } from "./transport.ts";
import type { AnswerEvent, AnswerRequest, CompletedText, ProviderFamily, ProviderTarget } from "./types.ts";

export const DEFAULT_FIRST_TOKEN_TIMEOUT_MS = 60_000;
/** Characters of one delta, and of a whole answer. */
export const MAX_DELTA_CHARS = 4 * 1024 * 1024;
export const MAX_ANSWER_CHARS = 4 * 1024 * 1024;

/** What an adapter gets for one call. */
export interface CallContext {
  /** Aborts on the caller's abort, on the first-token deadline and when the call is over. */
  signal: AbortSignal;
  /** The fetch to hand the SDK client. */
  fetch: typeof fetch;
}

/** An error the SDK raised from inside a stream that had started (an error event). */
export interface StreamErrorFacts {
  kind: string | null;
  text: string;
}

export interface Adapter {
  /** The answer as it arrives; a `finish` event only once the provider said the answer is complete. */
  stream(request: AnswerRequest, context: CallContext): AsyncIterable<AnswerEvent>;
  complete(request: AnswerRequest, context: CallContext): Promise<CompletedText>;
  check(target: ProviderTarget, context: CallContext): Promise<void>;
  /** The facts of an error event the SDK threw, or null when the error is not one. */
  streamError(error: unknown): StreamErrorFacts | null;
  /** True when the error is the SDK's or fetch's failure to reach the provider. */
  isConnectionError(error: unknown): boolean;
}

class Call {
  readonly record: CallRecord = newCallRecord();
  readonly context: CallContext;
  private readonly controller = new AbortController();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private timedOut = false;
  private readonly onAbort = () => this.controller.abort();

  constructor(private readonly family: ProviderFamily, private readonly caller: AbortSignal, timeoutMs: number) {
    if (caller.aborted) throw this.aborted();
    caller.addEventListener("abort", this.onAbort, { once: true });
    this.timer = setTimeout(() => {
      this.timedOut = true;
      this.controller.abort();
    }, timeoutMs);
    this.context = { signal: this.controller.signal, fetch: recordingFetch(this.record) };
  }

  /** The first token arrived: the deadline of the first token no longer applies. */
  started(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  /** Throws when the call was stopped, even if the SDK ended quietly. */
  throwIfStopped(): void {
    if (this.caller.aborted) throw this.aborted();
    if (this.timedOut) throw this.timeout();
  }

  private aborted(): ProviderError {
    return new ProviderError("ABORTED", describe("ABORTED", this.family, null, null));
  }

  private timeout(): ProviderError {
    return new ProviderError("TIMEOUT", describe("TIMEOUT", this.family, null, null));
  }

  fail(code: ProviderError["code"], detail: string): ProviderError {
    return new ProviderError(code, `${this.family}: ${detail}`, { status: this.record.status });
  }

  /** The ProviderError for whatever the SDK, fetch or the adapter threw. */
  map(error: unknown, adapter: Adapter): ProviderError {
    if (this.caller.aborted) return this.aborted();
    if (this.timedOut) return this.timeout();
    if (error instanceof ProviderError) return error;
    if (this.record.tooLarge) return this.fail("INTERNAL", "the provider's answer is larger than the limit");
    const failure = this.record.failure;
    if (failure) {
      const code = codeOfStatus(failure);
      const kind = safeKind(failure.kind);
      return new ProviderError(code, describe(code, this.family, failure.status, kind), {
        status: failure.status,
        retryAfterSeconds: code === "PROVIDER_LIMIT" || code === "PROVIDER_DOWN" ? failure.retryAfterSeconds : null,
      });
    }
    const inStream = adapter.streamError(error);
    if (inStream) {
      const code = codeOfStreamError(inStream.kind, inStream.text.toLowerCase());
      return new ProviderError(code, describe(code, this.family, null, safeKind(inStream.kind)), { status: this.record.status });
    }
    if (this.record.status !== null || adapter.isConnectionError(error)) {
      // No answer at all (refused, reset, unreachable), or an answer that broke off.
      const detail = this.record.status === null ? "the provider could not be reached" : "the answer broke off";
      return this.fail("PROVIDER_DOWN", detail);
    }
    return this.fail("INTERNAL", "the call could not be made");
  }

  dispose(): void {
    this.started();
    this.caller.removeEventListener("abort", this.onAbort);
    // Closes the connection when the caller stopped reading early.
    this.controller.abort();
  }
}

function timeoutOf(request: AnswerRequest): number {
  const ms = request.firstTokenTimeoutMs;
  return typeof ms === "number" && Number.isFinite(ms) && ms > 0 ? ms : DEFAULT_FIRST_TOKEN_TIMEOUT_MS;
}

export async function* runStream(adapter: Adapter, request: AnswerRequest): AsyncGenerator<AnswerEvent> {
  const call = new Call(request.target.family, request.signal, timeoutOf(request));
  try {
    let total = 0;
    let finished = false;
    for await (const event of adapter.stream(request, call.context)) {
      call.throwIfStopped();
      if (event.type === "delta") {
        if (!event.text) continue;
        call.started();
        if (event.text.length > MAX_DELTA_CHARS) throw call.fail("INTERNAL", "a part of the answer is larger than the limit");
        total += event.text.length;
        if (total > MAX_ANSWER_CHARS) throw call.fail("INTERNAL", "the answer is larger than the limit");
        yield event;
      } else {
        call.started();
        finished = true;
        yield event;
      }
    }
    call.throwIfStopped();
    if (!finished) throw call.fail("PROVIDER_DOWN", "the answer broke off before its end");
  } catch (error) {
    throw call.map(error, adapter);
  } finally {
    call.dispose();
  }
}

export async function runComplete(adapter: Adapter, request: AnswerRequest): Promise<CompletedText> {
  const call = new Call(request.target.family, request.signal, timeoutOf(request));
  try {
    const result = await adapter.complete(request, call.context);
    call.throwIfStopped();
    if (result.text.length > MAX_ANSWER_CHARS) throw call.fail("INTERNAL", "the answer is larger than the limit");
    return result;
  } catch (error) {
    throw call.map(error, adapter);
  } finally {
    call.dispose();
  }
}

export async function runCheck(adapter: Adapter, target: ProviderTarget, signal: AbortSignal): Promise<void> {
  const call = new Call(target.family, signal, DEFAULT_FIRST_TOKEN_TIMEOUT_MS);
  try {
    await adapter.check(target, call.context);
    call.throwIfStopped();
  } catch (error) {
    throw call.map(error, adapter);
  } finally {
    call.dispose();
  }
}

/** A whole number of tokens from a provider's usage field. */
export function tokens(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
}

/** The text of a document as every family gets it: its name, then its text. */
export function documentText(document: { name: string; text: string }): string {
  const name = document.name.replace(/[\r\n]+/g, " ").trim() || "A file";
  return `Document: ${name}\n\n${document.text}`;
}
