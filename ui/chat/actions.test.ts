import { describe, expect, it } from 'vitest';

import { freshConversation, type AppState } from '../app/state';
import type { Store } from '../app/store';
import { json } from '../server/test_support';
import { createChatActions, INCOMPLETE_ANSWER_MESSAGE, MAIL_NOT_AVAILABLE_MESSAGE, type ChatActions } from './actions';
import {
  ATTACHED_HINT,
  ATTACHMENTS_FULL_TEXT,
  CHOOSE_DOMAIN_HINT,
  continuationCandidate,
  WAIT_FOR_ANSWER_HINT,
  type AssistantTurn,
  type ChatAttachment,
} from './conversation';
import { sha256Hex } from '../documents/sha256';
import { ADMIN, AnswerFeed, eventStream, fakeChatServer, settle, storeWith, USER, type FakeChatServer } from './test_support';

interface Setup {
  store: Store<AppState>;
  server: FakeChatServer;
  actions: ChatActions;
  aborts: Array<AbortController | null>;
}

function setup(profile = USER, chat: Partial<AppState['chat']> = {}, answerTimeoutMs?: number): Setup {
  const store = storeWith(profile, chat);
  const server = fakeChatServer();
  const aborts: Array<AbortController | null> = [];
  const actions = createChatActions({
    store,
    connection: server.connection,
    registerAbort: (c) => aborts.push(c),
    ...(answerTimeoutMs !== undefined ? { answerTimeoutMs } : {}),
  });
  return { store, server, actions, aborts };
}

const lastAnswer = (store: Store<AppState>) => store.get().chat.turns.at(-1) as AssistantTurn;

async function fullAnswer(feed: AnswerFeed, text: string, extra: { cutOff?: boolean; sha?: string } = {}) {
  feed.event('meta', { promptId: 'p-1', model: 'claude-haiku-4-5-20251001', provider: 'anthropic', decision: 'allowed' });
  feed.event('delta', { text: text.slice(0, 3) });
  feed.write(': a comment\r\n');
  feed.event('delta', { text: text.slice(3) });
  if (extra.cutOff) feed.event('notice', { kind: 'cut_off', text: 'The answer was cut off.' });
  feed.event('end', {
    promptId: 'p-1',
    status: 'ok',
    inputTokens: 1_000,
    outputTokens: 234,
    cachedTokens: 0,
    tokensLeftToday: 90_000,
    answerSha256: extra.sha ?? (await sha256Hex(text)),
    model: 'claude-haiku-4-5-20251001',
  });
  feed.event('delta', { text: 'never read' });
}

