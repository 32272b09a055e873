// The events of an answer stream: their shapes, and what each does to the
// answer's turn.

import { DOMAIN_ID_PATTERN } from '../catalogue/catalogue';
import { readFileDescription, type FileDescription } from '../documents/export/file_description';
import { sha256Hex } from '../documents/sha256';
import type { AnswerStatus, AssistantTurn, Notice, Refusal, Usage } from './conversation';
import { ID_PATTERN } from './limits';

export const ANSWER_ERROR_CODES = ['NO_ROUTE', 'PROVIDER_KEY', 'PROVIDER_DOWN', 'PROVIDER_LIMIT', 'TIMEOUT', 'INTERNAL'] as const;
export type AnswerErrorCode = (typeof ANSWER_ERROR_CODES)[number];

export const ANSWER_ERROR_MESSAGES: Readonly<Record<AnswerErrorCode, string>> = Object.freeze({
  NO_ROUTE: 'AI is not set up for this department yet. Please contact your Administrator.',
  PROVIDER_KEY: 'Key rejected — contact your Administrator.',
  PROVIDER_DOWN: 'AI service not responding — try again.',
  PROVIDER_LIMIT: 'The AI provider is busy or your company\'s provider credit is used up — try again later.',
  TIMEOUT: 'The answer took too long and was stopped. Try a shorter question.',
  INTERNAL: 'Something went wrong. Please try again.',
});

export type EndStatus = 'ok' | 'stopped' | 'error' | 'filtered';

export interface EndEvent {
  type: 'end';
  promptId: string;
  status: EndStatus;
  inputTokens: number;
  outputTokens: number;
  cachedTokens: number;
  tokensLeftToday: number;
  answerSha256: string;
  model: string;
}

export type ChatEvent =
  | { type: 'meta'; promptId: string; model: string; provider: string }
  | { type: 'delta'; text: string }
  | { type: 'export'; export: FileDescription }
  | { type: 'notice'; notice: Notice }
  | { type: 'refusal'; refusal: Refusal }
  | { type: 'error'; code: AnswerErrorCode; message: string }
  | EndEvent;

const MAX_EXAMPLES = 4;
const HEX_64 = /^[0-9a-fA-F]{64}$/;

type Record_ = Record<string, unknown>;

function recordOf(data: string): Record_ | null {
  try {
    const value: unknown = JSON.parse(data);
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record_) : null;
  } catch {
    return null;
  }
}

const isText = (value: unknown): value is string => typeof value === 'string';
const isFilled = (value: unknown): value is string => typeof value === 'string' && value !== '';
const isId = (value: unknown): value is string => typeof value === 'string' && ID_PATTERN.test(value);
const isCount = (value: unknown): value is number =>
  typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;

function oneOf<T extends string>(value: unknown, allowed: readonly T[]): value is T {
  return typeof value === 'string' && (allowed as readonly string[]).includes(value);
}

function refusalOf(d: Record_): Refusal | null {
  if (!oneOf(d.decision, ['blocked', 'clarify'] as const)) return null;
  if (!oneOf(d.stage, ['rate', 'limit', 'rules', 'classifier'] as const)) return null;
  if (!isFilled(d.message)) return null;
  const refusal: Refusal = { decision: d.decision, stage: d.stage, message: d.message };
  if (d.suggestedDomain !== undefined) {
    if (!isText(d.suggestedDomain) || !DOMAIN_ID_PATTERN.test(d.suggestedDomain)) return null;
    refusal.suggestedDomain = d.suggestedDomain;
  }
  if (d.examples !== undefined) {
    if (!Array.isArray(d.examples) || d.examples.length > MAX_EXAMPLES || !d.examples.every(isText)) return null;
    refusal.examples = [...d.examples];
  }
  return refusal;
}

