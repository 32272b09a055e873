// `for await` over a ReadableStream, where the web view does not offer it yet.
// The PDF library reads text and inflated data that way, on the page and in
// its worker; without this every PDF read fails with "undefined is not a
// function".

type IterableStream = ReadableStream & {
  [Symbol.asyncIterator]?: () => AsyncIterableIterator<unknown>;
  values?: (options?: { preventCancel?: boolean }) => AsyncIterableIterator<unknown>;
};

async function* readChunks(stream: ReadableStream, preventCancel: boolean): AsyncGenerator<unknown, void, undefined> {
  const reader = stream.getReader();
  let finished = false;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) {
        finished = true;
        return;
      }
      yield value;
    }
  } finally {
    // Leaving the loop early (break, throw) cancels the stream, as the standard iterator does.
    if (!finished && !preventCancel) await reader.cancel().catch(() => undefined);
    reader.releaseLock();
  }
}

/** Adds async iteration to `ReadableStream` in `scope` when it is missing; answers whether it did. */
export function ensureStreamIteration(scope: { ReadableStream?: typeof ReadableStream } = globalThis): boolean {
  const prototype = scope.ReadableStream?.prototype as IterableStream | undefined;
  if (!prototype || typeof prototype[Symbol.asyncIterator] === 'function') return false;
  const values = function (this: ReadableStream, options?: { preventCancel?: boolean }) {
    return readChunks(this, options?.preventCancel === true);
  };
  Object.defineProperty(prototype, 'values', { value: values, writable: true, configurable: true });
  Object.defineProperty(prototype, Symbol.asyncIterator, { value: values, writable: true, configurable: true });
  return true;
}
