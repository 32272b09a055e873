// A conversation with the AI: its turns, attachments and usage, as the chat
// slice of the application state holds them.

import type { Conversation } from '../app/state';
import type { FileDescription } from '../documents/export/file_description';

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
