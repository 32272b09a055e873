import type { ComponentChildren } from 'preact';
import { useEffect, useId, useRef } from 'preact/hooks';

import { focusableIn, trapTab } from './focus';

export interface DialogProps {
  title: string;
  onClose: () => void;
  children: ComponentChildren;
  /** Buttons at the foot of the dialog. */
  actions?: ComponentChildren;
  /** A dialog that must not be closed with Escape (for example while work runs). */
  dismissible?: boolean;
  size?: 'small' | 'medium' | 'large';
}

/**
 * A modal dialog: focus moves into it, Tab stays inside, Escape closes it and
 * focus returns to where it was.
 */
export function Dialog({ title, onClose, children, actions, dismissible = true, size = 'medium' }: DialogProps) {
  const titleId = useId();
  const panel = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  const canDismiss = useRef(dismissible);
  canDismiss.current = dismissible;

  useEffect(() => {
    const element = panel.current!;
    const previous = element.ownerDocument.activeElement as HTMLElement | null;
    const first = element.querySelector<HTMLElement>('[data-autofocus], [autofocus]') ?? focusableIn(element)[0] ?? element;
    first.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && canDismiss.current) {
        event.preventDefault();
        event.stopPropagation();
        close.current();
        return;
      }
      trapTab(event, element);
    };
    element.addEventListener('keydown', onKey);
    return () => {
      element.removeEventListener('keydown', onKey);
      if (previous && previous.isConnected) previous.focus();
    };
  }, []);

  return (
    <div class="dialog-backdrop">
      <div
        ref={panel}
        class={`dialog dialog--${size}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
      >
        <h2 id={titleId} class="dialog__title">
          {title}
        </h2>
        <div class="dialog__body">{children}</div>
        {actions && <div class="dialog__actions">{actions}</div>}
      </div>
    </div>
  );
}
