import { describe, expect, it } from 'vitest';

import { readServerSentEvents, SSE_MAX_CHARS, SseLimitError, SseParser, type SseEvent } from './sse';

const encoder = new TextEncoder();

function streamOf(chunks: Array<string | Uint8Array>, state = { cancelled: false }): ReadableStream<Uint8Array> {
  let i = 0;
  const stream = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (i < chunks.length) {
        const chunk = chunks[i++]!;
        controller.enqueue(typeof chunk === 'string' ? encoder.encode(chunk) : chunk);
      } else controller.close();
    },
    cancel() {
      state.cancelled = true;
    },
  });
  return stream;
}

async function readAll(chunks: Array<string | Uint8Array>) {
  const events: SseEvent[] = [];
  const result = await readServerSentEvents(streamOf(chunks), (event) => {
    events.push(event);
    return false;
  });
  return { events, ...result };
}

describe('reading server-sent events', () => {
  it.each<[string, Array<string | Uint8Array>, SseEvent[]]>([
    ['LF line ends', ['event: delta\ndata: {"a":1}\n\n'], [{ event: 'delta', data: '{"a":1}' }]],
    ['CR line ends', ['event: delta\rdata: x\r\r'], [{ event: 'delta', data: 'x' }]],
    ['a CR LF split across two chunks is one line end', ['data: x\r', '\ndata: y\r', '\n\r', '\ndata: z\n\n'], [
      { event: 'message', data: 'x\ny' },
      { event: 'message', data: 'z' },
    ]],
    ['a CR at a chunk end followed by text is a line end', ['data: x\r', 'data: y\r\r'], [{ event: 'message', data: 'x\ny' }]],
    ['a byte-order mark at the start is dropped', [new Uint8Array([0xef, 0xbb]), new Uint8Array([0xbf]), 'data: a\n\n'], [
      { event: 'message', data: 'a' },
    ]],
    ['a byte-order mark later is part of the text (here of a field name)', ['data: a\n\n\ufeffdata: b\n\n'], [
      { event: 'message', data: 'a' },
    ]],
    ['comments, other fields and one space after the colon', [': keep-alive\nid: 7\nretry: 10\nevent:x\ndata:  two\n\n'], [
      { event: 'x', data: ' two' },
    ]],
    ['a field without a colon has an empty value', ['data\ndata\n\n'], [{ event: 'message', data: '\n' }]],
    ['data lines join with line feeds; an event without data is not dispatched', ['event: a\n\ndata: 1\ndata: 2\n\n'], [
      { event: 'message', data: '1\n2' },
    ]],
    ['a character split across chunks', [new Uint8Array([0x64, 0x61, 0x74, 0x61, 0x3a, 0xe2, 0x82]), new Uint8Array([0xac, 0x0a, 0x0a])], [
      { event: 'message', data: '€' },
    ]],
  ])('%s', async (_name, chunks, expected) => {
    const { events, leftover } = await readAll(chunks);
    expect(events).toEqual(expected);
    expect(leftover).toBe(false);
  });

  it('counts data left without an empty line at the end, and dispatches a line ended by a final CR', async () => {
    expect(await readAll(['data: done\n\ndata: half\n'])).toMatchObject({ events: [{ data: 'done' }], leftover: true });
    expect(await readAll(['data: half'])).toMatchObject({ events: [], leftover: true });
    expect(await readAll(['data: a\n\r'])).toMatchObject({ events: [{ data: 'a' }], leftover: false });
  });

  it('stops when asked and cancels the rest of the stream', async () => {
    const state = { cancelled: false };
    const stream = streamOf(['event: end\ndata: {}\n\n', 'data: after\n\n'], state);
    const seen: string[] = [];
    const result = await readServerSentEvents(stream, (event) => {
      seen.push(event.event);
      return event.event === 'end';
    });
    expect(result.stopped).toBe(true);
    expect(seen).toEqual(['end']);
    expect(state.cancelled).toBe(true);
  });

  it('refuses a line or an event over 12 000 000 characters, and accepts one at the limit', () => {
    const atLimit = 'x'.repeat(SSE_MAX_CHARS - 'data:'.length);
    const parser = new SseParser();
    expect(parser.push(`data:${atLimit}`)).toEqual([]);
    expect(() => parser.push('y')).toThrow(SseLimitError);

    const inPieces = new SseParser();
    inPieces.push(`data: ${'x'.repeat(6_000_000)}\n`);
    expect(() => inPieces.push(`data: ${'x'.repeat(6_000_000)}\n`)).toThrow('server-sent event too large');

    const exact = new SseParser();
    exact.push(`data: ${'x'.repeat(6_000_000)}\n`);
    expect(exact.push(`data: ${'x'.repeat(5_999_999)}\n\n`)[0]!.data).toHaveLength(SSE_MAX_CHARS);
  });

  it('joins a long line that arrives in many chunks', () => {
    const parser = new SseParser();
    parser.push('data: ');
    for (let i = 0; i < 100; i += 1) expect(parser.push('z'.repeat(10_000))).toEqual([]);
    const [event] = parser.push('\n\n');
    expect(event!.data).toHaveLength(1_000_000);
  });
});
