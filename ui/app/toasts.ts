// Short confirmations that disappear by themselves: the `toasts` slice of the
// application state. The design system's ToastList draws them.

import type { Toast } from '../design';
import { appStore, type AppState } from './state';
import type { Store } from './store';

export const TOAST_DURATION_MS = 5_000;
/** Older toasts give way when more arrive at once. */
const MAX_TOASTS = 4;

let nextId = 1;

export function dismissToast(id: number, store: Store<AppState> = appStore): void {
  store.set((s) => (s.toasts.some((t) => t.id === id) ? { toasts: s.toasts.filter((t) => t.id !== id) } : {}));
}

export function showToast(
  text: string,
  kind: Toast['kind'] = 'success',
  durationMs = TOAST_DURATION_MS,
  store: Store<AppState> = appStore,
): number {
  const id = nextId++;
  store.set((s) => ({ toasts: [...s.toasts, { id, text, kind }].slice(-MAX_TOASTS) }));
  setTimeout(() => dismissToast(id, store), durationMs);
  return id;
}