function endOf(d: Record_): EndEvent | null {
  if (!isId(d.promptId) || !oneOf(d.status, ['ok', 'stopped', 'error', 'filtered'] as const)) return null;
  if (!isCount(d.inputTokens) || !isCount(d.outputTokens) || !isCount(d.cachedTokens) || !isCount(d.tokensLeftToday)) {
    return null;
  }
  if (!isText(d.answerSha256) || !HEX_64.test(d.answerSha256) || !isText(d.model)) return null;
  return {
    type: 'end',
    promptId: d.promptId,
    status: d.status,
    inputTokens: d.inputTokens,
    outputTokens: d.outputTokens,
    cachedTokens: d.cachedTokens,
    tokensLeftToday: d.tokensLeftToday,
    answerSha256: d.answerSha256.toLowerCase(),
    model: d.model,
  };
}

/** The event of a name and its JSON data, or null when either is not one of the stream's. */
export function readChatEvent(name: string, data: string): ChatEvent | null {
  const d = recordOf(data);
  if (!d) return null;
  switch (name) {
    case 'meta':
      if (!isId(d.promptId) || !isFilled(d.model) || !isFilled(d.provider) || d.decision !== 'allowed') return null;
      return { type: 'meta', promptId: d.promptId, model: d.model, provider: d.provider };
    case 'delta':
      return isText(d.text) ? { type: 'delta', text: d.text } : null;
    case 'export':
      try {
        return { type: 'export', export: readFileDescription(d.export) };
      } catch {
        return null;
      }
    case 'notice':
      if (!oneOf(d.kind, ['code_suppressed', 'cut_off'] as const) || !isText(d.text)) return null;
      return { type: 'notice', notice: { kind: d.kind, text: d.text } };
    case 'refusal': {
      const refusal = refusalOf(d);
      return refusal ? { type: 'refusal', refusal } : null;
    }
    case 'error':
      if (!oneOf(d.code, ANSWER_ERROR_CODES) || !isFilled(d.message)) return null;
      return { type: 'error', code: d.code, message: d.message };
    case 'end':
      return endOf(d);
    default:
      return null;
  }
}

/** An answer's turn after an event other than `end`. */
export function applyEvent(turn: AssistantTurn, event: Exclude<ChatEvent, EndEvent>): AssistantTurn {
  switch (event.type) {
    case 'meta':
      return { ...turn, promptId: event.promptId, model: event.model };
    case 'delta':
      return { ...turn, text: turn.text + event.text };
    case 'export':
      return { ...turn, export: event.export };
    case 'notice':
      return { ...turn, notices: [...turn.notices, event.notice] };
    case 'refusal':
      return { ...turn, refusal: event.refusal };
    case 'error':
      return { ...turn, error: ANSWER_ERROR_MESSAGES[event.code] };
  }
}


function finalStatus(turn: AssistantTurn, status: EndStatus): AnswerStatus {
  if (turn.error !== undefined) return 'error';
  return status === 'ok' ? 'done' : status;
}

/**
 * An answer's turn after its `end`: the final status, the prompt id, model
 * and tokens, and the text's hash when the text was found to match it.
 */
export async function finishTurn(turn: AssistantTurn, end: EndEvent): Promise<AssistantTurn> {
  const status = finalStatus(turn, end.status);
  const finished: AssistantTurn = {
    ...turn,
    status,
    promptId: end.promptId,
    model: end.model,
    tokens: end.inputTokens + end.outputTokens,
  };
  delete finished.sha256;
  // A failed answer always says so, even when no error event preceded its end.
  if (status === 'error' && finished.error === undefined) finished.error = ANSWER_ERROR_MESSAGES.INTERNAL;
  const verifiable = status === 'done' && turn.refusal === undefined && turn.text !== '';
  if (verifiable && (await sha256Hex(turn.text)) === end.answerSha256) finished.sha256 = end.answerSha256;
  return finished;
}

/**
 * The usage after a finished answer, from what the server says is left
 * today. Without a daily limit there is nothing left to count, so the usage
 * stays as it was read.
 */
export function usageAfterEnd(usage: Usage | null, end: EndEvent): Usage | null {
  if (usage === null || usage.dailyLimit === null) return usage;
  const tokensLeft = end.tokensLeftToday;
  return { ...usage, tokensLeft, tokensUsed: Math.max(0, usage.dailyLimit - tokensLeft) };
}
