// Helpers for the component tests of Admin Settings: mounting, typing,
// pressing buttons by their text and finding dialogs by their title.

import { render, type ComponentChild } from 'preact';
import { act } from 'preact/test-utils';

import { settle } from '../history/test_support';

const mounted: HTMLElement[] = [];

export function mount(node: ComponentChild): HTMLElement {
  const root = document.createElement('div');
  document.body.append(root);
  act(() => render(node, root));
  mounted.push(root);
  return root;
}

export function unmountAll(): void {
  for (const root of mounted.splice(0)) {
    act(() => render(null, root));
    root.remove();
  }
}

export async function flush(rounds = 20): Promise<void> {
  await act(async () => {
    await settle(rounds);
  });
}

/** The button whose text is exactly `text`, inside `within`. */
export function button(within: ParentNode, text: string): HTMLButtonElement {
  const found = [...within.querySelectorAll('button')].find((b) => b.textContent?.trim() === text);
  if (!found) throw new Error(`no button "${text}"`);
  return found;
}

export function press(within: ParentNode, text: string): void {
  act(() => button(within, text).click());
}

/** The dialog whose accessible name is `title`, or null. */
export function dialog(title: string): HTMLElement | null {
  for (const candidate of document.querySelectorAll<HTMLElement>('[role="dialog"]')) {
    const id = candidate.getAttribute('aria-labelledby');
    if (id && document.getElementById(id)?.textContent === title) return candidate;
  }
  return null;
}

/** The input or text area labelled `label` inside `within`. */
export function field(within: ParentNode, label: string): HTMLInputElement {
  for (const element of within.querySelectorAll('label')) {
    const text = element.childNodes[0]?.textContent ?? '';
    if (text === label && element.htmlFor) {
      const input = (element.ownerDocument as Document).getElementById(element.htmlFor);
      if (input) return input as HTMLInputElement;
    }
  }
  throw new Error(`no field "${label}"`);
}

export function type(within: ParentNode, label: string, value: string): void {
  const input = field(within, label);
  act(() => {
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
