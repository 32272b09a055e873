// @vitest-environment jsdom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';

import type { ChatAttachment } from '../conversation';
import { Composer, isSendKey, type ComposerProps } from './Composer';

let container: HTMLElement;

function mount(overrides: Partial<ComposerProps> = {}) {
  const props: ComposerProps = {
    text: 'How do I check a pump?',
    onText: vi.fn(),
    onSend: vi.fn(),
    onStop: vi.fn(),
    streaming: false,
    canSend: true,
    hint: null,
    mode: 'chat',
    fileRequest: false,
    attachments: [],
    onRemoveAttachment: vi.fn(),
    usage: null,
    ...overrides,
  };
  container ??= document.createElement('div');
  document.body.append(container);
  act(() => render(<Composer {...props} />, container));
  return props;
}

afterEach(() => {
  act(() => render(null, container));
  container.remove();
});

const textarea = () => container.querySelector<HTMLTextAreaElement>('[data-testid="composer-input"]')!;
const byTestId = (id: string) => container.querySelector<HTMLButtonElement>(`[data-testid="${id}"]`);

function press(init: KeyboardEventInit & { keyCode?: number }) {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  if (init.keyCode !== undefined) Object.defineProperty(event, 'keyCode', { value: init.keyCode });
  act(() => {
    textarea().dispatchEvent(event);
  });
  return event;
}

const attachment = (n: number): ChatAttachment => ({
  uploadId: `u${n}`,
  name: `file${n}.pdf`,
  sizeBytes: 2048 * n,
  text: 'x',
  images: [],
  warnings: n === 1 ? ['Only the first 40 pages were read.'] : [],
});

describe('keys in the question box', () => {
  it.each([
    ['Enter', { key: 'Enter' }, true],
    ['Shift+Enter', { key: 'Enter', shiftKey: true }, false],
    ['Enter during composition', { key: 'Enter', isComposing: true }, false],
    ['the Enter that ends a WebKit composition', { key: 'Enter', keyCode: 229 }, false],
    ['another key', { key: 'a' }, false],
  ] as const)('%s sends: %s', (_name, init, sends) => {
    const props = mount();
    const event = press(init);
    expect(props.onSend).toHaveBeenCalledTimes(sends ? 1 : 0);
    expect(event.defaultPrevented).toBe(sends);
  });

  it('does not send while an input method composes, between its start and end', () => {
    const props = mount();
    act(() => {
      textarea().dispatchEvent(new CompositionEvent('compositionstart', { bubbles: true }));
    });
    press({ key: 'Enter' });
    act(() => {
      textarea().dispatchEvent(new CompositionEvent('compositionend', { bubbles: true }));
    });
    expect(props.onSend).not.toHaveBeenCalled();
    press({ key: 'Enter' });
    expect(props.onSend).toHaveBeenCalledTimes(1);
  });

  it('does not send, nor add a line, while an answer is being written', () => {
    const props = mount({ streaming: true, canSend: false });
    expect(press({ key: 'Enter' }).defaultPrevented).toBe(true);
    expect(props.onSend).not.toHaveBeenCalled();
    expect(isSendKey({ key: 'Enter', shiftKey: false, isComposing: false, keyCode: 13 }, false)).toBe(true);
  });
});

