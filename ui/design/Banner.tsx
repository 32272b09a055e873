import type { ComponentChildren } from 'preact';

import { Icon } from './Icon';

export type BannerKind = 'info' | 'success' | 'warning' | 'error';

export interface BannerProps {
  kind?: BannerKind;
  title?: string;
  children: ComponentChildren;
  onDismiss?: () => void;
}

/** A message strip; warnings and errors are announced at once. */
export function Banner({ kind = 'info', title, children, onDismiss }: BannerProps) {
  const urgent = kind === 'error' || kind === 'warning';
  return (
    <div class={`banner banner--${kind}`} role={urgent ? 'alert' : 'status'}>
      <div class="banner__text">
        {title && <strong class="banner__title">{title}</strong>}
        <div>{children}</div>
      </div>
      {onDismiss && (
        <button type="button" class="banner__close" aria-label="Dismiss" onClick={onDismiss}>
          <Icon name="close" size="1em" />
        </button>
      )}
    </div>
  );
}
