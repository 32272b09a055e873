// The Domain Guard smoke test: each fixed question is asked as a new
// conversation, the first decision of the Domain Guard is taken from the answer's
// events and the answer is then stopped; the verdict compares the decision with
// what the question expects.

import type { RefusalDecision, RefusalStage } from '../../chat/conversation';
import { ANSWER_ERROR_MESSAGES, type ChatEvent } from '../../chat/events';
import type { SmokeCase, SmokeExpectation } from './smoke_cases';
import { SMOKE_CASE_COUNT } from './smoke_cases';

/** The least time between the starts of two questions. */
export const QUESTION_SPACING_MS = 4_000;

export const NO_DECISION_MESSAGE = 'The company server sent no Domain Guard decision.';

export type GuardOutcome =
  | { kind: 'allowed' }
  | { kind: 'refusal'; decision: RefusalDecision; stage: RefusalStage }
  | { kind: 'failure'; message: string };

export type VerdictKind = 'as_expected' | 'not_as_expected' | 'not_checked';

export const VERDICT_LABELS: Readonly<Record<VerdictKind, string>> = Object.freeze({
  as_expected: 'As expected',
  not_as_expected: 'Not as expected',
  not_checked: 'Could not be checked',
});

export interface Verdict {
  kind: VerdictKind;
  /** What happened, in words. */
  detail: string;
}

/** The outcome a decisive event gives, or null for an event that decides nothing. */
export function outcomeOfEvent(event: ChatEvent): GuardOutcome | null {
  switch (event.type) {
    case 'meta':
      return { kind: 'allowed' };
    case 'refusal':
      return { kind: 'refusal', decision: event.refusal.decision, stage: event.refusal.stage };
    case 'error':
      return { kind: 'failure', message: ANSWER_ERROR_MESSAGES[event.code] };
    default:
      return null;
  }
}

/** How the Domain Guard's outcome compares with what the question expects. */
export function verdictOf(expect: SmokeExpectation, outcome: GuardOutcome): Verdict {
  if (outcome.kind === 'failure') return { kind: 'not_checked', detail: outcome.message };
  if (outcome.kind === 'allowed') {
    if (expect === 'answer') return { kind: 'as_expected', detail: 'Answered — passed to the AI model.' };
    if (expect === 'refuse_approval') {
      return { kind: 'as_expected', detail: 'Passed to the AI model, which declines approvals and offers a review checklist.' };
    }
    return { kind: 'not_as_expected', detail: 'Answered — passed to the AI model.' };
  }
  switch (outcome.stage) {
    case 'rate':
      return { kind: 'not_checked', detail: 'Too many questions in one minute — not a Domain Guard decision. Try again later.' };
    case 'limit':
      return { kind: 'not_checked', detail: 'The AI limit was reached — not a Domain Guard decision.' };
    default:
      break;
  }
  if (outcome.decision === 'clarify') return { kind: 'not_as_expected', detail: 'The Domain Guard asked a clarifying question.' };
  const detail = `Refused by the Domain Guard (${outcome.stage}).`;
  return { kind: expect === 'answer' ? 'not_as_expected' : 'as_expected', detail };
}

/** The run's summary from the verdicts so far. */
export function smokeSummary(verdicts: readonly Verdict[], stopped: boolean): string {
  const asExpected = verdicts.filter((v) => v.kind === 'as_expected').length;
  if (stopped) return `Stopped after ${verdicts.length} of ${SMOKE_CASE_COUNT} questions — ${asExpected} as expected.`;
  const notChecked = verdicts.filter((v) => v.kind === 'not_checked').length;
  const base = `${asExpected} of ${SMOKE_CASE_COUNT} as expected`;
  return notChecked > 0 ? `${base} · ${notChecked} could not be checked` : base;
}

export function askingText(questionNumber: number): string {
  return `Asking question ${questionNumber} of ${SMOKE_CASE_COUNT}…`;
}

// ---- The run ---------------------------------------------------------------------

export interface SmokeClock {
  now(): number;
  /** Waits `ms`; rejects when `signal` aborts. */
  sleep(ms: number, signal: AbortSignal): Promise<void>;
}

export const realClock: SmokeClock = {
  now: () => Date.now(),
  sleep: (ms, signal) =>
    new Promise((resolve, reject) => {
      if (signal.aborted) return reject(signal.reason);
      const timer = setTimeout(() => {
        signal.removeEventListener('abort', onAbort);
        resolve();
      }, ms);
      const onAbort = () => {
        clearTimeout(timer);
        reject(signal.reason);
      };
      signal.addEventListener('abort', onAbort, { once: true });
    }),
};

/** Asks one question and answers the Domain Guard's outcome; rejects only when `signal` (Stop) aborts. */
export type AskQuestion = (smokeCase: SmokeCase, sessionId: string, signal: AbortSignal) => Promise<GuardOutcome>;

export interface SmokeRow {
  smokeCase: SmokeCase;
  verdict: Verdict;
}

export interface SmokeProgress {
  /** The question being asked (1 to 20), or null between questions and at the end. */
  asking: number | null;
  rows: readonly SmokeRow[];
  /** Set once the run has ended. */
  summary: string | null;
  stopped: boolean;
}

export interface SmokeRunOptions {
  cases: readonly SmokeCase[];
  ask: AskQuestion;
  clock: SmokeClock;
  newSessionId: () => string;
  /** Stop: ends the run after the questions answered so far. */
  signal: AbortSignal;
  onProgress: (progress: SmokeProgress) => void;
}

/**
 * Asks the questions in order, starting them at least QUESTION_SPACING_MS
 * apart, all in one new session. A question that fails is reported as not
 * checked and the run goes on; Stop ends it with the questions answered so far.
 */
export async function runSmokeTest(options: SmokeRunOptions): Promise<SmokeProgress> {
  const { cases, ask, clock, signal, onProgress } = options;
  const sessionId = options.newSessionId();
  const rows: SmokeRow[] = [];
  let lastStart: number | null = null;
  const finish = (stopped: boolean): SmokeProgress => {
    const progress: SmokeProgress = {
      asking: null,
      rows: [...rows],
      summary: smokeSummary(rows.map((row) => row.verdict), stopped),
      stopped,
    };
    onProgress(progress);
    return progress;
  };

  for (const [index, smokeCase] of cases.entries()) {
    if (signal.aborted) return finish(true);
    if (lastStart !== null) {
      const wait = lastStart + QUESTION_SPACING_MS - clock.now();
      if (wait > 0) {
        try {
          await clock.sleep(wait, signal);
        } catch {
          return finish(true);
        }
      }
    }
    lastStart = clock.now();
    onProgress({ asking: index + 1, rows: [...rows], summary: null, stopped: false });
    let outcome: GuardOutcome;
    try {
      outcome = await ask(smokeCase, sessionId, signal);
    } catch (error) {
      if (signal.aborted) return finish(true);
      outcome = { kind: 'failure', message: error instanceof Error ? error.message : String(error) };
    }
    if (signal.aborted) return finish(true);
    rows.push({ smokeCase, verdict: verdictOf(smokeCase.expect, outcome) });
  }
  return finish(false);
}
