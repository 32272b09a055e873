import { describe, expect, it } from 'vitest';

import { EXPORT_KINDS, type ExportKind } from '../catalogue/catalogue';
import { createChatActions } from './actions';
import {
  CARDS,
  canStart,
  dialogIntro,
  dialogTitle,
  fieldLabel,
  offeredCards,
  quickCreatePrompt,
  startQuickCreate,
  type CardId,
  type QuickCreateCard,
} from './quick_create';
import { ADMIN, AnswerFeed, eventStream, fakeChatServer, settle, storeWith, USER } from './test_support';

const cardOf = (id: CardId) => CARDS.find((c) => c.id === id) as QuickCreateCard;

describe('Quick Create cards', () => {
  it.each<[string, readonly ExportKind[], boolean, CardId[]]>([
    ['every output', EXPORT_KINDS, false, ['sop', 'logsheet', 'checklist', 'manual', 'datasheet', 'mail', 'presentation', 'excel', 'chart', 'drawing']],
    ['PDF only', ['pdf'], false, ['sop', 'logsheet', 'checklist', 'manual', 'datasheet', 'mail']],
    ['sheets and charts', ['xlsx', 'chart'], false, ['mail', 'excel', 'chart']],
    ['nothing (the mail card stays)', [], false, ['mail']],
    ['nothing, for an administrator', [], true, CARDS.map((c) => c.id)],
  ])('for a domain allowing %s', (_name, exports, administrator, expected) => {
    expect(offeredCards(exports, administrator).map((c) => c.id)).toEqual(expected);
  });

  it('labels optional fields, enables Start once every required field has text, and titles the dialog', () => {
    const mail = cardOf('mail');
    expect(mail.fields.map(fieldLabel)).toEqual(['To', 'Cc (optional)', 'Subject or purpose', 'Key points and questions (optional)']);
    expect(canStart(mail, ['QA team', '', 'Audit', ''])).toBe(true);
    expect(canStart(mail, ['QA team', 'x', '   ', 'y'])).toBe(false);
    expect([dialogTitle(mail), dialogTitle(cardOf('sop'))]).toEqual(['Write a mail', 'Quick Create: SOP']);
    expect(dialogIntro(cardOf('chart'))).toBe('Answer a few questions. The chat then prepares the file for you to review.');
  });

  it.each<[string, CardId, string[], readonly ExportKind[], string]>([
    ['a Word card with some fields', 'sop', ['Tablet  press\n\tline 2', '', 'Wear gloves'], EXPORT_KINDS,
      'Prepare a Standard Operating Procedure (SOP) as a Word document.\nEquipment or process: Tablet press line 2\nSpecial notes: Wear gloves\nGive a short summary in the chat and put the full content in the file.'],
    ['a domain that allows PDF but not Word', 'checklist', ['Dispensing'], ['pdf', 'xlsx'],
      'Prepare a checklist as a PDF document.\nActivity or area: Dispensing\nGive a short summary in the chat and put the full content in the file.'],
    ['the mail card, without the summary line', 'mail', ['QA team', ' ', 'Audit next week', 'Rooms?'], ['email'],
      'Write a mail.\nTo: QA team\nSubject or purpose: Audit next week\nKey points and questions: Rooms?'],
    ['a card without Word', 'drawing', ['Water system'], ['pdf'],
      'Prepare a drawing (process flow diagram).\nWhat to draw: Water system\nGive a short summary in the chat and put the full content in the file.'],
  ])('makes the prompt of %s', (_name, id, values, exports, prompt) => {
    expect(quickCreatePrompt(cardOf(id), values, exports)).toBe(prompt);
  });

  it('cuts each field to 2 000 characters after collapsing white space', () => {
    const prompt = quickCreatePrompt(cardOf('manual'), [`${'a '.repeat(1_500)}`, 'b'.repeat(2_500), ''], EXPORT_KINDS);
    const [, subject, audience] = prompt.split('\n');
    expect(subject).toBe(`Subject: ${'a '.repeat(1_000)}`);
    expect(audience).toBe(`Audience: ${'b'.repeat(2_000)}`);
  });
});

describe('starting a Quick Create', () => {
  it('opens a new mail chat with the prompt as a file request and sends it at once', async () => {
    const store = storeWith(USER, { composer: 'old text' });
    const server = fakeChatServer();
    const actions = createChatActions({ store, connection: server.connection, registerAbort: () => undefined });
    const before = store.get().chat.conversationId;
    const feed = new AnswerFeed();
    server.answer(() => eventStream(feed));
    const starting = startQuickCreate(cardOf('mail'), ['QA', '', 'Audit', ''], ['email'], { store, actions });
    await settle();
    expect(store.get().route).toBe('chat');
    expect(store.get().chat).toMatchObject({ mode: 'mail', composer: '', composerFileRequest: false, streaming: true });
    expect(store.get().chat.conversationId).not.toBe(before);
    expect(server.requests[0]!.body).toMatchObject({
      prompt: 'Write a mail.\nTo: QA\nSubject or purpose: Audit',
      fileRequest: true,
      mode: 'mail',
    });
    feed.close();
    expect(await starting).toBe(true);
  });

  it('leaves the prompt in the question box with the domain hint for an administrator without a domain', async () => {
    const store = storeWith(ADMIN);
    const server = fakeChatServer();
    const actions = createChatActions({ store, connection: server.connection, registerAbort: () => undefined });
    await startQuickCreate(cardOf('sop'), ['Autoclave', '', ''], EXPORT_KINDS, { store, actions });
    expect(server.requests).toEqual([]);
    expect(store.get().chat).toMatchObject({
      hint: 'Choose the domain to chat in first.',
      composerFileRequest: true,
      composer: expect.stringMatching(/^Prepare a Standard Operating Procedure/),
    });
  });
});