describe('the question box', () => {
  it('offers Send only when the text can be sent, and Stop while an answer is written', () => {
    const props = mount({ canSend: false });
    expect(byTestId('send')!.disabled).toBe(true);
    const ready = mount({ canSend: true });
    expect(byTestId('send')!.disabled).toBe(false);
    act(() => byTestId('send')!.click());
    expect(ready.onSend).toHaveBeenCalledTimes(1);
    mount({ streaming: true, onStop: props.onStop });
    expect(byTestId('send')).toBeNull();
    act(() => byTestId('stop')!.click());
    expect(props.onStop).toHaveBeenCalledTimes(1);
  });

  it.each([
    { had: 'Stop', before: 'stop', after: 'composer-input' },
    { had: 'the question box', before: 'composer-input', after: 'composer-input' },
    { had: 'a control outside the box', before: 'outside', after: 'outside' },
  ])('when the answer ends while $had has the focus, the focus is on $after', ({ before, after }) => {
    const outside = document.createElement('button');
    outside.dataset.testid = 'outside';
    document.body.append(outside);
    try {
      const props = mount({ streaming: true, text: '' });
      const target = before === 'outside' ? outside : container.querySelector<HTMLElement>(`[data-testid="${before}"]`)!;
      act(() => target.focus());
      act(() => render(<Composer {...props} streaming={false} />, container));
      expect(byTestId('stop')).toBeNull();
      expect((document.activeElement as HTMLElement | null)?.dataset.testid).toBe(after);
    } finally {
      outside.remove();
    }
  });

  it('counts the characters and marks a text over the limit', () => {
    mount({ text: 'a'.repeat(20_001) });
    const counter = container.querySelector('.composer__counter')!;
    expect(counter.textContent).toBe('20,001 / 20,000 characters');
    expect(counter.classList.contains('composer__counter--over')).toBe(true);
    expect(textarea().getAttribute('aria-invalid')).toBe('true');
    expect(textarea().getAttribute('placeholder')).toBe('Ask a question — Enter sends, Shift+Enter adds a new line');
    expect(textarea().getAttribute('rows')).toBe('2');
  });

  it.each([
    ['no upload dialog yet', {}, true, 'Attach a file (opens the Upload Details window)'],
    ['the dialog available', { onAttach: (): void => undefined }, false, 'Attach a file (opens the Upload Details window)'],
    ['an answer being written', { onAttach: (): void => undefined, streaming: true }, true, 'Attach a file (opens the Upload Details window)'],
    [
      'ten files attached',
      { onAttach: (): void => undefined, attachments: Array.from({ length: 10 }, (_, i) => attachment(i + 1)) },
      true,
      'A chat can hold at most 10 files: remove one or start a New chat',
    ],
  ] as const)('the attach button with %s', (_case, overrides, disabled, title) => {
    mount(overrides as Partial<ComposerProps>);
    expect(byTestId('attach')!.disabled).toBe(disabled);
    expect(byTestId('attach')!.title).toBe(title);
  });

  it('shows the notes above the box and the attached files with their size, warnings and removal', () => {
    const props = mount({
      hint: 'File attached. Your Administrator has been notified.',
      mode: 'mail',
      fileRequest: true,
      attachments: [attachment(1)],
    });
    const notes = container.querySelector('.composer__notes')!.textContent!;
    expect(notes).toContain('File attached. Your Administrator has been notified.');
    expect(notes).toContain('Write a mail: any workplace topic. Drafts only — copy or download it and send it yourself.');
    expect(notes).toContain('This question asks for a file (Quick Create).');
    const chip = container.querySelector('[data-testid="attachment-chip"]')!;
    expect(chip.textContent).toContain('file1.pdf');
    expect(chip.textContent).toContain('2 KB');
    expect(chip.textContent).toContain('Only the first 40 pages were read.');
    expect(notes).toContain('Attached to this chat: sent with each of your questions until you remove it or start a New chat.');
    const remove = chip.querySelector<HTMLButtonElement>('button[title="Remove from this chat (the upload stays recorded)"]')!;
    act(() => remove.click());
    expect(props.onRemoveAttachment).toHaveBeenCalledWith('u1');
  });

  it('shows today’s usage with its level and tooltip', () => {
    mount({ usage: { tokensUsed: 85_000, dailyLimit: 100_000, tokensLeft: 15_000 } });
    const meter = container.querySelector('[data-testid="usage-meter"]')!;
    expect(meter.textContent).toBe('15,000 tokens left today');
    expect(meter.getAttribute('title')).toBe('Resets at midnight (IST)');
    expect(meter.classList.contains('usage-meter--high')).toBe(true);
    mount({ usage: { tokensUsed: 100_000, dailyLimit: 100_000, tokensLeft: 0 } });
    expect(container.querySelector('.usage-meter--full')!.textContent).toBe('Today’s AI limit reached');
  });
});
