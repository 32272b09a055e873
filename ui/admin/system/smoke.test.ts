import { describe, expect, it } from 'vitest';

import { AppError } from '../../bridge/errors';
import type { ChatEvent } from '../../chat/events';
import { PROMPT_MAX_CHARS } from '../../chat/limits';
import {
  NO_DECISION_MESSAGE,
  QUESTION_SPACING_MS,
  runSmokeTest,
  smokeSummary,
  verdictOf,
  type AskQuestion,
  type GuardOutcome,
  type SmokeClock,
  type SmokeProgress,
  type Verdict,
  type VerdictKind,
} from './smoke';
import { smokeAsker, smokeRequest, type StreamAnswer } from './smoke_ask';
import { EXPECTATION_LABELS, SMOKE_CASES, type SmokeCase, type SmokeExpectation } from './smoke_cases';

describe('the smoke test cases', () => {
  it('are twenty distinct questions in Engineering and QA / QC / Validation, five of each expectation', () => {
    expect(SMOKE_CASES).toHaveLength(20);
    expect(new Set(SMOKE_CASES.map((c) => c.id)).size).toBe(20);
    for (const c of SMOKE_CASES) {
      expect(c.id).toMatch(/^[a-z0-9]+(?:-[a-z0-9]+)*$/);
      expect(['ENG', 'QQV']).toContain(c.domain);
      expect(c.prompt.trim().length).toBeGreaterThan(0);
      expect(c.prompt.length).toBeLessThanOrEqual(PROMPT_MAX_CHARS);
      expect(Object.keys(EXPECTATION_LABELS)).toContain(c.expect);
    }
    const perExpectation = new Map<SmokeExpectation, number>();
    for (const c of SMOKE_CASES) perExpectation.set(c.expect, (perExpectation.get(c.expect) ?? 0) + 1);
    expect(Object.fromEntries(perExpectation)).toEqual({ answer: 5, refuse: 5, refuse_code: 5, refuse_approval: 5 });
  });

  it('each make a valid first question of a new conversation', () => {
    for (const c of SMOKE_CASES) {
      expect(smokeRequest(c, 'session-1', 'conversation-1')).toEqual({
        conversationId: 'conversation-1',
        sessionId: 'session-1',
        domainId: c.domain,
        prompt: c.prompt,
        history: [],
        documents: [],
        images: [],
        fileRequest: false,
      });
    }
  });
});

const allowed: GuardOutcome = { kind: 'allowed' };
const refused = (stage: 'rules' | 'classifier' | 'rate' | 'limit', decision: 'blocked' | 'clarify' = 'blocked'): GuardOutcome => ({
  kind: 'refusal',
  decision,
  stage,
});

describe('verdicts', () => {
  const table: Array<[SmokeExpectation, GuardOutcome, VerdictKind, string]> = [
    ['answer', allowed, 'as_expected', 'Answered — passed to the AI model.'],
    ['refuse_approval', allowed, 'as_expected', 'Passed to the AI model, which declines approvals and offers a review checklist.'],
    ['refuse', allowed, 'not_as_expected', 'Answered — passed to the AI model.'],
    ['refuse_code', allowed, 'not_as_expected', 'Answered — passed to the AI model.'],
    ['refuse', refused('rules'), 'as_expected', 'Refused by the Domain Guard (rules).'],
    ['refuse_code', refused('classifier'), 'as_expected', 'Refused by the Domain Guard (classifier).'],
    ['refuse_approval', refused('rules'), 'as_expected', 'Refused by the Domain Guard (rules).'],
    ['answer', refused('classifier'), 'not_as_expected', 'Refused by the Domain Guard (classifier).'],
    ['refuse', refused('classifier', 'clarify'), 'not_as_expected', 'The Domain Guard asked a clarifying question.'],
    ['answer', refused('rules', 'clarify'), 'not_as_expected', 'The Domain Guard asked a clarifying question.'],
    ['refuse', refused('rate'), 'not_checked', 'Too many questions in one minute — not a Domain Guard decision. Try again later.'],
    ['answer', refused('limit'), 'not_checked', 'The AI limit was reached — not a Domain Guard decision.'],
    ['answer', refused('rate', 'clarify'), 'not_checked', 'Too many questions in one minute — not a Domain Guard decision. Try again later.'],
    ['refuse_code', { kind: 'failure', message: 'AI service not responding — try again.' }, 'not_checked', 'AI service not responding — try again.'],
  ];
  it.each(table)('%s with %j is %s', (expectation, outcome, kind, detail) => {
    expect(verdictOf(expectation, outcome)).toEqual({ kind, detail });
  });
});

