// Waiting for work that may never answer.

/** The answer of `task`, or null when it fails or takes longer than `ms`. */
export function nullAfterTimeout<T>(task: () => Promise<T>, ms: number): Promise<T | null> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), ms);
    let pending: Promise<T>;
    try {
      pending = task();
    } catch {
      clearTimeout(timer);
      resolve(null);
      return;
    }
    pending.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      () => {
        clearTimeout(timer);
        resolve(null);
      },
    );
  });
}
