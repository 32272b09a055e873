// One exchange with `ai-chat`: the question goes out, the answer's events come
// back as a server-sent event stream, all within one time-out.

import { AppError } from '../bridge/errors';
import type { ServerConnection } from '../server/connection';
import { functionRequest, SESSION_ENDED_MESSAGE } from '../server/functions';
import { ANSWER_ERROR_MESSAGES, readChatEvent, type ChatEvent } from './events';
import { ANSWER_TIMEOUT_MS } from './limits';
import { readServerSentEvents, SseLimitError } from './sse';

export const CHAT_FUNCTION = 'ai-chat';
export const AI_FORBIDDEN_MESSAGE = 'AI is not available for this department. Please contact your Administrator.';

export interface AnswerStreamOptions {
  connection: ServerConnection;
  /** Stop: aborting it ends the exchange with an AbortError. */
  signal: AbortSignal;
  /** Handles each valid event; reading stops after `end`. */
  onEvent(event: ChatEvent): void | Promise<void>;
  timeoutMs?: number;
}

export interface AnswerStreamResult {
  /** An `end` event arrived. */
  ended: boolean;
  /** Events that were skipped: unknown names, data of the wrong shape, data left at the end. */
  invalid: number;
}

/** The error shown for a refusal of the question before any answer. */
function refusalError(error: AppError): AppError {
  if (error.code === 'BAD_SIGNATURE') return new AppError('BAD_SIGNATURE', SESSION_ENDED_MESSAGE);
  if (error.code === 'FORBIDDEN') return new AppError('FORBIDDEN', AI_FORBIDDEN_MESSAGE);
  return error;
}

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The answer was stopped.', 'AbortError');
}

/**
 * Sends the request to `ai-chat` and reads the answer's
 * events. Throws the caller's abort as it is, TIMEOUT when the exchange took
 * too long, BAD_RESPONSE for an answer that is not an event stream (or an
 * oversized event), the server's refusal, or SERVER_UNREACHABLE.
 */
export async function streamAnswer(request: unknown, options: AnswerStreamOptions): Promise<AnswerStreamResult> {
  const { signal } = options;
  const timeoutMs = options.timeoutMs ?? ANSWER_TIMEOUT_MS;
  const exchange = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    exchange.abort(new DOMException('The answer took too long.', 'TimeoutError'));
  }, timeoutMs);
  const onStop = () => exchange.abort(abortError(signal));
  if (signal.aborted) onStop();
  else signal.addEventListener('abort', onStop, { once: true });

  const failure = (error: unknown): unknown => {
    if (signal.aborted && !timedOut) return abortError(signal);
    if (timedOut) return new AppError('TIMEOUT', ANSWER_ERROR_MESSAGES.TIMEOUT);
    if (error instanceof SseLimitError) return new AppError('BAD_RESPONSE');
    if (error instanceof AppError) return error;
    return new AppError('SERVER_UNREACHABLE');
  };

  try {
    let response: Response;
    try {
      response = await functionRequest(CHAT_FUNCTION, request, {
        headers: { accept: 'text/event-stream' },
        signal: exchange.signal,
        timeoutMs,
        connection: options.connection,
      });
    } catch (error) {
      const mapped = failure(error);
      throw mapped instanceof AppError ? refusalError(mapped) : mapped;
    }
    const type = (response.headers.get('content-type') ?? '').toLowerCase();
    if (!type.startsWith('text/event-stream') || response.body === null) {
      await response.body?.cancel().catch(() => undefined);
      throw new AppError('BAD_RESPONSE');
    }
    let ended = false;
    let invalid = 0;
    try {
      const result = await readServerSentEvents(response.body, async ({ event, data }) => {
        if (exchange.signal.aborted) throw exchange.signal.reason;
        const parsed = readChatEvent(event, data);
        if (parsed === null) {
          invalid += 1;
          return false;
        }
        await options.onEvent(parsed);
        ended = parsed.type === 'end';
        return ended;
      }, exchange.signal);
      if (result.leftover) invalid += 1;
      if (!ended && exchange.signal.aborted) throw exchange.signal.reason;
    } catch (error) {
      throw failure(error);
    }
    return { ended, invalid };
  } finally {
    clearTimeout(timer);
    signal.removeEventListener('abort', onStop);
  }
}
