// @vitest-environment jsdom
import { render } from 'preact';
import { useState } from 'preact/hooks';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';

import { Dialog } from './Dialog';
import { Field } from './Field';

let container: HTMLElement;

afterEach(() => {
  act(() => render(null, container));
  container.remove();
});

function mount(node: preact.ComponentChild) {
  container = document.createElement('div');
  document.body.append(container);
  act(() => render(node, container));
}

function Fields({ inDialog }: { inDialog: boolean }) {
  const [open, setOpen] = useState(false);
  const fields = (
    <>
      <Field label="Username" value="" onValue={() => undefined} />
      <Field label="Reason" value="" onValue={() => undefined} autoFocus />
    </>
  );
  if (!inDialog) return fields;
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Open
      </button>
      {open && (
        <Dialog title="Why" onClose={() => setOpen(false)}>
          {fields}
        </Dialog>
      )}
    </>
  );
}

const focusedLabel = () => (document.activeElement as HTMLInputElement | null)?.labels?.[0]?.textContent;

describe('a field that takes the focus when it appears', () => {
  it('takes it once, itself, without the autofocus attribute the browser could apply again', () => {
    mount(<Fields inDialog={false} />);
    expect(focusedLabel()).toBe('Reason');
    expect(container.querySelector('[autofocus]')).toBeNull();
    // Moving on stays moved on through later renders.
    const username = container.querySelector('input')!;
    act(() => username.focus());
    act(() => render(<Fields inDialog={false} />, container));
    expect(focusedLabel()).toBe('Username');
  });

  it('in a dialog, is given the focus by the dialog, which gives it back to its opener on Escape', () => {
    mount(<Fields inDialog />);
    const opener = container.querySelector('button')!;
    act(() => opener.focus());
    act(() => opener.click());
    expect(focusedLabel()).toBe('Reason');
    act(() => {
      document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    });
    expect(container.querySelector('[role="dialog"]')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});
