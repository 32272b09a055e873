// One drawing at a time per frame: a drawing asked for while another runs
// waits for it, and only the newest waiting drawing is started at all.

export interface DrawJob {
  /** False once a newer drawing was asked for or the queue was closed. */
  readonly current: () => boolean;
}

export class LatestDrawQueue {
  private generation = 0;
  private tail: Promise<void> = Promise.resolve();
  private closed = false;

  /**
   * Queues `draw`. It starts after the drawing before it has finished, and
   * not at all when a newer one was queued meanwhile. The promise settles when
   * this drawing has run or was skipped; it never rejects (failures go to `draw`'s own handling).
   */
  run(draw: (job: DrawJob) => Promise<void>): Promise<void> {
    const mine = ++this.generation;
    const job: DrawJob = { current: () => !this.closed && this.generation === mine };
    const next = this.tail.then(async () => {
      if (!job.current()) return;
      try {
        await draw(job);
      } catch {
        // The drawing reports its own failure; the queue goes on.
      }
    });
    this.tail = next;
    return next;
  }

  /** Makes every queued and running drawing stale. */
  close(): void {
    this.closed = true;
  }
}
