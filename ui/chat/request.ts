// The request for one question to `ai-chat`: the files of the attachments,
// the history of the conversation, shrinking to the server's body limit, and
// the check of the finished request.

import { AppError } from '../bridge/errors';
import { DOMAIN_ID_PATTERN } from '../catalogue/catalogue';
import { groupThousands } from '../documents/extract/extraction';
import type { AssistantTurn, ChatAttachment, ChatMode, Turn } from './conversation';
import {
  cutText,
  DOCUMENT_MAX_CHARS,
  DOCUMENT_NAME_MAX_CHARS,
  HISTORY_MAX_ENTRIES,
  HISTORY_TEXT_MAX_CHARS,
  HISTORY_WINDOW_CHARS,
  ID_PATTERN,
  IMAGE_MAX_BASE64_CHARS,
  MAX_DOCUMENTS,
  MAX_IMAGES,
  MIN_DOCUMENT_CUT_CHARS,
  PROMPT_MAX_CHARS,
  REQUEST_MAX_BYTES,
  SHA256_PATTERN,
  utf8Length,
} from './limits';

export interface HistoryEntry {
  role: 'user' | 'assistant';
  text: string;
  sha256?: string;
}

export interface RequestDocument {
  uploadId: string;
  name: string;
  text: string;
}

export interface RequestImage {
  uploadId: string;
  mediaType: 'image/png' | 'image/jpeg';
  base64: string;
}

export interface ChatRequest {
  conversationId: string;
  sessionId: string;
  domainId?: string;
  prompt: string;
  history: HistoryEntry[];
  documents: RequestDocument[];
  images: RequestImage[];
  fileRequest: boolean;
  continueFrom?: string;
  mode?: 'mail';
}

export interface RequestInput {
  prompt: string;
  turns: readonly Turn[];
  attachments: readonly ChatAttachment[];
  conversationId: string;
  sessionId: string;
  /** An administrator's chosen domain; null for a user. */
  domainId: string | null;
  fileRequest: boolean;
  continueFrom?: string;
  mode: ChatMode;
}

export interface BuiltRequest {
  request: ChatRequest;
  /** The JSON text that is sent. */
  body: string;
  /** Names of the attachments that went with the question. */
  files: string[];
  /** What was shortened or left out, for the question's turn. */
  notes: string[];
}

/** How a file is named in notes: its name, or "A file" when it has none. */
export function fileLabel(name: string): string {
  return name.trim() === '' ? 'A file' : name;
}

export function shortenedNote(name: string, length: number): string {
  return `${fileLabel(name)} was shortened to its first ${groupThousands(length)} characters so that the question fits.`;
}

export function tooManyPicturesNote(name: string): string {
  return `A picture of ${fileLabel(name)} was left out: one question can carry at most ${MAX_IMAGES} pictures.`;
}

export function pictureTooLargeNote(name: string): string {
  return `A picture of ${fileLabel(name)} was left out: all files together were too large for one question.`;
}

// ---- History -------------------------------------------------------------------

function isBlockedByRules(answer: AssistantTurn | undefined): boolean {
  const refusal = answer?.refusal;
  return refusal?.decision === 'blocked' && (refusal.stage === 'rules' || refusal.stage === 'classifier');
}

/**
 * The history a new question carries: each question with its verified answer,
 * clarified questions alone, nothing of questions the rules refused (nor of
 * the clarifying exchanges that led to them), newest items within 40 entries
 * and 100 000 characters after the newest item.
 */
export function historyFrom(turns: readonly Turn[]): HistoryEntry[] {
  const items: HistoryEntry[][] = [];
  for (let i = 0; i < turns.length; i += 1) {
    const question = turns[i]!;
    if (question.role !== 'user') continue;
    const next = turns[i + 1];
    const answer = next?.role === 'assistant' ? next : undefined;
    if (isBlockedByRules(answer)) {
      while (items.length > 0 && items[items.length - 1]!.length === 1) items.pop();
      continue;
    }
    if (answer?.sha256 !== undefined && answer.text.length <= HISTORY_TEXT_MAX_CHARS) {
      items.push([
        { role: 'user', text: question.text },
        { role: 'assistant', text: answer.text, sha256: answer.sha256 },
      ]);
    } else if (answer?.refusal?.decision === 'clarify') {
      items.push([{ role: 'user', text: question.text }]);
    }
  }
  const taken: HistoryEntry[][] = [];
  let entries = 0;
  let chars = 0;
  for (let i = items.length - 1; i >= 0; i -= 1) {
    const item = items[i]!;
    const itemChars = item.reduce((sum, entry) => sum + entry.text.length, 0);
    if (entries + item.length > HISTORY_MAX_ENTRIES) break;
    if (taken.length > 0 && chars + itemChars > HISTORY_WINDOW_CHARS) break;
    taken.unshift(item);
    entries += item.length;
    chars += itemChars;
  }
  return taken.flat();
}

