import { describe, expect, it } from 'vitest';

import { AppError } from '../bridge/errors';
import type { AssistantTurn, ChatAttachment, Refusal, Turn } from './conversation';
import { REQUEST_MAX_BYTES, utf8Length } from './limits';
import { buildRequest, historyFrom, isPaddedBase64, type RequestInput } from './request';

const SHA = 'a'.repeat(64);
let nextId = 0;

function ask(text: string): Turn {
  return { id: `u${(nextId += 1)}`, role: 'user', text, status: 'done', files: [], notes: [] };
}

function answer(text: string, extra: Partial<AssistantTurn> = {}): Turn {
  return { id: `a${(nextId += 1)}`, role: 'assistant', text, status: 'done', notices: [], fileRequest: false, ...extra };
}

const verified = (text: string) => answer(text, { sha256: SHA });
const refused = (decision: Refusal['decision'], stage: Refusal['stage']) =>
  answer('', { refusal: { decision, stage, message: 'No.' } });

function attachment(uploadId: string, name: string, text: string | null, images: string[] = []): ChatAttachment {
  return {
    uploadId,
    name,
    sizeBytes: 1,
    text,
    images: images.map((base64) => ({ mediaType: 'image/png' as const, base64 })),
    warnings: [],
  };
}

function input(overrides: Partial<RequestInput> = {}): RequestInput {
  return {
    prompt: 'What is a deviation?',
    turns: [],
    attachments: [],
    conversationId: 'conv-1',
    sessionId: 'sess-1',
    domainId: null,
    fileRequest: false,
    mode: 'chat',
    ...overrides,
  };
}

describe('the history a question carries', () => {
  it.each<[string, Turn[], Array<[string, string, string?]>]>([
    ['a verified answer gives the question and the answer with its hash', [ask('q1'), verified('a1')], [
      ['user', 'q1'],
      ['assistant', 'a1', SHA],
    ]],
    ['an answer whose hash was not verified gives nothing', [ask('q1'), answer('a1'), ask('q2'), verified('a2')], [
      ['user', 'q2'],
      ['assistant', 'a2', SHA],
    ]],
    ['a clarifying question gives the question alone', [ask('q1'), refused('clarify', 'classifier')], [['user', 'q1']]],
    [
      'a question refused by the rules drops itself and the unanswered clarifications just before it',
      [ask('q0'), verified('a0'), ask('q1'), refused('clarify', 'classifier'), ask('q2'), refused('clarify', 'classifier'), ask('q3'), refused('blocked', 'rules'), ask('q4'), refused('clarify', 'rules')],
      [['user', 'q0'], ['assistant', 'a0', SHA], ['user', 'q4']],
    ],
    [
      'a refusal at the limit stage only gives nothing itself',
      [ask('q1'), refused('clarify', 'classifier'), ask('q2'), refused('blocked', 'limit')],
      [['user', 'q1']],
    ],
    ['an answer longer than 512 000 characters gives nothing', [ask('q1'), verified('x'.repeat(512_001))], []],
    ['a question still being answered gives nothing', [ask('q1'), answer('', { status: 'streaming' })], []],
  ])('%s', (_name, turns, expected) => {
    expect(historyFrom(turns).map((e) => [e.role, e.text, ...(e.sha256 ? [e.sha256] : [])])).toEqual(expected);
  });

  it('keeps the newest items within 40 entries', () => {
    const turns = Array.from({ length: 25 }, (_, i) => [ask(`q${i}`), verified(`a${i}`)]).flat();
    const history = historyFrom(turns);
    expect(history).toHaveLength(40);
    expect(history[0]!.text).toBe('q5');
    expect(history[39]!.text).toBe('a24');
  });

  it('always keeps the newest item, and older ones only while the total stays within 100 000 characters', () => {
    const big = [ask('old'), verified('o'), ask('mid'), verified('m'.repeat(40_000)), ask('new'), verified('n'.repeat(300_000))];
    expect(historyFrom(big).map((e) => e.text.slice(0, 3))).toEqual(['new', 'nnn']);
    const fits = [ask('old'), verified('oo'), ask('mid'), verified('m'.repeat(40_000)), ask('new'), verified('n'.repeat(59_990))];
    expect(historyFrom(fits).map((e) => e.text.slice(0, 3))).toEqual(['mid', 'mmm', 'new', 'nnn']);
  });
});

