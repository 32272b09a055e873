// The frame of one section of Admin Settings: its heading and introduction,
// and while it loads or after its read failed, that in place of its content.

import type { ComponentChildren } from 'preact';
import { useId } from 'preact/hooks';

import { Banner, Button, ProgressBar } from '../../design';

export interface SectionState {
  loading: boolean;
  error: string | null;
}

export interface AdminSectionProps {
  code: string;
  title: string;
  intro?: string;
  state?: SectionState;
  onRetry?: () => void;
  children?: ComponentChildren;
}

export function AdminSection({ code, title, intro, state, onRetry, children }: AdminSectionProps) {
  const headingId = useId();
  const loading = state?.loading === true;
  const error = state?.error ?? null;
  return (
    <section class="admin-section stack" data-admin-section={code} aria-labelledby={headingId} aria-busy={loading || undefined}>
      <header class="admin-section__head">
        <h2 id={headingId} class="admin-section__title">
          <span class="admin-section__code" aria-hidden="true">
            {code}
          </span>{' '}
          {title}
        </h2>
        {intro && <p class="muted admin-section__intro">{intro}</p>}
      </header>
      {error !== null ? (
        <Banner kind="error">
          <p class="admin-section__error">{error}</p>
          {onRetry && (
            <Button onClick={onRetry} class="admin-section__retry">
              Try again
            </Button>
          )}
        </Banner>
      ) : loading ? (
        <ProgressBar label="Loading…" />
      ) : (
        children
      )}
    </section>
  );
}
