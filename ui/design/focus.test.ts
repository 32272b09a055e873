// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';

import { trapTab } from './focus';

afterEach(() => {
  document.body.replaceChildren();
});

function dialogWithOutside() {
  const before = document.createElement('button');
  const container = document.createElement('div');
  container.innerHTML = '<button id="first">First</button><input id="middle"><button id="last">Last</button>';
  const after = document.createElement('button');
  document.body.append(before, container, after);
  return container;
}

describe('keeping Tab inside a dialog', () => {
  it.each([
    { keys: 'Tab on the last control', from: 'last', init: { key: 'Tab' }, to: 'first' },
    { keys: 'Shift+Tab on the first control', from: 'first', init: { key: 'Tab', shiftKey: true }, to: 'last' },
    { keys: 'Shift+Tab reported as an unidentified key with the Tab code', from: 'first', init: { key: 'Unidentified', code: 'Tab', shiftKey: true }, to: 'last' },
    { keys: 'Tab reported by its code alone', from: 'last', init: { key: 'Unidentified', code: 'Tab' }, to: 'first' },
  ])('$keys moves the focus round to the $to control', ({ from, init, to }) => {
    const container = dialogWithOutside();
    container.querySelector<HTMLElement>(`#${from}`)!.focus();
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    trapTab(event, container);
    expect(event.defaultPrevented).toBe(true);
    expect(document.activeElement?.id).toBe(to);
  });

  it.each([
    { keys: 'Tab in the middle', from: 'middle', init: { key: 'Tab' } },
    { keys: 'another key on the last control', from: 'last', init: { key: 'Enter', code: 'Enter' } },
  ])('leaves $keys to the browser', ({ from, init }) => {
    const container = dialogWithOutside();
    container.querySelector<HTMLElement>(`#${from}`)!.focus();
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    trapTab(event, container);
    expect(event.defaultPrevented).toBe(false);
    expect(document.activeElement?.id).toBe(from);
  });
});
