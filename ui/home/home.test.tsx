// @vitest-environment jsdom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { appStore, initialAppState, type Profile } from '../app/state';
import type { ChatActions } from '../chat/actions';
import type { Usage } from '../chat/conversation';
import { fakeRest, settle } from '../history/test_support';
import { HomeScreen } from './HomeScreen';
import { readLatestNotice, type HomeReads } from './reads';
import { newChatLine, tipText, tipTitle, usageCard } from './texts';

const USER: Profile = { id: 'user-1', username: 'asha', displayName: 'Asha Rao', role: 'user', domainId: 'QQV' };
const ADMIN: Profile = { id: 'admin-1', username: 'ravi', displayName: 'Ravi', role: 'admin', domainId: null };
const QQV_EXAMPLE = 'Prepare a cleaning validation protocol for a shared granulation line with MACO calculation.';

describe('Home’s words', () => {
  it.each<[string, Usage | null, ReturnType<typeof usageCard>]>([
    ['no usage', null, null],
    ['no limit', { tokensUsed: 500, dailyLimit: null, tokensLeft: null }, null],
    ['a limit', { tokensUsed: 25_000, dailyLimit: 100_000, tokensLeft: 75_000 }, { left: '75,000', percent: 25, line: '25,000 / 100,000 · resets at midnight' }],
    ['the limit reached', { tokensUsed: 100_500, dailyLimit: 100_000, tokensLeft: 0 }, { left: '0', percent: 100, line: '100,500 / 100,000 · resets at midnight' }],
    ['a limit without the amount left', { tokensUsed: 1_000, dailyLimit: 4_000, tokensLeft: null }, { left: '3,000', percent: 25, line: '1,000 / 4,000 · resets at midnight' }],
    ['a limit of 0', { tokensUsed: 0, dailyLimit: 0, tokensLeft: 0 }, { left: '0', percent: 100, line: '0 / 0 · resets at midnight' }],
  ])('the usage card with %s', (_name, usage, card) => expect(usageCard(usage)).toEqual(card));

  it('words the new-chat line and the tip by domain', () => {
    expect(newChatLine('QA / QC / Validation', false)).toBe('Ask about QA / QC / Validation work: drafts, checklists, explanations and more.');
    expect(newChatLine(null, true)).toBe('Ask a question in any enabled domain.');
    expect(tipTitle('Finance')).toBe('Tip for Finance');
    expect(tipTitle(null)).toBe('Tip');
    expect(tipText('Draft a CAPA')).toBe('Try: “Draft a CAPA”');
    expect(tipText(null)).toBe('Be specific: name the document, the equipment or the process, and the output you need.');
  });
});

describe('reading the notice', () => {
  it('asks for the newest notice that has not ended', async () => {
    const rest = fakeRest(() => ({ body: [{ title: 'Audit week', body: 'Keep records ready.' }] }));
    const now = new Date('2026-12-14T10:00:00.000Z');
    expect(await readLatestNotice(rest.client, now)).toEqual({ title: 'Audit week', body: 'Keep records ready.' });
    const request = rest.requests[0]!;
    expect(request.path).toBe('notices');
    expect(request.params.get('select')).toBe('title,body');
    expect(request.params.get('or')).toBe('(expires_at.is.null,expires_at.gt.2026-12-14T10:00:00.000Z)');
    expect(request.params.get('order')).toBe('created_at.desc,id.desc');
    expect(request.params.get('limit')).toBe('1');
  });

  it.each<[string, unknown, unknown]>([
    ['no notice', [], null],
    ['a notice without a title', [{ title: '', body: 'x' }], null],
    ['a notice with a body that is not text', [{ title: 'T', body: 5 }], null],
  ])('gives nothing for %s', async (_name, body, notice) => {
    const rest = fakeRest(() => ({ body }));
    expect(await readLatestNotice(rest.client)).toEqual(notice);
  });

  it('fails on a refused read', async () => {
    const rest = fakeRest(() => ({ status: 500, body: { message: 'no' } }));
    await expect(readLatestNotice(rest.client)).rejects.toMatchObject({ code: 'INTERNAL' });
  });
});

// ---- The screen -------------------------------------------------------------------

let container: HTMLElement | undefined;

function mount(node: preact.ComponentChild): HTMLElement {
  const mounted = document.createElement('div');
  document.body.append(mounted);
  act(() => render(node, mounted));
  container = mounted;
  return mounted;
}

afterEach(() => {
  if (container) {
    const mounted = container;
    act(() => render(null, mounted));
    mounted.remove();
    container = undefined;
  }
  appStore.set(initialAppState());
});

async function flush() {
  await act(async () => {
    await settle(20);
  });
}

function fakeActions(): ChatActions & { calls: string[] } {
  const calls: string[] = [];
  const record = (name: string) => (...args: unknown[]) => {
    calls.push(`${name} ${JSON.stringify(args)}`);
  };
  return {
    calls,
    send: async () => undefined,
    stop: record('stop'),
    newChat: record('newChat'),
    chooseDomain: record('chooseDomain'),
    attach: record('attach'),
    removeAttachment: record('removeAttachment'),
    reusePrompt: record('reusePrompt'),
    continueAnswer: async () => undefined,
    setComposer: record('setComposer'),
    setComposerFileRequest: record('setComposerFileRequest'),
    refreshUsage: async () => undefined,
  };
}

const working: HomeReads = {
  notice: async () => ({ title: 'Audit week', body: 'Keep the batch records ready.' }),
  usage: async () => ({ tokensUsed: 25_000, dailyLimit: 100_000, tokensLeft: 75_000 }),
  recentPrompts: async () =>
    Array.from({ length: 5 }, (_, i) => ({ id: `p-${i}`, text: `Question ${i}`, createdAt: '2026-12-14T10:00:00Z' })),
  policy: async () => ({ name: 'QA & Validation', inScope: [], exports: ['docx', 'xlsx'] }),
};

