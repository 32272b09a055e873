import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { holdSession, IDLE_MESSAGE, MAX_SESSION_MESSAGE, startLimitTimer } from './session_limits';

beforeEach(() => vi.useFakeTimers({ now: 1_000_000_000 }));
afterEach(() => vi.useRealTimers());

function watch(limits: { idleTimeoutMin: number; sessionMaxHours: number; startedAtMs?: number }) {
  const activity = new EventTarget();
  const ended: string[] = [];
  const stop = startLimitTimer(
    { startedAtMs: Date.now(), ...limits },
    { now: () => Date.now(), activity, onLimit: (message) => ended.push(message) },
  );
  return { activity, ended, stop };
}

describe('session limits', () => {
  it('signs out once after the idle time without use, and use in between postpones it', async () => {
    const { activity, ended } = watch({ idleTimeoutMin: 15, sessionMaxHours: 12 });
    await vi.advanceTimersByTimeAsync(14 * 60_000);
    activity.dispatchEvent(new Event('keydown'));
    await vi.advanceTimersByTimeAsync(14 * 60_000);
    expect(ended).toEqual([]);
    await vi.advanceTimersByTimeAsync(61_000);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(ended).toEqual([IDLE_MESSAGE]);
  });

  it('does not go idle while a long operation holds the session, and counts from its end', async () => {
    const { ended } = watch({ idleTimeoutMin: 1, sessionMaxHours: 12 });
    const release = holdSession();
    await vi.advanceTimersByTimeAsync(5 * 60_000);
    release();
    release();
    expect(ended).toEqual([]);
    await vi.advanceTimersByTimeAsync(61_000);
    expect(ended).toEqual([IDLE_MESSAGE]);
  });

  it('ends at the maximum length counted from the remembered sign-in, whatever the use', async () => {
    const { activity, ended } = watch({
      idleTimeoutMin: 60,
      sessionMaxHours: 2,
      startedAtMs: Date.now() - 90 * 60_000,
    });
    for (let minute = 0; minute < 29; minute++) {
      activity.dispatchEvent(new Event('pointerdown'));
      await vi.advanceTimersByTimeAsync(60_000);
    }
    expect(ended).toEqual([]);
    await vi.advanceTimersByTimeAsync(61_000);
    expect(ended).toEqual([MAX_SESSION_MESSAGE]);
  });

  it('stays quiet once stopped', async () => {
    const { ended, stop } = watch({ idleTimeoutMin: 1, sessionMaxHours: 1 });
    stop();
    await vi.advanceTimersByTimeAsync(2 * 3_600_000);
    expect(ended).toEqual([]);
  });
});
