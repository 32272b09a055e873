// What each family's double must say in its provider's words. The double's
// core (double.ts) handles connections, keys, scripting and timing; a wire
// turns answers and failures into the provider's documented bodies and
// stream frames.

import type { FailureKind, ProviderFamily, ResolvedAnswer } from "./script.ts";

export interface HttpAnswer {
  status: number;
  headers?: Record<string, string>;
  body: unknown;
}

/** What a request asks for. */
export type Route =
  | { kind: "answer"; stream: boolean; model: string | null }
  | { kind: "model"; model: string };

export interface StreamFrames {
  /** Frames before the first piece of text. */
  head: string[];
  /** The frame carrying one piece of text. */
  chunk(text: string, index: number): string;
  /** Frames after the last piece of text. */
  tail: string[];
  /** The family's error event inside a started stream (the provider overloaded). */
  overloaded: string;
}

export interface Wire {
  family: ProviderFamily;
  /** The header that carries the key, as the SDK sends it. */
  keyHeader: string;
  presentedKey(headers: Record<string, string | string[] | undefined>): string | null;
  route(method: string, url: URL): Route | null;
  /** A refusal of a request whose headers the provider would refuse (other than the key), or null. */
  checkHeaders?(headers: Record<string, string | string[] | undefined>, url: URL): HttpAnswer | null;
  /** The provider's answer to a key it does not know; `presented` is echoed back as some providers do. */
  keyRefusal(presented: string | null): HttpAnswer;
  notFound(path: string): HttpAnswer;
  failure(kind: Exclude<FailureKind, "overloaded_in_stream">, model: string, retryAfterSeconds: number): HttpAnswer;
  /** A malformed request's refusal, or null when the request is well-formed. */
  validate(body: unknown, route: Route): HttpAnswer | null;
  modelInfo(model: string): HttpAnswer;
  modelOf(body: unknown, route: Route): string | null;
  maxTokensOf(body: unknown): number | null;
  /** The text of the last user message. */
  question(body: unknown): string;
  complete(answer: ResolvedAnswer, model: string): HttpAnswer;
  stream(answer: ResolvedAnswer, model: string): StreamFrames;
}

export function header(headers: Record<string, string | string[] | undefined>, name: string): string | null {
  const value = headers[name];
  return typeof value === "string" ? value : Array.isArray(value) ? value[0] ?? null : null;
}

export const isObject = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === "object" && !Array.isArray(value);

export const sseEvent = (event: string, data: unknown) => `event: ${event}\ndata: ${JSON.stringify(data)}\n\n`;
export const sseData = (data: unknown) => `data: ${typeof data === "string" ? data : JSON.stringify(data)}\n\n`;

let counter = 0;
/** An id like the providers' (msg_…, chatcmpl-…): unique within the process. */
export const newId = (prefix: string) => `${prefix}${Date.now().toString(36)}${(++counter).toString(36).padStart(6, "0")}`;
