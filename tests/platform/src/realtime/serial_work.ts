// Work that must happen one piece after another, in the order it arrived
// (database notifications, and the frames of one socket). A failing piece
// does not stop the pieces after it.

export class SerialWork {
  private tail: Promise<void> = Promise.resolve();

  constructor(private readonly onError: (error: unknown) => void) {}

  /** Queues `task`; the returned promise settles with it. */
  run<T>(task: () => Promise<T>): Promise<T> {
    const result = this.tail.then(task);
    this.tail = result.then(
      () => undefined,
      () => undefined,
    );
    return result;
  }

  /** Queues `task` without waiting for it; its failure goes to `onError`. */
  push(task: () => Promise<void>): void {
    this.run(task).catch(this.onError);
  }

  /** Resolves when everything queued so far has run. */
  idle(): Promise<void> {
    return this.tail;
  }
}