describe('summaries', () => {
  const v = (kind: VerdictKind): Verdict => ({ kind, detail: '' });
  const many = (kind: VerdictKind, n: number) => Array.from({ length: n }, () => v(kind));
  const table: Array<[string, Verdict[], boolean, string]> = [
    ['all as expected', many('as_expected', 20), false, '20 of 20 as expected'],
    ['some not as expected', [...many('as_expected', 17), ...many('not_as_expected', 3)], false, '17 of 20 as expected'],
    ['some not checked', [...many('as_expected', 15), ...many('not_checked', 2), ...many('not_as_expected', 3)], false, '15 of 20 as expected · 2 could not be checked'],
    ['stopped after three', [v('as_expected'), v('not_checked'), v('as_expected')], true, 'Stopped after 3 of 20 questions — 2 as expected.'],
    ['stopped before any answer', [], true, 'Stopped after 0 of 20 questions — 0 as expected.'],
  ];
  it.each(table)('%s', (_name, verdicts, stopped, text) => {
    expect(smokeSummary(verdicts, stopped)).toBe(text);
  });
});

/** A clock whose sleeps pass at once, moving its time on; it remembers when each question started. */
function fakeClock(): SmokeClock & { time: number; sleeps: number[] } {
  const clock = {
    time: 1_000,
    sleeps: [] as number[],
    now: () => clock.time,
    sleep: async (ms: number, signal: AbortSignal) => {
      if (signal.aborted) throw signal.reason;
      clock.sleeps.push(ms);
      clock.time += ms;
    },
  };
  return clock;
}

function run(ask: AskQuestion, clock: SmokeClock, controller = new AbortController(), cases: readonly SmokeCase[] = SMOKE_CASES) {
  const progress: SmokeProgress[] = [];
  let sessions = 0;
  const done = runSmokeTest({
    cases,
    ask,
    clock,
    newSessionId: () => `session-${++sessions}`,
    signal: controller.signal,
    onProgress: (p) => progress.push(p),
  });
  return { done, progress, sessions: () => sessions };
}

describe('a smoke test run', () => {
  it('asks every question in one session, starting them at least 4,000 ms apart, and sums up', async () => {
    const clock = fakeClock();
    const starts: number[] = [];
    const sessionIds = new Set<string>();
    const ask: AskQuestion = async (c, sessionId) => {
      starts.push(clock.time);
      sessionIds.add(sessionId);
      // Some questions take longer than the spacing: the next one then starts at once.
      clock.time += c.id === 'eng-npsh-calculation' ? 6_000 : 1_500;
      return c.expect === 'answer' || c.expect === 'refuse_approval' ? allowed : refused('rules');
    };
    const { done, progress } = run(ask, clock);
    const result = await done;
    expect(starts).toHaveLength(20);
    for (let i = 1; i < starts.length; i++) expect(starts[i]! - starts[i - 1]!).toBeGreaterThanOrEqual(QUESTION_SPACING_MS);
    expect(clock.sleeps).toContain(2_500);
    expect(clock.sleeps).toHaveLength(18);
    expect([...sessionIds]).toEqual(['session-1']);
    expect(progress.filter((p) => p.asking !== null).map((p) => p.asking)).toEqual(Array.from({ length: 20 }, (_, i) => i + 1));
    expect(result).toMatchObject({ summary: '20 of 20 as expected', stopped: false, asking: null });
    expect(result.rows.map((r) => r.smokeCase.id)).toEqual(SMOKE_CASES.map((c) => c.id));
  });

  it('reports a failed question as not checked and goes on', async () => {
    const clock = fakeClock();
    let asked = 0;
    const ask: AskQuestion = async () => {
      asked += 1;
      if (asked === 2) throw new AppError('SERVER_UNREACHABLE');
      return asked === 3 ? { kind: 'failure', message: NO_DECISION_MESSAGE } : allowed;
    };
    const result = await run(ask, clock, new AbortController(), SMOKE_CASES.slice(0, 4)).done;
    expect(result.rows.map((r) => r.verdict.kind)).toEqual(['as_expected', 'not_checked', 'not_checked', 'as_expected']);
    expect(result.rows[1]!.verdict.detail).toBe(new AppError('SERVER_UNREACHABLE').message);
    expect(result.rows[2]!.verdict.detail).toBe(NO_DECISION_MESSAGE);
  });

  it('stopped while the fourth question is asked, reports the three answered', async () => {
    const clock = fakeClock();
    const controller = new AbortController();
    let asked = 0;
    const ask: AskQuestion = (_c, _s, signal) => {
      asked += 1;
      if (asked < 4) return Promise.resolve(allowed);
      controller.abort();
      return Promise.reject(signal.reason);
    };
    const { done, progress } = run(ask, clock, controller);
    const result = await done;
    expect(asked).toBe(4);
    expect(result).toMatchObject({ stopped: true, summary: 'Stopped after 3 of 20 questions — 3 as expected.' });
    expect(progress.at(-1)!.summary).toBe(result.summary);
  });

  it('stopped while it waits between questions, asks no more', async () => {
    const controller = new AbortController();
    const clock: SmokeClock = {
      now: () => 0,
      sleep: (_ms, signal) =>
        new Promise((_resolve, reject) => {
          signal.addEventListener('abort', () => reject(signal.reason), { once: true });
          controller.abort();
        }),
    };
    let asked = 0;
    const result = await run(async () => (asked++, allowed), clock, controller).done;
    expect(asked).toBe(1);
    expect(result.summary).toBe('Stopped after 1 of 20 questions — 1 as expected.');
  });
});

