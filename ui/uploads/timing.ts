// Time for the upload: the clock, waits that end early when the network comes
// back, and the retry delays.

/** Waits after failed attempt 0, 1, 2 …; the last one repeats. */
export const RETRY_DELAYS_MS: readonly number[] = [1_000, 3_000, 5_000, 10_000, 20_000, 30_000];

export function retryDelay(attempt: number): number {
  return RETRY_DELAYS_MS[Math.min(Math.max(0, attempt), RETRY_DELAYS_MS.length - 1)]!;
}

export interface Clock {
  now(): number;
  /**
   * Waits `ms`; ends early when the system reports the network back online,
   * and rejects at once when `signal` fires.
   */
  wait(ms: number, signal?: AbortSignal): Promise<void>;
}

/** An abort error as fetch raises it. */
export function abortError(): Error {
  const error = new Error('The operation was aborted.');
  error.name = 'AbortError';
  return error;
}

export const systemClock: Clock = {
  now: () => Date.now(),
  wait(ms, signal) {
    return new Promise<void>((resolve, reject) => {
      if (signal?.aborted) {
        reject(abortError());
        return;
      }
      const online = typeof window !== 'undefined' ? window : null;
      const finish = (settle: () => void) => {
        clearTimeout(timer);
        online?.removeEventListener('online', onOnline);
        signal?.removeEventListener('abort', onAbort);
        settle();
      };
      const onOnline = () => finish(resolve);
      const onAbort = () => finish(() => reject(abortError()));
      const timer = setTimeout(() => finish(resolve), ms);
      online?.addEventListener('online', onOnline);
      signal?.addEventListener('abort', onAbort, { once: true });
    });
  },
};
