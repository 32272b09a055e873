// The shell's timers (branding refresh, session limits, live channels): each is
// defined once with a start function that returns its stop function, and all
// are stopped and started again together when the phase changes.

export type TimerStart = () => () => void;

export class ShellTimers {
  private readonly starters = new Map<string, TimerStart>();
  private readonly running = new Map<string, () => void>();

  /** Defines (or replaces) a timer and starts it. */
  define(name: string, start: TimerStart): void {
    this.stopOne(name);
    this.starters.set(name, start);
    this.running.set(name, start());
  }

  /** Stops a timer and forgets it. */
  remove(name: string): void {
    this.stopOne(name);
    this.starters.delete(name);
  }

  /** Stops every timer; they stay defined and `restart` starts them again. */
  stopAll(): void {
    for (const name of [...this.running.keys()]) this.stopOne(name);
  }

  restart(): void {
    this.stopAll();
    for (const [name, start] of this.starters) this.running.set(name, start());
  }

  /** Stops and forgets every timer. */
  clear(): void {
    this.stopAll();
    this.starters.clear();
  }

  isRunning(name: string): boolean {
    return this.running.has(name);
  }

  private stopOne(name: string): void {
    const stop = this.running.get(name);
    this.running.delete(name);
    stop?.();
  }
}

export const shellTimers = new ShellTimers();
