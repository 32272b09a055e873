import { describe, expect, it } from 'vitest';

import { ensureStreamIteration } from './stream_iteration';

/** A ReadableStream class without async iteration, as older web views have. */
function streamWithoutIteration(): typeof ReadableStream {
  class Plain<T> extends ReadableStream<T> {}
  Object.defineProperty(Plain.prototype, Symbol.asyncIterator, { value: undefined, configurable: true, writable: true });
  Object.defineProperty(Plain.prototype, 'values', { value: undefined, configurable: true, writable: true });
  return Plain as unknown as typeof ReadableStream;
}

function chunks(Stream: typeof ReadableStream, values: number[], onCancel: () => void) {
  let next = 0;
  return new Stream<number>({
    pull(controller) {
      if (next < values.length) controller.enqueue(values[next++]!);
      else controller.close();
    },
    cancel: onCancel,
  });
}

describe('stream iteration', () => {
  it('reads every chunk in order and leaves a finished stream unlocked', async () => {
    const Stream = streamWithoutIteration();
    expect(ensureStreamIteration({ ReadableStream: Stream })).toBe(true);
    const stream = chunks(Stream, [1, 2, 3], () => undefined);
    const seen: number[] = [];
    for await (const value of stream as unknown as AsyncIterable<number>) seen.push(value);
    expect(seen).toEqual([1, 2, 3]);
    expect(stream.locked).toBe(false);
  });

  it('cancels the stream when the loop leaves early, unless asked not to', async () => {
    const Stream = streamWithoutIteration();
    ensureStreamIteration({ ReadableStream: Stream });
    let cancelled = 0;
    const stream = chunks(Stream, [1, 2, 3], () => void cancelled++);
    for await (const value of stream as unknown as AsyncIterable<number>) if (value === 1) break;
    expect(cancelled).toBe(1);

    const kept = chunks(Stream, [1, 2, 3], () => void cancelled++);
    const iterator = (kept as unknown as { values(o: object): AsyncIterable<number> }).values({ preventCancel: true });
    for await (const value of iterator) if (value === 1) break;
    expect(cancelled).toBe(1);
    expect(kept.locked).toBe(false);
  });

  it('leaves a stream class that already iterates alone', () => {
    expect(ensureStreamIteration({ ReadableStream })).toBe(false);
  });
});
