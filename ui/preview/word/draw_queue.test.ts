import { describe, expect, it } from 'vitest';

import { LatestDrawQueue } from './draw_queue';

function deferred(): { promise: Promise<void>; resolve: () => void; reject: (err: unknown) => void } {
  let resolve!: () => void;
  let reject!: (err: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const ticks = async (): Promise<void> => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

describe('the drawing queue', () => {
  it('runs one drawing at a time and skips those superseded while they waited', async () => {
    const queue = new LatestDrawQueue();
    const log: string[] = [];
    const first = deferred();
    let running = 0;
    const draw = (name: string, wait?: Promise<void>) => async () => {
      running++;
      expect(running).toBe(1);
      log.push(`start ${name}`);
      await wait;
      log.push(`end ${name}`);
      running--;
    };
    const a = queue.run(draw('a', first.promise));
    await ticks();
    expect(log).toEqual(['start a']);
    const b = queue.run(draw('b'));
    const c = queue.run(draw('c'));
    await ticks();
    expect(log).toEqual(['start a']);
    first.resolve();
    await Promise.all([a, b, c]);
    expect(log).toEqual(['start a', 'end a', 'start c', 'end c']);
  });

  it('tells a running drawing that it was superseded or closed', async () => {
    const queue = new LatestDrawQueue();
    const gate = deferred();
    const seen: boolean[] = [];
    const running = queue.run(async (job) => {
      seen.push(job.current());
      await gate.promise;
      seen.push(job.current());
    });
    await ticks();
    void queue.run(async () => {});
    gate.resolve();
    await running;
    expect(seen).toEqual([true, false]);

    const closing = new LatestDrawQueue();
    const later = deferred();
    let current = true;
    const job = closing.run(async (j) => {
      await later.promise;
      current = j.current();
    });
    await ticks();
    closing.close();
    later.resolve();
    await job;
    expect(current).toBe(false);
  });

  it('goes on after a drawing fails', async () => {
    const queue = new LatestDrawQueue();
    const ran: string[] = [];
    await queue.run(async () => {
      throw new Error('broken document');
    });
    await queue.run(async () => {
      ran.push('next');
    });
    expect(ran).toEqual(['next']);
  });
});
