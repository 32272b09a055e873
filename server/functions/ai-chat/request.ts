// The question as the interface sends it, checked field by field before
// anything else happens: sizes, ids, history and attachments. A request that
// breaks a rule is BAD_REQUEST and reaches neither the database nor a provider.

import { badRequest } from "../../shared/errors.ts";
import { charCount, LINE_BREAK, UUID, type Body } from "../../shared/validate.ts";

export const MAX_BODY_BYTES = 6_291_456;
export const MAX_PROMPT = 20_000;
export const MAX_HISTORY = 40;
export const MAX_HISTORY_TEXT = 512_000;
export const MAX_DOCUMENTS = 10;
export const MAX_DOCUMENT_TEXT = 2_000_000;
export const MAX_IMAGES = 10;
export const MAX_IMAGE_BASE64 = 14_000_000;

const ID = /^[A-Za-z0-9_-]{1,64}$/;
const SHA256 = /^[0-9a-f]{64}$/;
const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

export interface HistoryEntry {
  role: "user" | "assistant";
  text: string;
  sha256?: string;
}
export interface AttachedDocument {
  uploadId: string;
  name: string;
  text: string;
}
export interface AttachedImage {
  uploadId: string;
  mediaType: "image/png" | "image/jpeg";
  base64: string;
}
export interface ChatRequest {
  conversationId: string;
  sessionId: string;
  domainId: string | null;
  prompt: string;
  history: HistoryEntry[];
  documents: AttachedDocument[];
  images: AttachedImage[];
  fileRequest: boolean;
  continueFrom: string | null;
  mode: "chat" | "mail";
}

function text(value: unknown, name: string, min: number, max: number): string {
  // A text longer than twice the limit in UTF-16 units cannot fit.
  if (typeof value !== "string" || value.length > max * 2) throw badRequest(`${name} must be a text of ${min} to ${max} characters.`);
  const count = charCount(value);
  if (count < min || count > max) throw badRequest(`${name} must be a text of ${min} to ${max} characters.`);
  return value;
}

function id(value: unknown, name: string): string {
  if (typeof value !== "string" || !ID.test(value)) throw badRequest(`${name} must be 1 to 64 letters, digits, dashes or underscores.`);
  return value;
}

function list(value: unknown, name: string, max: number): unknown[] {
  if (value === undefined) return [];
  if (!Array.isArray(value) || value.length > max) throw badRequest(`${name} must be a list of at most ${max} entries.`);
  return value;
}

function object(value: unknown, name: string, fields: readonly string[]): Body {
  if (value === null || typeof value !== "object" || Array.isArray(value)) throw badRequest(`${name} must be an object.`);
  if (Object.keys(value).some((key) => !fields.includes(key))) throw badRequest(`${name} has unknown fields.`);
  return value as Body;
}

const FIELDS = ["conversationId", "sessionId", "domainId", "prompt", "history", "documents", "images", "fileRequest",
  "continueFrom", "mode"] as const;

/** Checks a parsed request body; throws BAD_REQUEST naming the first broken rule. */
export function readChatRequest(value: Body): ChatRequest {
  const body = object(value, "The request", FIELDS);
  const domainId = body.domainId === undefined || body.domainId === null ? null : body.domainId;
  if (domainId !== null && (typeof domainId !== "string" || !/^[A-Z][A-Z0-9_]{1,15}$/.test(domainId))) {
    throw badRequest("domainId must be a domain id.");
  }
  const prompt = text(body.prompt, "prompt", 1, MAX_PROMPT);
  if (prompt.trim() === "") throw badRequest("prompt must not be blank.");

  const history = list(body.history, "history", MAX_HISTORY).map((item, i): HistoryEntry => {
    const entry = object(item, `history[${i}]`, ["role", "text", "sha256"]);
    const role = entry.role;
    if (role !== "user" && role !== "assistant") throw badRequest(`history[${i}].role must be user or assistant.`);
    const entryText = text(entry.text, `history[${i}].text`, 0, MAX_HISTORY_TEXT);
    if (role === "user") {
      if (entry.sha256 !== undefined) throw badRequest(`history[${i}] of the user carries no sha256.`);
      return { role, text: entryText };
    }
    if (typeof entry.sha256 !== "string" || !SHA256.test(entry.sha256)) {
      throw badRequest(`history[${i}].sha256 must be 64 lower-case hexadecimal characters.`);
    }
    return { role, text: entryText, sha256: entry.sha256 };
  });

  const documents = list(body.documents, "documents", MAX_DOCUMENTS).map((item, i): AttachedDocument => {
    const entry = object(item, `documents[${i}]`, ["uploadId", "name", "text"]);
    const name = text(entry.name, `documents[${i}].name`, 1, 255);
    if (LINE_BREAK.test(name)) throw badRequest(`documents[${i}].name must be one line.`);
    return { uploadId: id(entry.uploadId, `documents[${i}].uploadId`), name, text: text(entry.text, `documents[${i}].text`, 0, MAX_DOCUMENT_TEXT) };
  });

  const images = list(body.images, "images", MAX_IMAGES).map((item, i): AttachedImage => {
    const entry = object(item, `images[${i}]`, ["uploadId", "mediaType", "base64"]);
    const mediaType = entry.mediaType;
    if (mediaType !== "image/png" && mediaType !== "image/jpeg") throw badRequest(`images[${i}].mediaType must be image/png or image/jpeg.`);
    const base64 = entry.base64;
    if (typeof base64 !== "string" || base64.length < 1 || base64.length > MAX_IMAGE_BASE64 || !BASE64.test(base64)) {
      throw badRequest(`images[${i}].base64 must be 1 to ${MAX_IMAGE_BASE64} characters of padded base64.`);
    }
    return { uploadId: id(entry.uploadId, `images[${i}].uploadId`), mediaType, base64 };
  });

  if (body.fileRequest !== undefined && typeof body.fileRequest !== "boolean") throw badRequest("fileRequest must be true or false.");
  let continueFrom: string | null = null;
  if (body.continueFrom !== undefined && body.continueFrom !== null) {
    if (typeof body.continueFrom !== "string" || !UUID.test(body.continueFrom)) throw badRequest("continueFrom must be a prompt id.");
    continueFrom = body.continueFrom;
  }
  if (body.mode !== undefined && body.mode !== "mail") throw badRequest("mode must be mail when given.");

  return {
    conversationId: id(body.conversationId, "conversationId"),
    sessionId: id(body.sessionId, "sessionId"),
    domainId,
    prompt,
    history,
    documents,
    images,
    fileRequest: body.fileRequest === true,
    continueFrom,
    mode: body.mode === "mail" ? "mail" : "chat",
  };
}

/** What a large picture costs a provider, in tokens. */
const TOKENS_PER_IMAGE = 1_600;

/**
 * Tokens a question will use at most, estimated before the provider is asked:
 * about four characters a token for texts, a large picture's cost for each
 * picture, and the answer's output limit. `files` is the attachments' part.
 */
export function estimateTokens(request: ChatRequest, maxOutputTokens: number): { total: number; files: number } {
  const perText = (t: string) => Math.ceil(t.length / 4);
  const files = request.documents.reduce((sum, d) => sum + perText(d.text) + perText(d.name), 0) +
    request.images.length * TOKENS_PER_IMAGE;
  const texts = perText(request.prompt) + request.history.reduce((sum, h) => sum + perText(h.text), 0);
  return { total: files + texts + maxOutputTokens, files };
}