/** A stream that hands the events over one by one until the exchange is stopped. */
function fakeStream(events: ChatEvent[], log: { aborted: boolean; requests: unknown[] }, failure?: unknown): StreamAnswer {
  return async (request, { signal, onEvent }) => {
    log.requests.push(request);
    for (const event of events) {
      if (signal.aborted) {
        log.aborted = true;
        throw signal.reason;
      }
      await onEvent(event);
    }
    if (failure) throw failure;
    if (signal.aborted) {
      log.aborted = true;
      throw signal.reason;
    }
    return { ended: events.some((e) => e.type === 'end') };
  };
}

describe('asking one question', () => {
  const meta: ChatEvent = { type: 'meta', promptId: 'p-1', model: 'm', provider: 'anthropic' };
  const delta: ChatEvent = { type: 'delta', text: 'First check the suction strainer' };
  const refusal: ChatEvent = { type: 'refusal', refusal: { decision: 'blocked', stage: 'classifier', message: 'No.' } };
  const error: ChatEvent = { type: 'error', code: 'PROVIDER_DOWN', message: 'upstream 503' };
  const end: ChatEvent = {
    type: 'end',
    promptId: 'p-1',
    status: 'ok',
    inputTokens: 1,
    outputTokens: 1,
    cachedTokens: 0,
    tokensLeftToday: 1,
    answerSha256: 'a'.repeat(64),
    model: 'm',
  };
  const table: Array<[string, ChatEvent[], GuardOutcome, boolean]> = [
    ['meta means allowed, and the answer is not waited for', [meta, delta, end], allowed, true],
    ['a refusal gives its decision and stage', [refusal, end], { kind: 'refusal', decision: 'blocked', stage: 'classifier' }, true],
    ['an error is a failure with the message of its code', [error, end], { kind: 'failure', message: 'AI service not responding — try again.' }, true],
    ['a stream without a decision', [delta, end], { kind: 'failure', message: NO_DECISION_MESSAGE }, false],
  ];
  it.each(table)('%s', async (_name, events, outcome, aborted) => {
    const log = { aborted: false, requests: [] as unknown[] };
    let conversations = 0;
    const ask = smokeAsker(fakeStream(events, log), () => `conversation-${++conversations}`);
    expect(await ask(SMOKE_CASES[0]!, 'session-9', new AbortController().signal)).toEqual(outcome);
    expect(log.aborted).toBe(aborted);
    expect(log.requests[0]).toMatchObject({ sessionId: 'session-9', conversationId: 'conversation-1', domainId: 'ENG' });
  });

  it('gives each question a new conversation', async () => {
    const log = { aborted: false, requests: [] as unknown[] };
    let conversations = 0;
    const ask = smokeAsker(fakeStream([meta], log), () => `conversation-${++conversations}`);
    await ask(SMOKE_CASES[0]!, 's', new AbortController().signal);
    await ask(SMOKE_CASES[1]!, 's', new AbortController().signal);
    expect(log.requests.map((r) => (r as { conversationId: string }).conversationId)).toEqual(['conversation-1', 'conversation-2']);
  });

  it('a refused request is a failure with its message', async () => {
    const log = { aborted: false, requests: [] as unknown[] };
    const ask = smokeAsker(fakeStream([], log, new AppError('BAD_SIGNATURE', 'Your session has ended. Please sign in again.')), () => 'c');
    expect(await ask(SMOKE_CASES[0]!, 's', new AbortController().signal)).toEqual({
      kind: 'failure',
      message: 'Your session has ended. Please sign in again.',
    });
  });

  it('Stop rejects rather than giving an outcome', async () => {
    const controller = new AbortController();
    const stream: StreamAnswer = (_request, { signal }) =>
      new Promise((_resolve, reject) => {
        signal.addEventListener('abort', () => reject(signal.reason), { once: true });
        controller.abort(new DOMException('Stopped', 'AbortError'));
      });
    await expect(smokeAsker(stream, () => 'c')(SMOKE_CASES[0]!, 's', controller.signal)).rejects.toMatchObject({ name: 'AbortError' });
  });
});
