import { describe, expect, it } from 'vitest';

import type { AssistantTurn } from './conversation';
import { sha256Hex } from '../documents/sha256';
import { applyEvent, finishTurn, readChatEvent, usageAfterEnd, type EndEvent } from './events';

const SHA = 'b'.repeat(64);
const end = (overrides: Record<string, unknown> = {}) =>
  JSON.stringify({
    promptId: 'p-1',
    status: 'ok',
    inputTokens: 100,
    outputTokens: 20,
    cachedTokens: 0,
    tokensLeftToday: 880,
    answerSha256: SHA,
    model: 'claude-sonnet-5-5',
    ...overrides,
  });

describe('reading an event', () => {
  it.each<[string, string, string, boolean]>([
    ['meta', 'meta', '{"promptId":"p-1","model":"m","provider":"x","decision":"allowed"}', true],
    ['meta that was not allowed', 'meta', '{"promptId":"p-1","model":"m","provider":"x","decision":"blocked"}', false],
    ['meta without a model', 'meta', '{"promptId":"p-1","model":"","provider":"x","decision":"allowed"}', false],
    ['delta', 'delta', '{"text":""}', true],
    ['delta without text', 'delta', '{"text":1}', false],
    ['export of a mail', 'export', '{"export":{"type":"email","title":"T","email":{"subject":"S","body":"B"}}}', true],
    ['export of an unknown type', 'export', '{"export":{"type":"zip","title":"T"}}', false],
    ['notice', 'notice', '{"kind":"cut_off","text":"cut"}', true],
    ['notice of another kind', 'notice', '{"kind":"other","text":"x"}', false],
    ['refusal with a suggestion and examples', 'refusal', '{"decision":"blocked","stage":"rules","message":"m","suggestedDomain":"ENG","examples":["a","b"]}', true],
    ['refusal with five examples', 'refusal', '{"decision":"blocked","stage":"rules","message":"m","examples":["1","2","3","4","5"]}', false],
    ['refusal with a lower-case domain', 'refusal', '{"decision":"clarify","stage":"classifier","message":"m","suggestedDomain":"eng"}', false],
    ['error', 'error', '{"code":"PROVIDER_DOWN","message":"down"}', true],
    ['error of an unknown code', 'error', '{"code":"OOPS","message":"down"}', false],
    ['end', 'end', end(), true],
    ['end with a negative count', 'end', end({ outputTokens: -1 }), false],
    ['end with a fractional count', 'end', end({ tokensLeftToday: 1.5 }), false],
    ['end with a short hash', 'end', end({ answerSha256: 'abc' }), false],
    ['end with a prompt id of other characters', 'end', end({ promptId: 'p 1' }), false],
    ['an unknown name', 'message', '{"text":"x"}', false],
    ['data that is not JSON', 'delta', 'text', false],
    ['data that is a list', 'delta', '[]', false],
  ])('%s', (_name, name, data, valid) => {
    expect(readChatEvent(name, data) !== null).toBe(valid);
  });
});

function streaming(text = ''): AssistantTurn {
  return { id: 't', role: 'assistant', text, status: 'streaming', notices: [], fileRequest: false };
}

describe('finishing an answer', () => {
  const endOf = (overrides: Record<string, unknown> = {}) => readChatEvent('end', end(overrides)) as EndEvent;

  it('keeps the hash only when the text’s UTF-8 bytes hash to it', async () => {
    const text = 'Grüße — 漢字 🙂';
    const answerSha256 = await sha256Hex(text);
    const good = await finishTurn(streaming(text), endOf({ answerSha256: answerSha256.toUpperCase() }));
    expect(good).toMatchObject({ status: 'done', sha256: answerSha256, promptId: 'p-1', model: 'claude-sonnet-5-5', tokens: 120 });
    const mismatch = await finishTurn(streaming(`${text}!`), endOf({ answerSha256 }));
    expect(mismatch.status).toBe('done');
    expect(mismatch.sha256).toBeUndefined();
  });

  it.each<[string, AssistantTurn, Record<string, unknown>, string]>([
    ['an error that arrived makes the status error', applyEvent(streaming('x'), { type: 'error', code: 'PROVIDER_DOWN', message: 'down' }), {}, 'error'],
    ['stopped keeps its name', streaming('x'), { status: 'stopped' }, 'stopped'],
    ['filtered keeps its name', streaming('x'), { status: 'filtered' }, 'filtered'],
    ['a refusal is done but never verified', applyEvent(streaming(''), { type: 'refusal', refusal: { decision: 'clarify', stage: 'classifier', message: 'Which?' } }), {}, 'done'],
  ])('%s, without a hash', async (_name, turn, overrides, status) => {
    const answerSha256 = await sha256Hex(turn.text);
    const finished = await finishTurn(turn, endOf({ ...overrides, answerSha256 }));
    expect(finished.status).toBe(status);
    expect(finished.sha256).toBeUndefined();
  });

  it('gives a failed end without an error event the general message', async () => {
    const finished = await finishTurn(streaming('x'), endOf({ status: 'error' }));
    expect(finished).toMatchObject({ status: 'error', error: 'Something went wrong. Please try again.' });
  });

  it('shows the message of an error’s code, not the server’s words', () => {
    expect(applyEvent(streaming(), { type: 'error', code: 'NO_ROUTE', message: 'raw' }).error).toBe(
      'AI is not set up for this department yet. Please contact your Administrator.',
    );
  });

  it('takes what is left today from the end of an answer', () => {
    const endEvent = endOf({ tokensLeftToday: 700 });
    expect(usageAfterEnd({ tokensUsed: 0, dailyLimit: 1_000, tokensLeft: 1_000 }, endEvent)).toEqual({
      tokensUsed: 300,
      dailyLimit: 1_000,
      tokensLeft: 700,
    });
    expect(usageAfterEnd(null, endEvent)).toBeNull();
    const unlimited = { tokensUsed: 5, dailyLimit: null, tokensLeft: null };
    expect(usageAfterEnd(unlimited, endEvent)).toBe(unlimited);
  });
});