// ---- Files ---------------------------------------------------------------------

interface Pieces {
  documents: Array<RequestDocument & { label: string }>;
  images: Array<RequestImage & { label: string }>;
  /** Notes in the order they arose; a document's shortening note is updated in place. */
  notes: string[];
  shortenedNoteAt: Map<number, number>;
}

function piecesOf(attachments: readonly ChatAttachment[]): Pieces {
  const pieces: Pieces = { documents: [], images: [], notes: [], shortenedNoteAt: new Map() };
  for (const attachment of attachments) {
    const label = fileLabel(attachment.name);
    const hasText = attachment.text !== null;
    if ((hasText || attachment.images.length === 0) && pieces.documents.length < MAX_DOCUMENTS) {
      const whole = attachment.text ?? '';
      const text = cutText(whole, DOCUMENT_MAX_CHARS);
      pieces.documents.push({ uploadId: attachment.uploadId, name: label, text, label });
      if (text.length < whole.length) noteShortened(pieces, pieces.documents.length - 1);
    }
    for (const image of attachment.images) {
      if (pieces.images.length < MAX_IMAGES) {
        pieces.images.push({ uploadId: attachment.uploadId, mediaType: image.mediaType, base64: image.base64, label });
      } else {
        pieces.notes.push(tooManyPicturesNote(attachment.name));
      }
    }
  }
  return pieces;
}

function noteShortened(pieces: Pieces, index: number): void {
  const document = pieces.documents[index]!;
  const note = shortenedNote(document.label, document.text.length);
  const at = pieces.shortenedNoteAt.get(index);
  if (at === undefined) {
    pieces.shortenedNoteAt.set(index, pieces.notes.length);
    pieces.notes.push(note);
  } else {
    pieces.notes[at] = note;
  }
}

/** The index of the first of the longest, or -1 when none is longer than 0. */
function longest(lengths: number[]): number {
  let best = -1;
  for (let i = 0; i < lengths.length; i += 1) {
    if (lengths[i]! > 0 && (best < 0 || lengths[i]! > lengths[best]!)) best = i;
  }
  return best;
}

function requestOf(input: RequestInput, history: HistoryEntry[], pieces: Pick<Pieces, 'documents' | 'images'>): ChatRequest {
  const request: ChatRequest = {
    conversationId: input.conversationId,
    sessionId: input.sessionId,
    prompt: input.prompt,
    history,
    documents: pieces.documents.map(({ uploadId, name, text }) => ({ uploadId, name, text })),
    images: pieces.images.map(({ uploadId, mediaType, base64 }) => ({ uploadId, mediaType, base64 })),
    fileRequest: input.fileRequest,
  };
  if (input.domainId !== null) request.domainId = input.domainId;
  if (input.continueFrom !== undefined) request.continueFrom = input.continueFrom;
  if (input.mode === 'mail') request.mode = 'mail';
  return request;
}

const jsonBytes = (value: unknown) => utf8Length(JSON.stringify(value));

/** The bytes of a JSON list from the bytes of its items: the items and a comma between each two. */
function listBytes(items: readonly number[]): number {
  return items.reduce((sum, bytes) => sum + bytes, 0) + Math.max(0, items.length - 1);
}

/**
 * Builds the request for a question and shrinks it to the server's body
 * limit: pictures go first (the largest first), then the longest documents
 * are shortened. A request that still does not fit, or fails its shape, is
 * BAD_REQUEST.
 */
