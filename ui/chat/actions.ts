// What the chat screen does to the conversation: sending a question and
// applying its answer as it streams, stopping, new chats, the domain, files,
// reused prompts, "Continue" and today's usage.

import { AppError } from '../bridge/errors';
import { isAdministrator, navigate } from '../app/routes';
import { appStore, randomUuid, setAnswerAbort, type AppState } from '../app/state';
import type { Store } from '../app/store';
import { server, type ServerConnection } from '../server/connection';
import { streamAnswer } from './chat_call';
import {
  anyTurnStreams,
  ATTACHED_HINT,
  ATTACHMENTS_FULL_TEXT,
  canChooseDomain,
  CHOOSE_DOMAIN_HINT,
  composerText,
  CONTINUE_PROMPT,
  continuationCandidate,
  domainInUse,
  newConversation,
  promptMode,
  streamingTurn,
  WAIT_FOR_ANSWER_HINT,
  withAttachment,
  withTurn,
  type AssistantTurn,
  type ChatAttachment,
  type ChatMode,
  type Conversation,
  type UserTurn,
} from './conversation';
import { applyEvent, finishTurn, usageAfterEnd, type ChatEvent } from './events';
import { PROMPT_MAX_CHARS } from './limits';
import { buildRequest, type BuiltRequest } from './request';
import { readUsage } from './usage';

export const INCOMPLETE_ANSWER_MESSAGE = 'Something went wrong. Please try again.';
export const MAIL_NOT_AVAILABLE_MESSAGE =
  'Write a mail is not available yet: your company’s AI server needs the Corvane 1.0.0 update. Please ask your Administrator. Normal chats keep working.';

export interface SendOptions {
  fileRequest?: boolean;
  /** The text came from the question box, which is emptied once the question is on its way. */
  fromComposer?: boolean;
  /** The files sent with it; the conversation's attachments when not given. */
  attachments?: readonly ChatAttachment[];
  /** The prompt id of the answer to continue. */
  continueFrom?: string;
}

export interface ChatDeps {
  store: Store<AppState>;
  connection: ServerConnection;
  /** Registers the running answer's controller, so a reset of the state stops it. */
  registerAbort?: (controller: AbortController | null) => void;
  /** The time-out of one exchange with `ai-chat`. */
  answerTimeoutMs?: number;
}

export interface ChatActions {
  /** Sends a question and applies its answer; resolves when the answer has finished. */
  send(text: string, options?: SendOptions): Promise<void>;
  stop(): void;
  newChat(mode?: ChatMode): void;
  chooseDomain(domainId: string | null): void;
  attach(attachment: ChatAttachment): void;
  removeAttachment(uploadId: string): void;
  /** "Ask again": from History the chat screen opens. */
  reusePrompt(text: string, options?: { fromHistory?: boolean }): void;
  /** "Continue" on a cut-off answer. */
  continueAnswer(): Promise<void>;
  setComposer(text: string): void;
  setComposerFileRequest(fileRequest: boolean): void;
  /** Reads today's usage for the domain in use. */
  refreshUsage(): Promise<void>;
}

/** Runs `work` before the next frame is painted, or soon where there are no frames. */
function nextFrame(work: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => work());
  else setTimeout(work, 16);
}