describe('sending a question', () => {
  it('streams the answer into its turn, verifies it, updates the usage and offers Continue on a cut-off answer', async () => {
    const { store, server, actions, aborts } = setup(USER, {
      composer: 'How to validate a mixer?',
      composerFileRequest: true,
      usage: { tokensUsed: 0, dailyLimit: 100_000, tokensLeft: 100_000 },
    });
    const feed = new AnswerFeed();
    server.answer(() => eventStream(feed));
    const sending = actions.send('  How to validate a mixer?  ', { fromComposer: true, fileRequest: true });
    const during = store.get().chat;
    expect(during).toMatchObject({ streaming: true, composer: '', composerFileRequest: false, hint: null });
    expect(during.turns.map((t) => [t.role, t.status])).toEqual([['user', 'done'], ['assistant', 'streaming']]);
    await fullAnswer(feed, 'Step one: clean.', { cutOff: true });
    await sending;

    const request = server.requests[0]!;
    expect(request.url).toBe('https://abc.example.co/functions/v1/ai-chat');
    expect(request.headers).toMatchObject({ accept: 'text/event-stream', authorization: 'Bearer token-1' });
    expect(request.body).toMatchObject({ prompt: 'How to validate a mixer?', fileRequest: true, history: [] });
    expect(request.body).not.toHaveProperty('domainId');
    expect(request.body.sessionId).toBe(store.get().chat.sessionId);

    const answer = lastAnswer(store);
    expect(answer).toMatchObject({
      status: 'done',
      text: 'Step one: clean.',
      promptId: 'p-1',
      model: 'claude-haiku-4-5-20251001',
      tokens: 1_234,
      sha256: await sha256Hex('Step one: clean.'),
      fileRequest: true,
    });
    expect(feed.cancelled).toBe(true);
    expect(store.get().chat.streaming).toBe(false);
    expect(store.get().chat.usage).toEqual({ tokensUsed: 10_000, dailyLimit: 100_000, tokensLeft: 90_000 });
    expect(server.usageCalls).toEqual([]);
    expect(aborts.at(-1)).toBeNull();

    expect(continuationCandidate(store.get().chat)).toBe(answer);
    const next = new AnswerFeed();
    server.answer(() => eventStream(next));
    const continuing = actions.continueAnswer();
    next.close();
    await continuing;
    expect(server.requests[1]!.body).toMatchObject({
      prompt: 'Continue exactly where you stopped.',
      continueFrom: 'p-1',
      fileRequest: true,
      history: [
        { role: 'user', text: 'How to validate a mixer?' },
        { role: 'assistant', text: 'Step one: clean.', sha256: answer.sha256 },
      ],
    });
  });

  it('shows an answer whose text does not match its hash, but keeps it out of history and offers no Continue', async () => {
    const { store, server, actions } = setup();
    const feed = new AnswerFeed();
    server.answer(() => eventStream(feed));
    const sending = actions.send('Question');
    await fullAnswer(feed, 'Answer text', { cutOff: true, sha: 'c'.repeat(64) });
    await sending;
    expect(lastAnswer(store)).toMatchObject({ status: 'done', text: 'Answer text' });
    expect(lastAnswer(store).sha256).toBeUndefined();
    expect(continuationCandidate(store.get().chat)).toBeNull();

    server.answer(() => eventStream(new AnswerFeed()));
    void actions.send('Again');
    await settle();
    expect(server.requests[1]!.body.history).toEqual([]);
  });

  it('marks an answer that ends without its end event as an error and reads the usage again', async () => {
    const { store, server, actions } = setup();
    const feed = new AnswerFeed();
    server.answer(() => eventStream(feed));
    const sending = actions.send('Question');
    feed.event('delta', { text: 'Half an ans' });
    feed.event('bogus', { text: 'skipped' });
    feed.write('data: left over');
    feed.close();
    await sending;
    expect(lastAnswer(store)).toMatchObject({ status: 'error', error: INCOMPLETE_ANSWER_MESSAGE, text: 'Half an ans' });
    expect(store.get().chat.streaming).toBe(false);
    expect(server.usageCalls).toEqual([{ name: 'my_usage_today', p_domain_id: null }]);
    expect(store.get().chat.usage).toEqual({ tokensUsed: 0, dailyLimit: 100_000, tokensLeft: 100_000 });
  });

  it('stops on Stop: the turn is stopped, the request aborted and the question kept', async () => {
    const { store, server, actions } = setup();
    const feed = new AnswerFeed();
    server.answer(() => eventStream(feed));
    const sending = actions.send('Question');
    feed.event('delta', { text: 'Partial' });
    await settle();
    actions.stop();
    expect(store.get().chat.streaming).toBe(false);
    await sending;
    expect(feed.cancelled).toBe(true);
    expect(store.get().chat.turns.map((t) => [t.role, t.status, t.text])).toEqual([
      ['user', 'done', 'Question'],
      ['assistant', 'stopped', 'Partial'],
    ]);
  });

  it('drops the events of a conversation that was replaced', async () => {
    const { store, server, actions } = setup();
    const feed = new AnswerFeed();
    server.answer(() => eventStream(feed));
    const sending = actions.send('Question');
    feed.event('delta', { text: 'Before' });
    await settle();
    const replacement = freshConversation();
    store.set({ chat: replacement });
    await fullAnswer(feed, 'Before and after');
    await sending;
    expect(store.get().chat).toBe(replacement);
  });

  it('ends a silent answer after the time-out with the time-out message', async () => {
    const { store, server, actions } = setup(USER, {}, 50);
    const feed = new AnswerFeed();
    server.answer(() => eventStream(feed));
    await actions.send('Question');
    expect(lastAnswer(store)).toMatchObject({
      status: 'error',
      error: 'The answer took too long and was stopped. Try a shorter question.',
    });
    expect(feed.cancelled).toBe(true);
  });

  it.each<[string, () => Response, 'chat' | 'mail', string]>([
    ['a refused signature', () => json({ error: { code: 'BAD_SIGNATURE', message: 'x' } }, 401), 'chat', 'Your session has ended. Please sign in again.'],
    ['a forbidden domain', () => json({ error: { code: 'FORBIDDEN', message: 'x' } }, 403), 'chat', 'AI is not available for this department. Please contact your Administrator.'],
    ['today’s limit', () => json({ error: { code: 'LIMIT', message: 'x' } }, 429), 'chat', 'You have used today’s AI limit. It resets at midnight. For urgent work, please contact your Administrator.'],
    ['a bad request in a chat', () => json({ error: { code: 'BAD_REQUEST', message: 'x' } }, 400), 'chat', 'The request was not valid. Please update the app or try again.'],
    ['a bad request for a mail draft', () => json({ error: { code: 'BAD_REQUEST', message: 'x' } }, 400), 'mail', MAIL_NOT_AVAILABLE_MESSAGE],
    ['a success that is not an event stream', () => json({ ok: true }), 'chat', 'The server sent an answer the app could not understand. Please try again.'],
    ['a broken connection', () => { throw new TypeError('network'); }, 'chat', 'Can’t reach your company server. Check your network — the app will retry automatically.'],
  ])('shows %s on the answer and keeps the question', async (_name, response, mode, message) => {
    const { store, server, actions } = setup(USER, { mode });
    server.answer(response);
    await actions.send('Question');
    expect(store.get().chat.turns.map((t) => t.role)).toEqual(['user', 'assistant']);
    expect(lastAnswer(store)).toMatchObject({ status: 'error', error: message });
    expect(store.get().chat.streaming).toBe(false);
    expect(server.usageCalls).toHaveLength(1);
  });

  it('reports a stream that breaks off as unreachable, and an oversized event as not understood', async () => {
    const broken = setup();
    const feed = new AnswerFeed();
    broken.server.answer(() => eventStream(feed));
    const sending = broken.actions.send('Question');
    feed.fail(new TypeError('connection reset'));
    await sending;
    expect(lastAnswer(broken.store).error).toMatch(/^Can’t reach your company server/);

    const oversized = setup();
    const big = new AnswerFeed();
    oversized.server.answer(() => eventStream(big));
    const sendingBig = oversized.actions.send('Question');
    big.write(`data: ${'x'.repeat(12_000_001)}`);
    await sendingBig;
    expect(lastAnswer(oversized.store).error).toBe('The server sent an answer the app could not understand. Please try again.');
    expect(big.cancelled).toBe(true);
  });

  it.each<[string, Partial<AppState['chat']>, string]>([
    ['an empty text', {}, '   '],
    ['a text over 20 000 characters', {}, 'x'.repeat(20_001)],
    ['a question while an answer is written', { streaming: true }, 'Question'],
  ])('sends nothing for %s', async (_name, chat, text) => {
    const { store, server, actions } = setup(USER, chat);
    await actions.send(text);
    expect(server.requests).toEqual([]);
    expect(store.get().chat.turns).toEqual([]);
    expect(store.get().chat.hint).toBeNull();
  });

  it('keeps the question box when the files cannot be sent, and says why', async () => {
    const bad: ChatAttachment = { uploadId: 'bad id', name: 'a.txt', sizeBytes: 1, text: 'x', images: [], warnings: [] };
    const { store, server, actions } = setup(USER, { composer: 'Question', attachments: [bad] });
    await actions.send('Question', { fromComposer: true });
    expect(server.requests).toEqual([]);
    expect(store.get().chat).toMatchObject({ composer: 'Question', turns: [], hint: 'The request was not valid. Please update the app or try again.' });
  });
});