export function buildRequest(input: RequestInput): BuiltRequest {
  const history = historyFrom(input.turns);
  const pieces = piecesOf(input.attachments);
  // The body is measured from its parts, so each change re-measures only the part it touched.
  const frameBytes = jsonBytes(requestOf(input, history, { ...pieces, documents: [], images: [] }));
  const documentBytes = pieces.documents.map(({ uploadId, name, text }) => jsonBytes({ uploadId, name, text }));
  const imageBytes = pieces.images.map(({ uploadId, mediaType, base64 }) => jsonBytes({ uploadId, mediaType, base64 }));
  const excess = () => frameBytes + listBytes(documentBytes) + listBytes(imageBytes) - REQUEST_MAX_BYTES;

  while (excess() > 0 && pieces.images.length > 0) {
    const found = longest(pieces.images.map((image) => image.base64.length));
    const index = found < 0 ? 0 : found;
    const [dropped] = pieces.images.splice(index, 1);
    imageBytes.splice(index, 1);
    pieces.notes.push(pictureTooLargeNote(dropped!.label));
  }
  for (let over = excess(); over > 0; over = excess()) {
    const index = longest(pieces.documents.map((document) => document.text.length));
    if (index < 0) break;
    const document = pieces.documents[index]!;
    const keep = Math.max(0, document.text.length - Math.max(MIN_DOCUMENT_CUT_CHARS, over));
    document.text = cutText(document.text, keep);
    documentBytes[index] = jsonBytes({ uploadId: document.uploadId, name: document.name, text: document.text });
    noteShortened(pieces, index);
  }
  const request = requestOf(input, history, pieces);
  const body = JSON.stringify(request);
  checkRequest(request, body);
  const sent = new Set([...pieces.documents.map((d) => d.uploadId), ...pieces.images.map((i) => i.uploadId)]);
  const files = input.attachments.filter((a) => sent.has(a.uploadId)).map((a) => fileLabel(a.name));
  return { request, body, files, notes: pieces.notes };
}

// ---- Shape ---------------------------------------------------------------------

const NOT_BASE64 = /[^A-Za-z0-9+/=]/;

/** Standard base64 with padding, checked without a backtracking pattern over megabytes. */
export function isPaddedBase64(text: string): boolean {
  if (text.length % 4 !== 0 || NOT_BASE64.test(text)) return false;
  const firstPad = text.indexOf('=');
  return firstPad < 0 || (firstPad >= text.length - 2 && (firstPad === text.length - 1 || text.endsWith('==')));
}

function isId(value: unknown): boolean {
  return typeof value === 'string' && ID_PATTERN.test(value);
}

function textWithin(value: unknown, min: number, max: number): boolean {
  return typeof value === 'string' && value.length >= min && value.length <= max;
}

const LINE_BREAK = /[\n\r\u000b\u000c\u0085\u2028\u2029]/;

function isOneLine(value: string): boolean {
  return !LINE_BREAK.test(value);
}

function historyEntryOk(entry: HistoryEntry): boolean {
  if (!textWithin(entry.text, 0, HISTORY_TEXT_MAX_CHARS)) return false;
  if (entry.role === 'user') return entry.sha256 === undefined;
  return entry.role === 'assistant' && typeof entry.sha256 === 'string' && SHA256_PATTERN.test(entry.sha256);
}

/** Whether a request has the shape `ai-chat` accepts. */
export function requestShapeOk(request: ChatRequest): boolean {
  return (
    isId(request.conversationId) &&
    isId(request.sessionId) &&
    (request.domainId === undefined || DOMAIN_ID_PATTERN.test(request.domainId)) &&
    textWithin(request.prompt, 1, PROMPT_MAX_CHARS) &&
    request.history.length <= HISTORY_MAX_ENTRIES &&
    request.history.every(historyEntryOk) &&
    request.documents.length <= MAX_DOCUMENTS &&
    request.documents.every(
      (d) =>
        isId(d.uploadId) &&
        textWithin(d.name, 1, DOCUMENT_NAME_MAX_CHARS) &&
        isOneLine(d.name) &&
        textWithin(d.text, 0, DOCUMENT_MAX_CHARS),
    ) &&
    request.images.length <= MAX_IMAGES &&
    request.images.every(
      (i) =>
        isId(i.uploadId) &&
        (i.mediaType === 'image/png' || i.mediaType === 'image/jpeg') &&
        textWithin(i.base64, 1, IMAGE_MAX_BASE64_CHARS) &&
        isPaddedBase64(i.base64),
    ) &&
    typeof request.fileRequest === 'boolean' &&
    (request.continueFrom === undefined || isId(request.continueFrom)) &&
    (request.mode === undefined || request.mode === 'mail')
  );
}

/** Refuses, as BAD_REQUEST, a request the server would refuse. */
export function checkRequest(request: ChatRequest, body: string): void {
  if (!requestShapeOk(request) || utf8Length(body) > REQUEST_MAX_BYTES) throw new AppError('BAD_REQUEST');
}
