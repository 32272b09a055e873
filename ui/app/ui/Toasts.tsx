// Short confirmations that disappear by themselves.

import { Icon } from '../../design/Icon';
import { createStore } from '../store';
import { useEffect, useState } from 'preact/hooks';

export interface Toast {
  id: number;
  text: string;
  kind: 'success' | 'info' | 'error';
}

export const TOAST_DURATION_MS = 5_000;

const toastStore = createStore<{ toasts: readonly Toast[] }>({ toasts: [] });
let nextId = 1;

export function dismissToast(id: number): void {
  toastStore.set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
}

export function showToast(text: string, kind: Toast['kind'] = 'success', durationMs = TOAST_DURATION_MS): number {
  const id = nextId++;
  toastStore.set((s) => ({ toasts: [...s.toasts, { id, text, kind }].slice(-4) }));
  setTimeout(() => dismissToast(id), durationMs);
  return id;
}

export function ToastHost() {
  const [toasts, setToasts] = useState(toastStore.get().toasts);
  useEffect(() => toastStore.subscribe((s) => setToasts(s.toasts)), []);
  return (
    <div class="toasts" role="status" aria-live="polite">
      {toasts.map((toast) => (
        <div key={toast.id} class={`toast toast--${toast.kind}`}>
          <span>{toast.text}</span>
          <button type="button" class="toast__close" aria-label="Dismiss" onClick={() => dismissToast(toast.id)}>
            <Icon name="close" size="1em" />
          </button>
        </div>
      ))}
    </div>
  );
}
