// @vitest-environment jsdom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { appStore, freshConversation, initialAppState, type Profile } from '../../app/state';
import { ServerConnection } from '../../server/connection';
import { createChatActions, type ChatActions } from '../actions';
import { ChatScreen, type ChatReads } from '../ChatScreen';
import type { AssistantTurn, UserTurn } from '../conversation';
import type { DomainPolicy } from '../domains';

const USER: Profile = { id: 'p-user', username: 'asha', displayName: 'Asha Rao', role: 'user', domainId: 'PRD' };
const ADMIN: Profile = { id: 'p-admin', username: 'root', displayName: 'Ravi Admin', role: 'admin', domainId: null };
const PRD_POLICY: DomainPolicy = { name: 'Production & Operations', inScope: ['Batch records', 'Line clearance'], exports: ['docx', 'email'] };

let container: HTMLElement;

afterEach(() => {
  act(() => render(null, container));
  container.remove();
  appStore.set(initialAppState());
});

function reads(overrides: Partial<ChatReads> = {}): ChatReads {
  return {
    domainChoices: vi.fn(async () => ({ rows: [{ id: 'PRD', name: 'Production & Operations' }, { id: 'ITS', name: 'IT' }], source: 'server' as const })),
    policy: vi.fn(async (id: string) => (id === 'PRD' ? PRD_POLICY : { name: 'IT', inScope: [], exports: ['xlsx'] as DomainPolicy['exports'] })),
    recentPrompts: vi.fn(async () => [
      { id: 'r1', text: 'List the checks of a line clearance', createdAt: '2026-12-14T10:00:00Z' },
      { id: 'r2', text: 'Write a mail.\nTo: stores', createdAt: '2026-12-13T10:00:00Z' },
    ]),
    ...overrides,
  };
}

/** The real actions on the application state, without a server: sending and usage are watched. */
function actions(): ChatActions & { send: ReturnType<typeof vi.fn> } {
  const real = createChatActions({ store: appStore, connection: new ServerConnection() });
  return { ...real, send: vi.fn(async () => undefined), refreshUsage: vi.fn(async () => undefined), continueAnswer: vi.fn(async () => undefined) };
}

async function show(profile: Profile, chat: Partial<ReturnType<typeof freshConversation>> = {}, screenReads = reads(), chatActions = actions()) {
  appStore.set({ phase: 'app', route: 'chat', profile, chat: { ...freshConversation(), ...chat } });
  container = document.createElement('div');
  document.body.append(container);
  act(() => render(<ChatScreen actions={chatActions} reads={screenReads} />, container));
  for (let i = 0; i < 5; i++) await act(async () => await Promise.resolve());
  return chatActions;
}

const byTestId = <T extends HTMLElement = HTMLButtonElement>(id: string) => container.querySelector<T>(`[data-testid="${id}"]`);
const allByTestId = (id: string) => [...container.querySelectorAll<HTMLButtonElement>(`[data-testid="${id}"]`)];

const question: UserTurn = { id: 'u1', role: 'user', text: 'Line clearance steps?', status: 'done', files: [], notes: [] };
const streamingAnswer: AssistantTurn = { id: 'a1', role: 'assistant', text: 'Step 1', status: 'streaming', notices: [], fileRequest: false };

describe('the chat screen of a user', () => {
  it('shows the domain’s policy, the empty text and the Quick Create cards the domain allows, and reads today’s usage', async () => {
    const watched = await show(USER);
    expect(watched.refreshUsage).toHaveBeenCalledTimes(1);
    expect(container.querySelector('h1')!.textContent).toBe('Chat');
    expect(byTestId('domain-picker')).toBeNull();
    const banner = byTestId<HTMLElement>('policy-banner')!;
    expect(banner.textContent).toBe('Domain policyProduction & Operations — Batch records; Line clearance');
    expect(container.querySelector('.chat__empty-text')!.textContent).toBe(
      'Ask a question about Production & Operations work: drafts, checklists, explanations and more.',
    );
    const cards = [...container.querySelectorAll('[data-testid^="quick-create-"]')].map((c) => c.getAttribute('data-testid'));
    expect(cards).toEqual([
      'quick-create-sop', 'quick-create-logsheet', 'quick-create-checklist', 'quick-create-manual', 'quick-create-datasheet', 'quick-create-mail',
    ]);
  });

  it('lists recent prompts; Ask again puts one in the question box, and is off while an answer is written', async () => {
    await show(USER);
    const again = allByTestId('ask-again');
    expect(again).toHaveLength(2);
    expect(again[0]!.title).toBe('Ask again: puts this text in the question box');
    act(() => again[0]!.click());
    expect(appStore.get().chat.composer).toBe('List the checks of a line clearance');
    expect(byTestId<HTMLTextAreaElement>('composer-input')!.value).toBe('List the checks of a line clearance');

    act(() => appStore.set({ chat: { ...appStore.get().chat, turns: [question, streamingAnswer], streaming: true } }));
    expect(allByTestId('ask-again').every((b) => b.disabled)).toBe(true);
    expect(byTestId('new-chat')!.disabled).toBe(true);
    expect(byTestId('stop')).not.toBeNull();
    expect(byTestId<HTMLElement>('chat-status')!.textContent).toBe('The answer is being written.');

    act(() => appStore.set({ chat: { ...appStore.get().chat, turns: [question, { ...streamingAnswer, status: 'stopped' }], streaming: false } }));
    expect(allByTestId('ask-again').some((b) => b.disabled)).toBe(false);
    expect(byTestId<HTMLElement>('chat-status')!.textContent).toBe('Stopped.');
  });

  it('sends the question box’s text with Enter and from Send, and offers Continue on a cut-off answer', async () => {
    const watched = await show(USER, { composer: 'How to clean the line?' });
    act(() => {
      byTestId<HTMLTextAreaElement>('composer-input')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    });
    expect(watched.send).toHaveBeenCalledWith('How to clean the line?', { fromComposer: true, fileRequest: false });

    const cutOff: AssistantTurn = {
      ...streamingAnswer,
      status: 'done',
      promptId: 'p1',
      sha256: 'a'.repeat(64),
      notices: [{ kind: 'cut_off', text: 'The answer was cut off.' }],
    };
    act(() => appStore.set({ chat: { ...appStore.get().chat, turns: [question, cutOff] } }));
    expect(container.textContent).toContain('The answer was cut off.');
    act(() => byTestId('continue')!.click());
    expect(watched.continueAnswer).toHaveBeenCalledTimes(1);
  });

  it('says when the recent prompts cannot be read', async () => {
    await show(USER, {}, reads({ recentPrompts: vi.fn(async () => Promise.reject(new Error('offline'))) }));
    expect(byTestId<HTMLElement>('recent-prompts')!.textContent).toContain('Something went wrong');
  });
});

