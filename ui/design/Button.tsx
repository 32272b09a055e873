import type { ButtonHTMLAttributes, ComponentChildren } from 'preact';

export type ButtonKind = 'primary' | 'secondary' | 'danger' | 'ghost';

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type' | 'disabled'> {
  kind?: ButtonKind;
  type?: 'button' | 'submit';
  /** Shows a working state; the button cannot be pressed meanwhile. */
  busy?: boolean;
  disabled?: boolean;
  children: ComponentChildren;
}

export function Button({ kind = 'secondary', type = 'button', busy = false, disabled, children, class: cls, ...rest }: ButtonProps) {
  return (
    <button
      {...rest}
      type={type}
      class={['btn', `btn--${kind}`, busy ? 'btn--busy' : '', typeof cls === 'string' ? cls : ''].filter(Boolean).join(' ')}
      disabled={disabled || busy}
      aria-busy={busy || undefined}
    >
      {busy && <span class="spinner" aria-hidden="true" />}
      {children}
    </button>
  );
}
