// The answer's server-sent events: one `event:` and one `data:` line of JSON
// each, flushed as they are written. Once the client has gone, writing is a
// no-op and the work in progress learns it through `signal`.

import { CORS_HEADERS } from "../../shared/http.ts";

export interface EventSink {
  send(name: string, data: unknown): void;
  /** Aborted when the client stops reading (Stop, a closed window, a lost connection). */
  readonly signal: AbortSignal;
}

/** An event-stream answer whose events `produce` writes; the stream closes when it settles. */
export function eventStream(clientSignal: AbortSignal, produce: (sink: EventSink) => Promise<void>): Response {
  const gone = new AbortController();
  const onClientAbort = () => gone.abort();
  clientSignal.addEventListener("abort", onClientAbort, { once: true });
  const encoder = new TextEncoder();
  let controller: ReadableStreamDefaultController<Uint8Array> | null = null;

  const sink: EventSink = {
    signal: gone.signal,
    send(name, data) {
      if (!controller || gone.signal.aborted) return;
      try {
        controller.enqueue(encoder.encode(`event: ${name}\ndata: ${JSON.stringify(data)}\n\n`));
      } catch {
        gone.abort();
      }
    },
  };

  const body = new ReadableStream<Uint8Array>({
    start(c) {
      controller = c;
      produce(sink)
        .catch((error) => console.error(`ai-chat: the answer failed: ${error instanceof Error ? error.name : typeof error}`))
        .finally(() => {
          clientSignal.removeEventListener("abort", onClientAbort);
          try {
            controller?.close();
          } catch {
            // Already closed by a cancel.
          }
          controller = null;
        });
    },
    cancel() {
      gone.abort();
      controller = null;
    },
  });

  return new Response(body, {
    status: 200,
    headers: {
      ...CORS_HEADERS,
      "content-type": "text/event-stream; charset=utf-8",
      "cache-control": "no-store",
      "x-accel-buffering": "no",
    },
  });
}