export function createChatActions(deps: ChatDeps): ChatActions {
  const { store, connection } = deps;
  const registerAbort = deps.registerAbort ?? setAnswerAbort;
  let running: AbortController | null = null;

  const chat = () => store.get().chat;
  const setChat = (update: (conversation: Conversation) => Conversation) =>
    store.set((state) => ({ chat: update(state.chat) }));

  async function refreshUsage(): Promise<void> {
    const before = store.get();
    const profile = before.profile;
    const domainId = domainInUse(before);
    if (!profile || domainId === null) {
      setChat((c) => ({ ...c, usage: null }));
      return;
    }
    const argument = isAdministrator(profile.role) ? domainId : null;
    let usage = null;
    try {
      usage = await readUsage(connection.supabase(), argument);
    } catch {
      usage = null;
    }
    const now = store.get();
    // An answer for a domain no longer in use (or another user) is ignored.
    if (now.profile?.id !== profile.id || domainInUse(now) !== domainId) return;
    setChat((c) => ({ ...c, usage }));
  }

  function prepare(text: string, options: SendOptions): { built: BuiltRequest; prompt: string } | null {
    const state = store.get();
    const conversation = state.chat;
    if (conversation.streaming || !state.profile) return null;
    const prompt = text.trim();
    if (prompt === '' || prompt.length > PROMPT_MAX_CHARS) return null;
    const admin = isAdministrator(state.profile.role);
    if (domainInUse(state) === null) {
      if (admin) setChat((c) => ({ ...c, hint: CHOOSE_DOMAIN_HINT }));
      return null;
    }
    const sessionId = conversation.sessionId ?? randomUuid();
    try {
      const built = buildRequest({
        prompt,
        turns: conversation.turns,
        attachments: options.attachments ?? conversation.attachments,
        conversationId: conversation.conversationId,
        sessionId,
        domainId: admin ? conversation.domainId : null,
        fileRequest: options.fileRequest ?? false,
        ...(options.continueFrom !== undefined ? { continueFrom: options.continueFrom } : {}),
        mode: conversation.mode,
      });
      return { built, prompt };
    } catch (error) {
      // Nothing is sent and nothing is lost: the text stays in the question box.
      const message = error instanceof AppError ? error.message : new AppError('INTERNAL').message;
      setChat((c) => ({ ...c, sessionId, hint: message }));
      return null;
    }
  }

  async function send(text: string, options: SendOptions = {}): Promise<void> {
    const prepared = prepare(text, options);
    if (!prepared) return;
    const { built, prompt } = prepared;
    const conversationId = built.request.conversationId;
    const question: UserTurn = {
      id: randomUuid(),
      role: 'user',
      text: prompt,
      status: 'done',
      files: built.files,
      notes: built.notes,
    };
    const answer: AssistantTurn = {
      id: randomUuid(),
      role: 'assistant',
      text: '',
      status: 'streaming',
      notices: [],
      fileRequest: built.request.fileRequest,
    };
    setChat((c) => ({
      ...c,
      sessionId: built.request.sessionId,
      turns: [...c.turns, question, answer],
      streaming: true,
      hint: null,
      ...(options.fromComposer ? { composer: '', composerFileRequest: false } : {}),
    }));

    const controller = new AbortController();
    running = controller;
    registerAbort(controller);
    const mode = chat().mode;
    let ended = false;
    let failedAtEnd = false;

    const update = (change: (turn: AssistantTurn, c: Conversation) => Conversation) =>
      setChat((c) => {
        const turn = streamingTurn(c, conversationId, answer.id);
        return turn ? change(turn, c) : c;
      });

    // Text arrives in many small deltas: it is gathered and put into the
    // state once a frame, so a fast stream costs one render a frame, not one
    // a delta, and the window keeps painting while it streams.
    let pendingText = '';
    let flushScheduled = false;
    const flushText = () => {
      flushScheduled = false;
      if (!pendingText) return;
      const text = pendingText;
      pendingText = '';
      update((turn, c) => withTurn(c, applyEvent(turn, { type: 'delta', text })));
    };

    async function onEvent(event: ChatEvent): Promise<void> {
      if (!streamingTurn(chat(), conversationId, answer.id)) return;
      if (event.type === 'delta') {
        pendingText += event.text;
        if (!flushScheduled) {
          flushScheduled = true;
          nextFrame(flushText);
        }
        return;
      }
      flushText();
      if (event.type !== 'end') {
        update((turn, c) => withTurn(c, applyEvent(turn, event)));
        return;
      }
      ended = true;
      const turn = streamingTurn(chat(), conversationId, answer.id)!;
      const finished = await finishTurn(turn, event);
      failedAtEnd = finished.status === 'error';
      update((_, c) => {
        const next = withTurn(c, finished);
        return {
          ...next,
          streaming: anyTurnStreams(next),
          usage: failedAtEnd ? next.usage : usageAfterEnd(next.usage, event),
        };
      });
    }

    try {
      const result = await streamAnswer(built.request, {
        connection,
        signal: controller.signal,
        onEvent,
        ...(deps.answerTimeoutMs !== undefined ? { timeoutMs: deps.answerTimeoutMs } : {}),
      });
      flushText();
      if (!result.ended) {
        update((turn, c) => withTurn(c, { ...turn, status: 'error', error: INCOMPLETE_ANSWER_MESSAGE }));
      }
    } catch (error) {
      flushText();
      update((turn, c) => {
        if (controller.signal.aborted) return withTurn(c, { ...turn, status: 'stopped' });
        const message =
          error instanceof AppError
            ? mode === 'mail' && error.code === 'BAD_REQUEST'
              ? MAIL_NOT_AVAILABLE_MESSAGE
              : error.message
            : new AppError('INTERNAL').message;
        return withTurn(c, { ...turn, status: 'error', error: message });
      });
    } finally {
      if (running === controller) {
        running = null;
        registerAbort(null);
      }
      setChat((c) =>
        c.conversationId === conversationId && c.streaming && !anyTurnStreams(c) ? { ...c, streaming: false } : c,
      );
    }
    // The usage of a replaced conversation is not this answer's to read.
    if (chat().conversationId === conversationId && (!ended || failedAtEnd || chat().usage === null)) {
      await refreshUsage();
    }
  }

  function stop(): void {
    const controller = running;
    setChat((c) => {
      if (!c.streaming) return c;
      const turns = c.turns.map((t) =>
        t.role === 'assistant' && t.status === 'streaming' ? { ...t, status: 'stopped' as const } : t,
      );
      return { ...c, turns, streaming: false };
    });
    controller?.abort();
  }

  function newChat(mode: ChatMode = 'chat'): void {
    if (chat().streaming) return;
    setChat((c) => newConversation(c, mode));
  }

  function chooseDomain(domainId: string | null): void {
    const state = store.get();
    if (!canChooseDomain(state) || state.chat.domainId === domainId) return;
    setChat((c) => ({ ...c, domainId, hint: null, usage: null }));
    void refreshUsage();
  }

  function attach(attachment: ChatAttachment): void {
    setChat((c) => {
      const attachments = withAttachment(c.attachments, attachment);
      const kept = attachments.some((a) => a === attachment);
      return { ...c, attachments, hint: kept ? ATTACHED_HINT : ATTACHMENTS_FULL_TEXT };
    });
  }

  function removeAttachment(uploadId: string): void {
    setChat((c) => ({ ...c, attachments: c.attachments.filter((a) => a.uploadId !== uploadId) }));
  }

  function reusePrompt(text: string, options: { fromHistory?: boolean } = {}): void {
    const mode = promptMode(text);
    const current = chat();
    if (mode !== current.mode) {
      if (current.streaming) {
        setChat((c) => ({ ...c, hint: WAIT_FOR_ANSWER_HINT }));
        return;
      }
      newChat(mode);
    }
    setChat((c) => ({ ...c, composer: composerText(text) }));
    if (options.fromHistory) navigate('chat', store);
  }

  async function continueAnswer(): Promise<void> {
    const candidate = continuationCandidate(chat());
    if (!candidate?.promptId) return;
    await send(CONTINUE_PROMPT, { continueFrom: candidate.promptId, fileRequest: candidate.fileRequest });
  }

  return {
    send,
    stop,
    newChat,
    chooseDomain,
    attach,
    removeAttachment,
    reusePrompt,
    continueAnswer,
    setComposer: (text) => setChat((c) => ({ ...c, composer: text })),
    setComposerFileRequest: (fileRequest) => setChat((c) => ({ ...c, composerFileRequest: fileRequest })),
    refreshUsage,
  };
}

/** The chat of this window. */
export const chatActions: ChatActions = createChatActions({ store: appStore, connection: server });
