// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';

import { retryDelay, systemClock } from './timing';

afterEach(() => {
  vi.useRealTimers();
});

describe('waiting between attempts', () => {
  it('follows the retry table and repeats its last delay', () => {
    expect([0, 1, 2, 3, 4, 5, 6, 40].map(retryDelay)).toEqual([1_000, 3_000, 5_000, 10_000, 20_000, 30_000, 30_000, 30_000]);
  });

  it('ends at its time, early when the network is back, and fails at once when aborted', async () => {
    vi.useFakeTimers();
    const ended = vi.fn();
    void systemClock.wait(5_000).then(ended);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(ended).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(ended).toHaveBeenCalledTimes(1);

    const online = vi.fn();
    void systemClock.wait(30_000).then(online);
    await vi.advanceTimersByTimeAsync(100);
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(0);
    expect(online).toHaveBeenCalledTimes(1);

    const controller = new AbortController();
    const waiting = systemClock.wait(30_000, controller.signal);
    controller.abort();
    await expect(waiting).rejects.toMatchObject({ name: 'AbortError' });
    await expect(systemClock.wait(10, controller.signal)).rejects.toMatchObject({ name: 'AbortError' });
  });
});
