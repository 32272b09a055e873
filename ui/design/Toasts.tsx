// Short confirmations in a corner of the window. Which toasts there are is
// application state; this draws them.

import { Icon } from './Icon';

export interface Toast {
  id: number;
  text: string;
  kind: 'success' | 'info' | 'error';
}

export interface ToastListProps {
  toasts: readonly Toast[];
  onDismiss: (id: number) => void;
}

export function ToastList({ toasts, onDismiss }: ToastListProps) {
  return (
    <div class="toasts" role="status" aria-live="polite">
      {toasts.map((toast) => (
        <div key={toast.id} class={`toast toast--${toast.kind}`}>
          <span>{toast.text}</span>
          <button type="button" class="toast__close" aria-label="Dismiss" onClick={() => onDismiss(toast.id)}>
            <Icon name="close" size="1em" />
          </button>
        </div>
      ))}
    </div>
  );
}