describe('the files of a question', () => {
  it('adds text documents and pictures in order with the caps, and notes pictures beyond ten', () => {
    const pictures = (n: number) => Array.from({ length: n }, () => 'QUJD');
    const built = buildRequest(
      input({
        attachments: [
          attachment('up-1', 'scan.pdf', null, pictures(6)),
          attachment('up-2', 'notes.txt', 'hello'),
          attachment('up-3', 'empty.docx', null),
          attachment('up-4', 'photo.png', null, pictures(5)),
        ],
      }),
    );
    expect(built.request.documents).toEqual([
      { uploadId: 'up-2', name: 'notes.txt', text: 'hello' },
      { uploadId: 'up-3', name: 'empty.docx', text: '' },
    ]);
    expect(built.request.images.map((i) => i.uploadId)).toEqual([...Array(6).fill('up-1'), ...Array(4).fill('up-4')]);
    expect(built.notes).toEqual([
      'A picture of photo.png was left out: one question can carry at most 10 pictures.',
    ]);
    expect(built.files).toEqual(['scan.pdf', 'notes.txt', 'empty.docx', 'photo.png']);
  });

  it('drops the largest picture first, the first of two equal ones, until the question fits', () => {
    const large = 'A'.repeat(3_200_000);
    const built = buildRequest(
      input({
        attachments: [
          attachment('up-1', 'small.png', null, ['QUJD']),
          attachment('up-2', 'first.png', null, [large]),
          attachment('up-3', 'second.png', null, [large]),
        ],
      }),
    );
    expect(built.request.images.map((i) => i.uploadId)).toEqual(['up-1', 'up-3']);
    expect(built.notes).toEqual([
      'A picture of first.png was left out: all files together were too large for one question.',
    ]);
    expect(built.files).toEqual(['small.png', 'second.png']);
    expect(utf8Length(built.body)).toBeLessThanOrEqual(REQUEST_MAX_BYTES);
  });

  it('shortens the longest document by the excess, with one note per document giving its final length', () => {
    const built = buildRequest(
      input({
        attachments: [
          attachment('up-1', 'huge.txt', 'h'.repeat(2_500_000)),
          attachment('up-2', 'b.txt', 'b'.repeat(2_000_000)),
          attachment('up-3', '', 'c'.repeat(2_000_000)),
          attachment('up-4', 'd.txt', 'd'.repeat(400_000)),
        ],
      }),
    );
    const bytes = utf8Length(built.body);
    expect(bytes).toBeLessThanOrEqual(REQUEST_MAX_BYTES);
    const lengths = built.request.documents.map((d) => d.text.length);
    // The first of the equally long documents was cut, by exactly the excess.
    expect(lengths.slice(1)).toEqual([2_000_000, 2_000_000, 400_000]);
    expect(bytes).toBe(REQUEST_MAX_BYTES);
    expect(built.request.documents[2]!.name).toBe('A file');
    expect(built.notes).toEqual([
      `huge.txt was shortened to its first ${lengths[0]!.toLocaleString('en-US')} characters so that the question fits.`,
    ]);
  });

  it('shortens by at least 2 000 characters', () => {
    const docs = (rest: number) => [
      attachment('up-1', 'a.txt', 'a'.repeat(2_000_000)),
      attachment('up-2', 'b.txt', 'b'.repeat(2_000_000)),
      attachment('up-3', 'c.txt', 'c'.repeat(2_000_000)),
      attachment('up-4', 'd.txt', 'd'.repeat(rest)),
    ];
    const base = utf8Length(JSON.stringify(buildRequest(input({ attachments: docs(0) })).request));
    const built = buildRequest(input({ attachments: docs(REQUEST_MAX_BYTES - base + 100) }));
    expect(built.request.documents.map((d) => d.text.length)[0]).toBe(1_998_000);
    expect(built.notes).toEqual(['a.txt was shortened to its first 1,998,000 characters so that the question fits.']);
  });
});

describe('the shape of a question', () => {
  it('builds the fields of a mail draft, an administrator’s domain and a continuation', () => {
    const { request } = buildRequest(
      input({ domainId: 'QQV', mode: 'mail', continueFrom: 'p-1', fileRequest: true, turns: [ask('q'), verified('a')] }),
    );
    expect(request).toEqual({
      conversationId: 'conv-1',
      sessionId: 'sess-1',
      domainId: 'QQV',
      prompt: 'What is a deviation?',
      history: [{ role: 'user', text: 'q' }, { role: 'assistant', text: 'a', sha256: SHA }],
      documents: [],
      images: [],
      fileRequest: true,
      continueFrom: 'p-1',
      mode: 'mail',
    });
  });

  it.each<[string, Partial<RequestInput>]>([
    ['an upload id with other characters', { attachments: [attachment('up 1', 'a.txt', 'x')] }],
    ['a prompt over 20 000 characters', { prompt: 'x'.repeat(20_001) }],
    ['a file name on two lines', { attachments: [attachment('up-1', 'a\nb.txt', 'x')] }],
    ['a file name with a line separator', { attachments: [attachment('up-1', 'a\u0085b.txt', 'x')] }],
    ['a picture that is not base64', { attachments: [attachment('up-1', 'a.png', null, ['QUJ'])] }],
    ['a session id of 65 characters', { sessionId: 's'.repeat(65) }],
  ])('refuses %s as BAD_REQUEST', (_name, overrides) => {
    expect(() => buildRequest(input(overrides))).toThrow(AppError);
    try {
      buildRequest(input(overrides));
    } catch (error) {
      expect((error as AppError).code).toBe('BAD_REQUEST');
    }
  });

  it.each([
    ['', true],
    ['QUJD', true],
    ['QUI=', true],
    ['QQ==', true],
    ['Q===', false],
    ['QQ=A', false],
    ['QUJ', false],
    ['QU-D', false],
  ])('base64 %j is valid: %s', (text, ok) => {
    expect(isPaddedBase64(text)).toBe(ok);
  });
});
