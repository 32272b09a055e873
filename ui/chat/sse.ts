// Reading server-sent events from a byte stream: lines ending at CR, LF or
// CR LF, comments, `event` and `data` fields, and events dispatched at an
// empty line. Buffers are bounded, and each chunk's new text is scanned once.

export const SSE_MAX_CHARS = 12_000_000;

export class SseLimitError extends Error {
  constructor() {
    super('server-sent event too large');
    this.name = 'SseLimitError';
  }
}

export interface SseEvent {
  event: string;
  data: string;
}

const LINE_END = /[\r\n]/g;

/** Turns text, chunk by chunk, into events. */
export class SseParser {
  private started = false;
  /** The line under way, in the pieces that arrived, and its length. */
  private pieces: string[] = [];
  private pieceChars = 0;
  /** The line ended in a CR at the end of a chunk; an LF starting the next one belongs to it. */
  private crWaiting = false;
  private eventName = '';
  private dataLines: string[] = [];
  private dataChars = 0;

  /** The events completed by this chunk. */
  push(chunk: string): SseEvent[] {
    if (!this.started) {
      if (chunk === '') return [];
      this.started = true;
      if (chunk.charCodeAt(0) === 0xfeff) chunk = chunk.slice(1);
    }
    const events: SseEvent[] = [];
    if (chunk === '') return events;
    let start = 0;
    if (this.crWaiting) {
      this.crWaiting = false;
      this.endLine(events);
      if (chunk.charCodeAt(0) === 0x0a) start = 1;
    }
    LINE_END.lastIndex = start;
    for (let match = LINE_END.exec(chunk); match; match = LINE_END.exec(chunk)) {
      const at = match.index;
      if (chunk.charCodeAt(at) === 0x0d) {
        if (at + 1 === chunk.length) {
          this.addPiece(chunk.slice(start, at));
          this.crWaiting = true;
          return events;
        }
        if (chunk.charCodeAt(at + 1) === 0x0a) LINE_END.lastIndex = at + 2;
      }
      this.pieces.push(chunk.slice(start, at));
      this.endLine(events);
      start = LINE_END.lastIndex;
    }
    this.addPiece(chunk.slice(start));
    return events;
  }

  /**
   * Ends the stream: a line ended by a final CR still counts. Returns the
   * events that completes and whether data was left without an empty line.
   */
  finish(): { events: SseEvent[]; leftover: boolean } {
    const events: SseEvent[] = [];
    if (this.crWaiting) {
      this.crWaiting = false;
      this.endLine(events);
    }
    const leftover = this.pieceChars > 0 || this.dataLines.length > 0;
    this.pieces = [];
    this.pieceChars = 0;
    this.eventName = '';
    this.dataLines = [];
    this.dataChars = 0;
    return { events, leftover };
  }

  private addPiece(piece: string): void {
    if (piece === '') return;
    this.pieceChars += piece.length;
    if (this.pieceChars > SSE_MAX_CHARS) throw new SseLimitError();
    this.pieces.push(piece);
  }

  private endLine(events: SseEvent[]): void {
    const line = this.pieces.length === 1 ? this.pieces[0]! : this.pieces.join('');
    this.pieces = [];
    this.pieceChars = 0;
    this.line(line, events);
  }

  private line(line: string, events: SseEvent[]): void {
    if (line === '') {
      if (this.dataLines.length > 0) events.push({ event: this.eventName || 'message', data: this.dataLines.join('\n') });
      this.eventName = '';
      this.dataLines = [];
      this.dataChars = 0;
      return;
    }
    if (line.charCodeAt(0) === 0x3a) return; // a comment
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value.charCodeAt(0) === 0x20) value = value.slice(1);
    if (field === 'event') {
      this.eventName = value;
    } else if (field === 'data') {
      this.dataChars += value.length + (this.dataLines.length > 0 ? 1 : 0);
      if (this.dataChars > SSE_MAX_CHARS) throw new SseLimitError();
      this.dataLines.push(value);
    }
  }
}

export type ByteSource = ReadableStream<Uint8Array> | AsyncIterable<Uint8Array>;

async function* chunksOf(source: ByteSource, signal?: AbortSignal): AsyncGenerator<Uint8Array, void, undefined> {
  if (!(source instanceof ReadableStream)) {
    for await (const chunk of source) {
      if (signal?.aborted) return;
      yield chunk;
    }
    return;
  }
  const reader = source.getReader();
  // A read waiting on a stalled network ends (as the end of the stream) when the caller aborts.
  const onAbort = () => void reader.cancel(signal?.reason).catch(() => undefined);
  if (signal?.aborted) onAbort();
  else signal?.addEventListener('abort', onAbort, { once: true });
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return;
      yield value;
    }
  } finally {
    signal?.removeEventListener('abort', onAbort);
    // Stopping early (after `end`, on a failure) cancels the rest of the body.
    await reader.cancel().catch(() => undefined);
    reader.releaseLock();
  }
}

export interface SseReadResult {
  /** True when the reader asked to stop (the rest of the stream was cancelled). */
  stopped: boolean;
  /** Data left at the end of the stream without completing an event. */
  leftover: boolean;
}

/**
 * Reads events from a UTF-8 byte stream and hands each to `onEvent`; reading
 * stops when `onEvent` answers true, or ends early when `signal` aborts (the
 * caller tells that apart). Throws SseLimitError for an oversized line or
 * event, and whatever reading the stream throws.
 */
export async function readServerSentEvents(
  source: ByteSource,
  onEvent: (event: SseEvent) => boolean | Promise<boolean>,
  signal?: AbortSignal,
): Promise<SseReadResult> {
  const decoder = new TextDecoder('utf-8', { ignoreBOM: true });
  const parser = new SseParser();
  for await (const chunk of chunksOf(source, signal)) {
    for (const event of parser.push(decoder.decode(chunk, { stream: true }))) {
      if (await onEvent(event)) return { stopped: true, leftover: false };
    }
  }
  const last = parser.push(decoder.decode());
  const { events, leftover } = parser.finish();
  for (const event of [...last, ...events]) {
    if (await onEvent(event)) return { stopped: true, leftover: false };
  }
  return { stopped: false, leftover };
}