describe('the domain of an administrator’s chat', () => {
  it('asks for a domain first, is locked after the first question, and New chat keeps it', async () => {
    const { store, server, actions } = setup(ADMIN);
    await actions.send('Question');
    expect(store.get().chat.hint).toBe(CHOOSE_DOMAIN_HINT);
    expect(server.requests).toEqual([]);

    actions.chooseDomain('ENG');
    expect(store.get().chat).toMatchObject({ domainId: 'ENG', hint: null });
    await settle();
    expect(server.usageCalls).toEqual([{ name: 'my_usage_today', p_domain_id: 'ENG' }]);

    const feed = new AnswerFeed();
    server.answer(() => eventStream(feed));
    const sending = actions.send('Question');
    await settle();
    expect(server.requests[0]!.body.domainId).toBe('ENG');
    actions.newChat();
    expect(store.get().chat.turns).toHaveLength(2);
    await fullAnswer(feed, 'Answer');
    await sending;

    actions.chooseDomain('HR');
    expect(store.get().chat.domainId).toBe('ENG');

    const before = store.get().chat;
    actions.newChat();
    const after = store.get().chat;
    expect(after.conversationId).not.toBe(before.conversationId);
    expect(after).toMatchObject({ turns: [], domainId: 'ENG', sessionId: before.sessionId, usage: before.usage });
    actions.chooseDomain('HR');
    expect(store.get().chat).toMatchObject({ domainId: 'HR', usage: null });
  });

  it('ignores a usage answer that arrives after the domain changed', async () => {
    const { store, server, actions } = setup(ADMIN);
    server.usage = { tokensUsed: 1, dailyLimit: 10, tokensLeft: 9 };
    actions.chooseDomain('ENG');
    server.usage = { tokensUsed: 2, dailyLimit: 20, tokensLeft: 18 };
    actions.chooseDomain('HR');
    await settle();
    expect(store.get().chat).toMatchObject({ domainId: 'HR', usage: { dailyLimit: 20 } });
  });
});

