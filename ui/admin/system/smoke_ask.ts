// One smoke-test question as an `ai-chat` exchange: the request is built as the
// chat builds a first question, the answer's events are read until the first
// decision, and the exchange is then stopped.

import { streamAnswer } from '../../chat/chat_call';
import type { ChatEvent } from '../../chat/events';
import { buildRequest } from '../../chat/request';
import type { ServerConnection } from '../../server/connection';
import { displayMessage } from '../../server/functions';
import { NO_DECISION_MESSAGE, outcomeOfEvent, type AskQuestion, type GuardOutcome } from './smoke';
import type { SmokeCase } from './smoke_cases';

/** Sends a request and hands each event to `onEvent`; as `streamAnswer` does. */
export type StreamAnswer = (
  request: unknown,
  options: { signal: AbortSignal; onEvent: (event: ChatEvent) => void | Promise<void> },
) => Promise<unknown>;

/** The request of a smoke-test question: a new conversation with nothing but the question. */
export function smokeRequest(smokeCase: SmokeCase, sessionId: string, conversationId: string) {
  return buildRequest({
    prompt: smokeCase.prompt,
    turns: [],
    attachments: [],
    conversationId,
    sessionId,
    domainId: smokeCase.domain,
    fileRequest: false,
    mode: 'chat',
  }).request;
}

/**
 * Asks questions through `stream` (the chat's exchange with `ai-chat`).
 * Stop (the run's signal) rejects; every other failure is an outcome.
 */
export function smokeAsker(stream: StreamAnswer, newConversationId: () => string): AskQuestion {
  return async (smokeCase, sessionId, runSignal) => {
    const exchange = new AbortController();
    const onStop = () => exchange.abort(runSignal.reason);
    if (runSignal.aborted) onStop();
    else runSignal.addEventListener('abort', onStop, { once: true });
    let outcome: GuardOutcome | null = null;
    try {
      const request = smokeRequest(smokeCase, sessionId, newConversationId());
      await stream(request, {
        signal: exchange.signal,
        onEvent: (event) => {
          if (outcome !== null) return;
          outcome = outcomeOfEvent(event);
          // The decision is all the test needs: the answer itself is not waited for.
          if (outcome !== null) exchange.abort(new DOMException('The Domain Guard has decided.', 'AbortError'));
        },
      });
    } catch (error) {
      if (runSignal.aborted) throw runSignal.reason ?? error;
      if (outcome === null) return { kind: 'failure', message: failureMessage(error) };
    } finally {
      runSignal.removeEventListener('abort', onStop);
    }
    if (runSignal.aborted) throw runSignal.reason;
    return outcome ?? { kind: 'failure', message: NO_DECISION_MESSAGE };
  };
}

function failureMessage(error: unknown): string {
  return displayMessage(error);
}

/** The asker on the app's connection to the company server. */
export function connectionAsker(connection: ServerConnection, newConversationId: () => string): AskQuestion {
  return smokeAsker((request, options) => streamAnswer(request, { ...options, connection }), newConversationId);
}
