// @vitest-environment jsdom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';

import { json } from '../server/test_support';
import { SetupWizardView } from './SetupWizard';
import { SERVICE_KEY, harness } from './test_support';

let container: HTMLElement;

afterEach(() => {
  act(() => render(null, container));
  container.remove();
});

async function flush() {
  for (let i = 0; i < 10; i++) await act(async () => await new Promise((r) => setTimeout(r, 0)));
}

function type(input: HTMLInputElement, value: string) {
  input.value = value;
  act(() => {
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

const button = (text: string) =>
  [...container.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;

describe('the wizard pages', () => {
  it('shows no page before the saved set-up has been read', async () => {
    let answer: (value: null) => void = () => {};
    const h = harness();
    h.wizard['deps'].host.provisionStateLoad = () => new Promise((resolve) => (answer = resolve));
    container = document.createElement('div');
    document.body.append(container);
    // The first paint comes before the effect that opens the wizard runs.
    render(<SetupWizardView wizard={h.wizard} />, container);
    expect(container.textContent).toContain('Opening the set-up…');
    expect(container.querySelectorAll('input, button').length).toBe(0);
    await flush();
    expect(container.textContent).toContain('Opening the set-up…');
    answer(null);
    await flush();
    expect(container.textContent).not.toContain('Opening the set-up…');
    expect(container.querySelectorAll('button').length).toBeGreaterThan(0);
  });

  it('walks from the kind of server to the installation and never shows the service key', async () => {
    const h = harness({
      server: () =>
        json({ adminCreated: false, serverVersion: null, publishableKey: 'sb_publishable_1', thisDeviceRegistered: false }),
    });
    container = document.createElement('div');
    document.body.append(container);
    act(() => render(<SetupWizardView wizard={h.wizard} />, container));
    await flush();
    expect(container.querySelector('h2')?.textContent).toBe('1. Kind of server');

    act(() => button('Start').click());
    expect(container.querySelector('[role="alert"]')?.textContent).toBe('Please choose the kind of server.');
    expect(h.calls).toEqual(['load']);

    act(() => container.querySelector<HTMLInputElement>('input[value="self_hosted"]')!.click());
    act(() => button('Start').click());
    await flush();
    expect(container.querySelector('h2')?.textContent).toBe('2. Your server');

    const [address, key] = [...container.querySelectorAll<HTMLInputElement>('input')];
    type(address!, 'https://srv.example.com');
    type(key!, SERVICE_KEY);
    expect(key!.type).toBe('password');
    act(() => button('Next').click());
    await flush();
    expect(container.querySelector('h2')?.textContent).toBe('3. Company');

    act(() => button('Next').click());
    expect(container.querySelector('.field__error')?.textContent).toMatch(/short name/);
    type(container.querySelector<HTMLInputElement>('input')!, 'acme');
    act(() => button('Next').click());
    await flush();
    expect(container.querySelector('h2')?.textContent).toBe('4. Install the server');

    act(() => button('Install the server').click());
    await flush();
    expect(container.textContent).toContain('The company server is installed');
    expect(container.querySelectorAll('.wizard-run li[data-status="done"]')).toHaveLength(6);
    // The marks of the steps are drawn, not characters of a font.
    const marks = [...container.querySelectorAll('.wizard-run__mark')];
    expect(marks.map((mark) => [mark.textContent, mark.querySelector('svg')?.getAttribute('aria-hidden')])).toEqual(
      Array(6).fill(['', 'true']),
    );
    expect(container.innerHTML).not.toContain(SERVICE_KEY);

    act(() => button('Continue').click());
    await flush();
    expect(container.querySelector('h2')?.textContent).toBe('5. First Administrator');
    // The page asks the new server at once (the flow itself is covered without a DOM).
    expect(h.calls).toContain('mark(5)');
  });
});