describe('files, reused prompts and the question box', () => {
  const file = (uploadId: string, name = `${uploadId}.txt`): ChatAttachment => ({
    uploadId,
    name,
    sizeBytes: 10,
    text: 'x',
    images: [],
    warnings: [],
  });

  it('keeps at most ten files, replaces one with the same upload id and puts it last', () => {
    const { store, actions } = setup();
    for (let i = 1; i <= 10; i += 1) actions.attach(file(`up-${i}`));
    expect(store.get().chat.hint).toBe(ATTACHED_HINT);
    actions.attach(file('up-11'));
    expect(store.get().chat.attachments.map((a) => a.uploadId)).not.toContain('up-11');
    expect(store.get().chat.hint).toBe(ATTACHMENTS_FULL_TEXT);
    actions.attach(file('up-3', 'renamed.txt'));
    const ids = store.get().chat.attachments.map((a) => a.uploadId);
    expect(ids).toHaveLength(10);
    expect(ids.at(-1)).toBe('up-3');
    expect(store.get().chat.attachments.at(-1)!.name).toBe('renamed.txt');
    actions.removeAttachment('up-3');
    expect(store.get().chat.attachments.map((a) => a.uploadId)).not.toContain('up-3');
  });

  it.each<[string, string, 'chat' | 'mail']>([
    ['the mail prompt alone', 'Write a mail.', 'mail'],
    ['the mail prompt and its fields', 'Write a mail.\nTo: QA team', 'mail'],
    ['text after the mail prompt on its line', 'Write a mail. Now', 'chat'],
    ['an ordinary prompt', 'What is GMP?', 'chat'],
  ])('takes %s up in a chat of the right mode', (_name, text, mode) => {
    const { store, actions } = setup();
    const before = store.get().chat;
    actions.reusePrompt(text, { fromHistory: true });
    const after = store.get();
    expect(after.chat).toMatchObject({ mode, composer: text });
    expect(after.chat.conversationId === before.conversationId).toBe(mode === 'chat');
    expect(after.route).toBe('chat');
  });

  it('waits for a running answer before changing mode, and cuts a long prompt to 20 000 characters', () => {
    const streaming = setup(USER, { streaming: true });
    streaming.actions.reusePrompt('Write a mail.');
    expect(streaming.store.get().chat).toMatchObject({ hint: WAIT_FOR_ANSWER_HINT, composer: '', mode: 'chat' });

    const idle = setup();
    idle.actions.reusePrompt(`${'a'.repeat(19_999)}😀`);
    expect(idle.store.get().chat.composer).toBe('a'.repeat(19_999));
  });
});