const cardText = (root: HTMLElement, id: string) => root.querySelector(`[data-testid="home-${id}"]`)?.textContent ?? '';

describe('Home', () => {
  it('greets the person and fills the six cards', async () => {
    appStore.set({ phase: 'app', profile: USER });
    const actions = fakeActions();
    const usageAsked: Array<string | null> = [];
    const root = mount(<HomeScreen reads={{ ...working, usage: async (d) => (usageAsked.push(d), working.usage(d)) }} actions={actions} />);
    expect(cardText(root, 'notice')).toContain('Loading…');
    await flush();

    expect(root.querySelector('h1')?.textContent).toBe('Welcome, Asha Rao');
    expect(cardText(root, 'new-chat')).toContain('Ask about QA & Validation work: drafts, checklists, explanations and more.');
    expect(root.querySelector('[data-testid="home-tokens-left"]')?.textContent).toBe('75,000');
    expect(cardText(root, 'usage')).toContain('tokens left today');
    expect(root.querySelector('[data-testid="home-usage-line"]')?.textContent).toBe('25,000 / 100,000 · resets at midnight');
    expect(root.querySelector('[role="meter"]')?.getAttribute('aria-valuenow')).toBe('25');
    expect(usageAsked).toEqual([null]);
    expect(cardText(root, 'notice')).toBe('Notice from AdminAudit weekKeep the batch records ready.');
    expect(root.querySelectorAll('[data-testid="home-ask-again"]')).toHaveLength(5);
    expect(cardText(root, 'tip')).toBe(`Tip for QA & ValidationTry: “${QQV_EXAMPLE}”`);
    const quick = [...root.querySelectorAll('[data-testid="home-quick-create"] .quick-card__label')].map((l) => l.textContent);
    expect(quick).toContain('Excel sheet');
    expect(quick).not.toContain('Presentation');

    act(() => root.querySelector<HTMLButtonElement>('[data-testid="home-ask-again"]')!.click());
    act(() => root.querySelector<HTMLButtonElement>('[data-testid="home-start-chat"]')!.click());
    expect(actions.calls).toEqual(['reusePrompt ["Question 0",{"fromHistory":true}]', 'newChat []']);
    expect(appStore.get().route).toBe('chat');
  });

  it.each<[keyof HomeReads, string, string]>([
    ['notice', 'notice', 'No notices right now.'],
    ['usage', 'usage', 'Your daily AI allowance appears here once you work in a domain.'],
    ['recentPrompts', 'prompts', 'Your recent prompts will appear here.'],
  ])('shows the empty text of one card when its read (%s) fails, and fills the others', async (failing, card, empty) => {
    appStore.set({ phase: 'app', profile: USER });
    const reads = { ...working, [failing]: () => Promise.reject(new Error('down')) } as HomeReads;
    const root = mount(<HomeScreen reads={reads} actions={fakeActions()} />);
    await flush();
    expect(cardText(root, card)).toContain(empty);
    const others = { notice: 'Audit week', usage: '75,000', prompts: 'Question 4' };
    for (const [other, text] of Object.entries(others)) {
      if (other !== card) expect(cardText(root, other)).toContain(text);
    }
  });

  it('falls back to the catalogue’s policy when the server’s cannot be read', async () => {
    appStore.set({ phase: 'app', profile: USER });
    const root = mount(<HomeScreen reads={{ ...working, policy: () => Promise.reject(new Error('down')) }} actions={fakeActions()} />);
    await flush();
    expect(cardText(root, 'new-chat')).toContain('Ask about QA / QC / Validation work');
  });

  it('shows a domain without outputs that Quick Create has nothing for it', async () => {
    appStore.set({ phase: 'app', profile: USER });
    const root = mount(<HomeScreen reads={{ ...working, policy: async () => ({ name: 'Legal', inScope: [], exports: [] }) }} actions={fakeActions()} />);
    await flush();
    expect(cardText(root, 'quick-create')).toContain('Quick Create shows the outputs your domain allows.');
    expect(root.querySelectorAll('[data-testid="home-quick-create"] .quick-card')).toHaveLength(0);
  });

  it('offers an administrator without a domain every card, no usage and a plain tip', async () => {
    appStore.set({ phase: 'app', profile: ADMIN });
    const usage = vi.fn(working.usage);
    const root = mount(<HomeScreen reads={{ ...working, usage }} actions={fakeActions()} />);
    await flush();
    expect(cardText(root, 'new-chat')).toContain('Ask a question in any enabled domain.');
    expect(cardText(root, 'usage')).toContain('Your daily AI allowance appears here once you work in a domain.');
    expect(usage).not.toHaveBeenCalled();
    expect(cardText(root, 'tip')).toBe('TipBe specific: name the document, the equipment or the process, and the output you need.');
    expect(root.querySelectorAll('[data-testid="home-quick-create"] .quick-card').length).toBeGreaterThan(5);
  });

  it('reads the usage of the domain an administrator chose in the chat', async () => {
    appStore.set({ phase: 'app', profile: ADMIN, chat: { ...appStore.get().chat, domainId: 'QQV' } });
    const usage = vi.fn(working.usage);
    const root = mount(<HomeScreen reads={{ ...working, usage }} actions={fakeActions()} />);
    await flush();
    expect(usage).toHaveBeenCalledWith('QQV');
    expect(cardText(root, 'tip')).toContain(QQV_EXAMPLE);
  });
});
