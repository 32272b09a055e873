import { afterEach, describe, expect, it, vi } from 'vitest';

import { nullAfterTimeout } from './deadline';

afterEach(() => {
  vi.useRealTimers();
});

describe('nullAfterTimeout', () => {
  it('answers the work, or null when it fails, throws or is late', async () => {
    expect(await nullAfterTimeout(async () => 7, 1_000)).toBe(7);
    expect(await nullAfterTimeout(() => Promise.reject(new Error('down')), 1_000)).toBeNull();
    expect(
      await nullAfterTimeout(() => {
        throw new Error('before any promise');
      }, 1_000),
    ).toBeNull();

    vi.useFakeTimers();
    let finish: (value: number) => void = () => {};
    const late = nullAfterTimeout(() => new Promise<number>((resolve) => (finish = resolve)), 1_500);
    await vi.advanceTimersByTimeAsync(1_500);
    finish(3);
    expect(await late).toBeNull();
  });
});
