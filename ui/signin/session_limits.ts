// The idle and maximum-session limits of a signed-in session, and the holds
// that long operations (an upload, a check of a file) keep on the idle timer.

export const IDLE_MESSAGE = 'You were signed out because the app was not used for a while.';
export const MAX_SESSION_MESSAGE = 'Your session reached its maximum length. Please sign in again.';

/** How often the limits are looked at; a sleeping PC is caught on waking. */
export const LIMIT_CHECK_INTERVAL_MS = 1_000;

/** What counts as use of the app. */
export const ACTIVITY_EVENTS = ['pointerdown', 'keydown', 'wheel', 'touchstart', 'input'] as const;

let holds = 0;

/**
 * Keeps the session from going idle while a long operation runs. Returns the
 * release, which gives the hold back exactly once.
 */
export function holdSession(): () => void {
  holds += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    holds -= 1;
  };
}

export function sessionHolds(): number {
  return holds;
}

export interface SessionLimits {
  idleTimeoutMin: number;
  sessionMaxHours: number;
  /** When the session began (the remembered sign-in time), in milliseconds. */
  startedAtMs: number;
}

export interface LimitTimerDeps {
  now(): number;
  /** Where activity is seen; null in a context without a window. */
  activity: EventTarget | null;
  onLimit(message: string): void;
}

/** Starts watching the limits; returns the stop function. */
export function startLimitTimer(limits: SessionLimits, deps: LimitTimerDeps): () => void {
  let lastActivity = deps.now();
  let ended = false;
  const onActivity = () => {
    lastActivity = deps.now();
  };
  for (const name of ACTIVITY_EVENTS) deps.activity?.addEventListener(name, onActivity, { capture: true, passive: true });
  const maxEnd = limits.startedAtMs + limits.sessionMaxHours * 3_600_000;
  const idleMs = limits.idleTimeoutMin * 60_000;
  const check = () => {
    if (ended) return;
    const now = deps.now();
    if (holds > 0) lastActivity = now;
    const message = now >= maxEnd ? MAX_SESSION_MESSAGE : now - lastActivity >= idleMs ? IDLE_MESSAGE : null;
    if (message === null) return;
    ended = true;
    stop();
    deps.onLimit(message);
  };
  const timer = setInterval(check, LIMIT_CHECK_INTERVAL_MS);
  const stop = () => {
    clearInterval(timer);
    for (const name of ACTIVITY_EVENTS) deps.activity?.removeEventListener(name, onActivity, { capture: true });
  };
  return () => {
    ended = true;
    stop();
  };
}
