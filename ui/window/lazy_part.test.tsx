// @vitest-environment jsdom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { lazyPart, loadFailedText } from './lazy_part';

let container: HTMLElement;

function mount(node: preact.ComponentChild) {
  container = document.createElement('div');
  document.body.append(container);
  act(() => render(node, container));
}

afterEach(() => {
  act(() => render(null, container));
  container.remove();
});

async function flush() {
  for (let i = 0; i < 5; i++) await act(async () => await Promise.resolve());
}

function Greeting({ name }: { name: string }) {
  return <p data-testid="greeting">Hello {name}</p>;
}

/** A load the test settles by hand. */
function deferredLoad() {
  const calls: Array<{ resolve: (c: typeof Greeting) => void; reject: (e: unknown) => void }> = [];
  const load = vi.fn(
    () =>
      new Promise<typeof Greeting>((resolve, reject) => {
        calls.push({ resolve, reject });
      }),
  );
  return { load, calls };
}

describe('a part loaded when first shown', () => {
  it('shows its loading state, then the part with its properties, and loads once for every later showing', async () => {
    const { load, calls } = deferredLoad();
    const Part = lazyPart(load, { label: 'Chat', placement: 'shell' });
    mount(<Part name="Asha" />);
    const loading = container.querySelector('[data-lazy-part="Chat"]')!;
    expect(loading.getAttribute('data-state')).toBe('loading');
    expect(loading.getAttribute('aria-busy')).toBe('true');
    expect(container.querySelector('[role="progressbar"]')!.getAttribute('aria-label')).toBe('Loading Chat…');

    calls[0]!.resolve(Greeting);
    await flush();
    expect(container.textContent).toBe('Hello Asha');

    act(() => render(<Part name="Priya" />, container));
    expect(container.textContent).toBe('Hello Priya');
    // A second copy shown later renders at once, without loading again.
    act(() => render(null, container));
    act(() => render(<Part name="Ravi" />, container));
    expect(container.textContent).toBe('Hello Ravi');
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('says why it could not be loaded and loads again on Try again', async () => {
    const { load, calls } = deferredLoad();
    const Part = lazyPart(load, { label: 'Admin Settings', placement: 'window' });
    mount(<Part name="Asha" />);
    calls[0]!.reject(new TypeError('Importing a module script failed.'));
    await flush();
    const failed = container.querySelector('[data-lazy-part="Admin Settings"]')!;
    expect(failed.getAttribute('data-state')).toBe('failed');
    expect(failed.querySelector('[role="alert"]')!.textContent).toContain(
      'Admin Settings could not be loaded: Importing a module script failed.',
    );

    const retry = [...container.querySelectorAll('button')].find((b) => b.textContent === 'Try again')!;
    act(() => retry.click());
    expect(load).toHaveBeenCalledTimes(2);
    expect(container.querySelector('[data-state="loading"]')).not.toBeNull();
    calls[1]!.resolve(Greeting);
    await flush();
    expect(container.textContent).toBe('Hello Asha');
  });

  it('shows two copies waiting on one load', async () => {
    const { load, calls } = deferredLoad();
    const Part = lazyPart(load, { label: 'Home', placement: 'shell' });
    mount(
      <>
        <Part name="one" />
        <Part name="two" />
      </>,
    );
    expect(load).toHaveBeenCalledTimes(1);
    calls[0]!.resolve(Greeting);
    await flush();
    expect(container.textContent).toBe('Hello oneHello two');
  });

  it.each([
    [new Error('network down'), 'Chat could not be loaded: network down'],
    [new Error(''), 'Chat could not be loaded: Error'],
    ['plain text', 'Chat could not be loaded: plain text'],
  ])('words a failure to load (%s)', (error, text) => {
    expect(loadFailedText('Chat', error)).toBe(text);
  });
});
