// A conversation with the AI: its turns, attachments and usage, as the chat
// slice of the application state holds them.

import { isAdministrator } from '../app/routes';
import { freshConversation, type AppState, type Conversation } from '../app/state';
import type { FileDescription } from '../documents/export/file_description';
import { cutText, HISTORY_TEXT_MAX_CHARS, MAX_ATTACHMENTS, PROMPT_MAX_CHARS } from './limits';

export type { Conversation } from '../app/state';

export type NoticeKind = 'code_suppressed' | 'cut_off';
export interface Notice {
  kind: NoticeKind;
  text: string;
}

export type RefusalDecision = 'blocked' | 'clarify';
export type RefusalStage = 'rate' | 'limit' | 'rules' | 'classifier';
export interface Refusal {
  decision: RefusalDecision;
  stage: RefusalStage;
  message: string;
  suggestedDomain?: string;
  examples?: string[];
}

export interface UserTurn {
  id: string;
  role: 'user';
  text: string;
  status: 'done';
  /** Names of the files sent with the question. */
  files: string[];
  /** What was shortened or left out of those files. */
  notes: string[];
}

export type AnswerStatus = 'streaming' | 'done' | 'stopped' | 'error' | 'filtered';
export interface AssistantTurn {
  id: string;
  role: 'assistant';
  text: string;
  status: AnswerStatus;
  notices: Notice[];
  /** The question asked for a file (Quick Create). */
  fileRequest: boolean;
  promptId?: string;
  model?: string;
  export?: FileDescription;
  refusal?: Refusal;
  /** The message shown for a failed answer. */
  error?: string;
  /** Input plus output tokens. */
  tokens?: number;
  /** Kept only when the text was found to hash to it. */
  sha256?: string;
}

export type Turn = UserTurn | AssistantTurn;

export interface ChatImage {
  mediaType: 'image/png' | 'image/jpeg';
  base64: string;
}

/** An uploaded file as the chat sends it: the extraction made for the AI. */
export interface ChatAttachment {
  uploadId: string;
  name: string;
  sizeBytes: number;
  text: string | null;
  images: ChatImage[];
  warnings: string[];
  /** Where the upload is kept on the company server, so the preview can fetch it back; never sent to the AI. */
  stored?: { mimeType: string; sha256: string; storagePath: string };
}

export interface Usage {
  tokensUsed: number;
  dailyLimit: number | null;
  tokensLeft: number | null;
}

export type ChatMode = Conversation['mode'];

declare module '../app/state' {
  interface ConversationRecords {
    turn: Turn;
    attachment: ChatAttachment;
    usage: Usage;
  }
}

export const ATTACHED_HINT = 'File attached. Your Administrator has been notified.';
export const ATTACHMENTS_FULL_TEXT = `A chat can hold at most ${MAX_ATTACHMENTS} files: remove one or start a New chat`;
export const CHOOSE_DOMAIN_HINT = 'Choose the domain to chat in first.';
export const WAIT_FOR_ANSWER_HINT = 'Wait until the answer has finished, then pick the prompt again.';
export const CONTINUE_PROMPT = 'Continue exactly where you stopped.';
export const MAIL_PROMPT_START = 'Write a mail.';

/** A new chat: a fresh id and no turns, keeping the session, the chosen domain and the usage. */
export function newConversation(previous: Conversation, mode: ChatMode = 'chat'): Conversation {
  return {
    ...freshConversation(),
    sessionId: previous.sessionId,
    domainId: previous.domainId,
    usage: previous.usage,
    mode,
  };
}

/** The mode of a prompt used again: a mail draft's prompt starts with "Write a mail." and a line feed. */
export function promptMode(text: string): ChatMode {
  return text === MAIL_PROMPT_START || text.startsWith(`${MAIL_PROMPT_START}\n`) ? 'mail' : 'chat';
}

/**
 * The attachments after attaching one: one with the same upload id is
 * replaced, the new one goes last, and only the first ten are kept.
 */
export function withAttachment(
  attachments: readonly ChatAttachment[],
  attachment: ChatAttachment,
): readonly ChatAttachment[] {
  return [...attachments.filter((a) => a.uploadId !== attachment.uploadId), attachment].slice(0, MAX_ATTACHMENTS);
}

/** Whether another file can be attached. */
export function canAttach(conversation: Conversation): boolean {
  return !conversation.streaming && conversation.attachments.length < MAX_ATTACHMENTS;
}

/** The domain the questions go to: an administrator's choice, else the user's own. */
export function domainInUse(state: Pick<AppState, 'profile' | 'chat'>): string | null {
  const profile = state.profile;
  if (!profile) return null;
  return isAdministrator(profile.role) ? state.chat.domainId : profile.domainId;
}

/** Whether the question box's text can be sent now. */
export function canSend(state: Pick<AppState, 'profile' | 'chat'>, text: string = state.chat.composer): boolean {
  const trimmed = text.trim();
  return (
    !state.chat.streaming &&
    domainInUse(state) !== null &&
    trimmed !== '' &&
    trimmed.length <= PROMPT_MAX_CHARS
  );
}

/** Whether the domain can still be chosen: by an administrator, before the first question. */
export function canChooseDomain(state: Pick<AppState, 'profile' | 'chat'>): boolean {
  return isAdministrator(state.profile?.role) && state.chat.turns.length === 0 && !state.chat.streaming;
}

/** The answer that offers "Continue": the last turn, finished, verified and cut off. */
export function continuationCandidate(conversation: Conversation): AssistantTurn | null {
  const last = conversation.turns[conversation.turns.length - 1];
  if (last?.role !== 'assistant' || last.status !== 'done') return null;
  if (last.promptId === undefined || last.sha256 === undefined) return null;
  if (last.text.length > HISTORY_TEXT_MAX_CHARS) return null;
  return last.notices.some((notice) => notice.kind === 'cut_off') ? last : null;
}

/** The text of a reused prompt as the question box takes it. */
export function composerText(text: string): string {
  return cutText(text, PROMPT_MAX_CHARS);
}

/** The conversation with one turn replaced, found by id. */
export function withTurn(conversation: Conversation, turn: Turn): Conversation {
  return { ...conversation, turns: conversation.turns.map((t) => (t.id === turn.id ? turn : t)) };
}

/** The answer turn of `turnId` while it still streams in the conversation `conversationId`. */
export function streamingTurn(conversation: Conversation, conversationId: string, turnId: string): AssistantTurn | null {
  if (conversation.conversationId !== conversationId) return null;
  const turn = conversation.turns.find((t) => t.id === turnId);
  return turn?.role === 'assistant' && turn.status === 'streaming' ? turn : null;
}

export function anyTurnStreams(conversation: Conversation): boolean {
  return conversation.turns.some((t) => t.role === 'assistant' && t.status === 'streaming');
}
