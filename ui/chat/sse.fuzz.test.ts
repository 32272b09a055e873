// Properties of the event-stream reader: where the network cuts the stream
// never changes the events, and every line-ending style reads the same.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { readServerSentEvents, SseParser, type SseEvent } from './sse';

const budget = { numRuns: 300, interruptAfterTimeLimit: 4_000 };

type LineEnd = '\n' | '\r' | '\r\n';
const lineEnd = fc.constantFrom<LineEnd>('\n', '\r', '\r\n');

/** Text of one line: anything but a line break. */
const lineText = fc.string({ unit: 'binary', maxLength: 40 }).map((s) => s.replace(/[\r\n]/g, ''));

/** Cut points as fractions of the length, or a cut after every unit. */
const cuts = fc.oneof(fc.array(fc.double({ min: 0, max: 1, noNaN: true }), { maxLength: 12 }), fc.constant('every' as const));

function splitAt<T extends { slice(a: number, b?: number): T; length: number }>(whole: T, fractions: readonly number[] | 'every'): T[] {
  const points = fractions === 'every'
    ? Array.from({ length: whole.length }, (_, i) => i + 1)
    : fractions.map((f) => Math.floor(f * whole.length)).sort((a, b) => a - b);
  const pieces: T[] = [];
  let from = 0;
  for (const p of points) {
    pieces.push(whole.slice(from, p));
    from = p;
  }
  pieces.push(whole.slice(from));
  return pieces;
}

function parseChunks(chunks: readonly string[]): { events: SseEvent[]; leftover: boolean } {
  const parser = new SseParser();
  const events = chunks.flatMap((c) => parser.push(c));
  const end = parser.finish();
  return { events: [...events, ...end.events], leftover: end.leftover };
}

async function readBytes(chunks: readonly Uint8Array[]): Promise<{ events: SseEvent[]; leftover: boolean }> {
  const events: SseEvent[] = [];
  const { leftover } = await readServerSentEvents(
    (async function* () {
      yield* chunks;
    })(),
    (event) => (events.push(event), false),
  );
  return { events, leftover };
}

interface StreamEvent {
  comments: string[];
  name: string;
  dataLines: string[];
  /** Fields a reader ignores: id, retry and unknown names. */
  ignored: string[];
}

const streamEvent: fc.Arbitrary<StreamEvent> = fc.record({
  comments: fc.array(lineText, { maxLength: 2 }),
  name: lineText,
  dataLines: fc.array(lineText, { minLength: 1, maxLength: 4 }),
  ignored: fc.array(fc.tuple(fc.constantFrom('id', 'retry', 'x-other', 'Data', 'event '), lineText).map(([f, v]) => `${f}: ${v}`), {
    maxLength: 2,
  }),
});

/** The stream a server writes for the events, every line ended by `end`. */
function writeStream(events: readonly StreamEvent[], end: LineEnd, bom: boolean): string {
  const lines: string[] = [];
  for (const e of events) {
    for (const c of e.comments) lines.push(`:${c}`);
    lines.push(...e.ignored);
    if (e.name !== '') lines.push(`event: ${e.name}`);
    for (const d of e.dataLines) lines.push(`data: ${d}`);
    lines.push('');
  }
  return (bom ? '\uFEFF' : '') + lines.map((l) => l + end).join('');
}

function expectedEvents(events: readonly StreamEvent[]): SseEvent[] {
  return events.map((e) => ({ event: e.name === '' ? 'message' : e.name, data: e.dataLines.join('\n') }));
}

describe('reading an event stream in pieces', () => {
  it('gives the written events for every line-ending style, with or without a byte-order mark', () => {
    fc.assert(
      fc.property(fc.array(streamEvent, { maxLength: 6 }), lineEnd, fc.boolean(), (events, end, bom) => {
        expect(parseChunks([writeStream(events, end, bom)])).toEqual({ events: expectedEvents(events), leftover: false });
      }),
      budget,
    );
  });

  it('gives the same events however any text is cut into chunks', () => {
    // Text made of field-like lines and stray line breaks, so that cuts fall between CR and LF.
    const piece = fc.oneof(lineText, fc.constantFrom('\r', '\n', '\r\n', 'data:', 'data: ', 'event:', ':', '\uFEFF'));
    const text = fc.array(piece, { maxLength: 30 }).map((p) => p.join(''));
    fc.assert(
      fc.property(text, cuts, (whole, at) => {
        expect(parseChunks(splitAt(whole, at))).toEqual(parseChunks([whole]));
      }),
      budget,
    );
  });

  it('gives the written events however the bytes are cut, through characters and line ends', async () => {
    const encoder = new TextEncoder();
    await fc.assert(
      fc.asyncProperty(fc.array(streamEvent, { maxLength: 5 }), lineEnd, fc.boolean(), cuts, async (events, end, bom, at) => {
        const bytes = encoder.encode(writeStream(events, end, bom));
        expect(await readBytes(splitAt(bytes, at))).toEqual({ events: expectedEvents(events), leftover: false });
      }),
      budget,
    );
  });

  it('reports the data of an event the stream did not finish, wherever it was cut', () => {
    fc.assert(
      fc.property(fc.array(streamEvent, { minLength: 1, maxLength: 4 }), lineEnd, cuts, (events, end, at) => {
        // Everything but the final empty line.
        const whole = writeStream(events, end, false).slice(0, -end.length);
        const read = parseChunks(splitAt(whole, at));
        expect(read.events).toEqual(expectedEvents(events).slice(0, -1));
        expect(read.leftover).toBe(true);
      }),
      budget,
    );
  });
});