describe('the chat screen of an administrator', () => {
  it('asks for a domain first: the picker, the empty text, and Send off without one', async () => {
    await show(ADMIN, { composer: 'A question' });
    const picker = byTestId<HTMLSelectElement>('domain-picker')!;
    expect([...picker.options].map((o) => o.textContent)).toEqual(['Choose a domain…', 'Production & Operations', 'IT']);
    expect(container.querySelector('.chat__empty-text')!.textContent).toBe('Choose the domain to chat in, then ask your question.');
    expect(byTestId('send')!.disabled).toBe(true);
    // Administrators see every card.
    expect(container.querySelectorAll('[data-testid^="quick-create-"]')).toHaveLength(10);

    picker.value = 'PRD';
    act(() => {
      picker.dispatchEvent(new Event('change', { bubbles: true }));
    });
    for (let i = 0; i < 5; i++) await act(async () => await Promise.resolve());
    expect(appStore.get().chat.domainId).toBe('PRD');
    expect(byTestId('send')!.disabled).toBe(false);
    expect(byTestId<HTMLElement>('policy-banner')!.textContent).toContain('Production & Operations — Batch records');
  });

  it('locks the domain after the first question, until a new chat', async () => {
    await show(ADMIN, { domainId: 'PRD', turns: [question, { ...streamingAnswer, status: 'done' }] });
    const picker = byTestId<HTMLSelectElement>('domain-picker')!;
    expect(picker.disabled).toBe(true);
    expect(picker.value).toBe('PRD');
    expect(container.textContent).toContain('Start a new chat to change the domain.');
    act(() => byTestId('new-chat')!.click());
    expect(byTestId<HTMLSelectElement>('domain-picker')!.disabled).toBe(false);
    expect(byTestId<HTMLSelectElement>('domain-picker')!.value).toBe('PRD');
  });

  it('says when no domain is switched on', async () => {
    await show(ADMIN, {}, reads({ domainChoices: vi.fn(async () => ({ rows: [], source: 'server' as const })) }));
    expect(byTestId<HTMLSelectElement>('domain-picker')!.disabled).toBe(true);
    expect(container.textContent).toContain('No domain is switched on. Switch one on in Admin Settings → Users & Domains.');
  });
});

describe('Quick Create', () => {
  it('asks the card’s questions, starts only with the required ones, and sends the question for a file', async () => {
    const watched = await show(USER);
    act(() => byTestId('quick-create-sop')!.click());
    const dialog = container.querySelector('[role="dialog"]')!;
    expect(dialog.querySelector('h2')!.textContent).toBe('Quick Create: SOP');
    expect(dialog.textContent).toContain('Answer a few questions. The chat then prepares the file for you to review.');
    expect([...dialog.querySelectorAll('label')].map((l) => l.textContent)).toEqual([
      'Equipment or process *',
      'Scope (optional)',
      'Special notes (optional)',
    ]);
    const start = byTestId('quick-create-start')!;
    expect(start.disabled).toBe(true);
    const fields = dialog.querySelectorAll<HTMLTextAreaElement>('textarea');
    for (const [index, text] of [[0, '  Autoclave   AC-2 '], [2, 'Steam\n\nquality']] as const) {
      fields[index]!.value = text;
      act(() => {
        fields[index]!.dispatchEvent(new Event('input', { bubbles: true }));
      });
    }
    expect(start.disabled).toBe(false);
    await act(async () => start.click());
    expect(container.querySelector('[role="dialog"]')).toBeNull();
    expect(watched.send).toHaveBeenCalledWith(
      'Prepare a Standard Operating Procedure (SOP) as a Word document.\nEquipment or process: Autoclave AC-2\nSpecial notes: Steam quality\nGive a short summary in the chat and put the full content in the file.',
      { fileRequest: true, fromComposer: true },
    );
  });

  it('closes with Cancel and sends nothing', async () => {
    const watched = await show(USER);
    act(() => byTestId('quick-create-mail')!.click());
    expect(container.querySelector('[role="dialog"] h2')!.textContent).toBe('Write a mail');
    const cancel = [...container.querySelectorAll<HTMLButtonElement>('[role="dialog"] button')].find((b) => b.textContent === 'Cancel')!;
    act(() => cancel.click());
    expect(container.querySelector('[role="dialog"]')).toBeNull();
    expect(watched.send).not.toHaveBeenCalled();
  });
});
