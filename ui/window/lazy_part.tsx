// A part of the window whose code is loaded the first time it is shown, so
// the first screen does not wait for (or hold in memory) the code of screens
// the user has not opened and of the libraries they use.

import type { ComponentType, JSX } from 'preact';
import { useEffect, useState } from 'preact/hooks';

import { Banner, Button, ProgressBar } from '../design';

export interface LazyPartOptions {
  /** What is being loaded, in words, e.g. "Chat": shown while it loads and when it cannot be loaded. */
  label: string;
  /** Where the part sits: a full-window screen, a screen inside the shell, or a side panel. */
  placement: 'window' | 'shell' | 'panel';
}

/** The text shown when the code of a part could not be loaded. */
export function loadFailedText(label: string, error: unknown): string {
  const reason = error instanceof Error && error.message ? error.message : String(error);
  return `${label} could not be loaded: ${reason}`;
}

type Loaded<P> = { state: 'loaded'; component: ComponentType<P> } | { state: 'failed'; error: unknown } | { state: 'loading' };

/**
 * A component that loads `load`'s component when it is first rendered and then
 * renders it with the same properties. Until then it shows a progress bar;
 * when loading fails it shows why, with a button to try again. Once loaded,
 * every later rendering is immediate.
 */
export function lazyPart<P extends object>(
  load: () => Promise<ComponentType<P>>,
  { label, placement }: LazyPartOptions,
): ComponentType<P> {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<ComponentType<P>> | null = null;

  const start = (): Promise<ComponentType<P>> => {
    pending ??= load().then(
      (component) => {
        loaded = component;
        return component;
      },
      (error: unknown) => {
        // The next attempt loads again rather than repeating this failure.
        pending = null;
        throw error;
      },
    );
    return pending;
  };

  function LazyPart(props: P): JSX.Element {
    const [status, setStatus] = useState<Loaded<P>>(loaded ? { state: 'loaded', component: loaded } : { state: 'loading' });
    const [attempt, setAttempt] = useState(0);

    useEffect(() => {
      if (status.state !== 'loading') return;
      let current = true;
      start().then(
        (component) => current && setStatus({ state: 'loaded', component }),
        (error: unknown) => current && setStatus({ state: 'failed', error }),
      );
      return () => {
        current = false;
      };
    }, [attempt, status.state]);

    if (status.state === 'loaded') {
      const Component = status.component;
      return <Component {...props} />;
    }
    const frameClass = `lazy-part lazy-part--${placement}${placement === 'window' ? ' screen screen--centered' : ''}`;
    if (status.state === 'failed') {
      return (
        <div class={frameClass} data-lazy-part={label} data-state="failed">
          <Banner kind="error" title={`${label} could not be opened`}>
            {loadFailedText(label, status.error)}
          </Banner>
          <Button
            onClick={() => {
              setStatus({ state: 'loading' });
              setAttempt((n) => n + 1);
            }}
          >
            Try again
          </Button>
        </div>
      );
    }
    return (
      <div class={frameClass} data-lazy-part={label} data-state="loading" aria-busy="true">
        <ProgressBar label={`Loading ${label}…`} />
      </div>
    );
  }
  LazyPart.displayName = `Lazy(${label})`;
  return LazyPart;
}
