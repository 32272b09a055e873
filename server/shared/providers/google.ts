// Google's Gemini API through its official SDK.

import { ApiError, GoogleGenAI } from "npm:@google/genai@3.6.1";
import { overrideFor } from "./base_urls.ts";
import { documentText, tokens, type Adapter, type CallContext } from "./call.ts";
import type { AnswerEvent, AnswerRequest, CompletedText, FinishReason, ProviderMessage, ProviderTarget } from "./types.ts";

const DEFAULT_BASE_URL = "https://generativelanguage.googleapis.com";
const API_VERSION = "v1beta";

function client(target: ProviderTarget, context: CallContext): GoogleGenAI {
  return new GoogleGenAI({
    // The Gemini API with the row's key; explicit, so that no environment variable switches to Vertex AI.
    vertexai: false,
    apiKey: target.apiKey,
    apiVersion: API_VERSION,
    httpOptions: {
      baseUrl: overrideFor("google") ?? DEFAULT_BASE_URL,
      apiVersion: API_VERSION,
      // One attempt: no retries.
      retryOptions: { attempts: 1 },
      fetch: context.fetch,
    },
  });
}

type Part = { text: string } | { inlineData: { mimeType: string; data: string } };

function content(message: ProviderMessage) {
  const parts: Part[] = [];
  for (const image of message.images ?? []) parts.push({ inlineData: { mimeType: image.mediaType, data: image.base64 } });
  for (const document of message.documents ?? []) parts.push({ text: documentText(document) });
  parts.push({ text: message.text });
  return { role: message.role === "assistant" ? "model" : "user", parts };
}

function parameters(request: AnswerRequest, signal: AbortSignal) {
  return {
    model: request.target.model,
    contents: request.messages.map(content),
    config: {
      ...(request.system ? { systemInstruction: request.system } : {}),
      maxOutputTokens: request.maxOutputTokens,
      ...(typeof request.temperature === "number" ? { temperature: request.temperature } : {}),
      abortSignal: signal,
      // One request per answer: a broken stream is the provider failing, not something to resume.
      automaticContinuation: false,
    },
  };
}

function reasonOf(finishReason: unknown): FinishReason {
  if (finishReason === "STOP") return "end";
  if (finishReason === "MAX_TOKENS") return "max_tokens";
  return "other";
}

interface Usage {
  promptTokenCount?: number;
  candidatesTokenCount?: number;
  thoughtsTokenCount?: number;
  cachedContentTokenCount?: number;
}

function counts(usage: Usage | undefined) {
  return {
    inputTokens: tokens(usage?.promptTokenCount),
    // Thinking is billed as output.
    outputTokens: tokens(usage?.candidatesTokenCount) + tokens(usage?.thoughtsTokenCount),
    cachedTokens: tokens(usage?.cachedContentTokenCount),
  };
}

interface Candidate {
  content?: { parts?: { text?: string; thought?: boolean }[] };
  finishReason?: string;
}

/** The answer's text in a candidate; thought summaries are not the answer. */
function textOf(candidate: Candidate | undefined): string {
  return (candidate?.content?.parts ?? []).map((part) => (part.thought || typeof part.text !== "string" ? "" : part.text)).join("");
}

async function* stream(request: AnswerRequest, context: CallContext): AsyncGenerator<AnswerEvent> {
  const chunks = await client(request.target, context).models.generateContentStream(parameters(request, context.signal));
  let reason: FinishReason | null = null;
  let usage: Usage | undefined;
  for await (const chunk of chunks) {
    // A refused prompt comes as promptFeedback.blockReason without candidates: a complete, empty answer.
    if (chunk.promptFeedback?.blockReason) reason = "other";
    const candidate = chunk.candidates?.[0] as Candidate | undefined;
    const text = textOf(candidate);
    if (text) yield { type: "delta", text };
    if (candidate?.finishReason) reason = reasonOf(candidate.finishReason);
    if (chunk.usageMetadata) usage = chunk.usageMetadata as Usage;
  }
  if (reason !== null) yield { type: "finish", reason, ...counts(usage) };
}

async function complete(request: AnswerRequest, context: CallContext): Promise<CompletedText> {
  const response = await client(request.target, context).models.generateContent(parameters(request, context.signal));
  const candidate = response.candidates?.[0] as Candidate | undefined;
  return { text: textOf(candidate), reason: reasonOf(candidate?.finishReason), ...counts(response.usageMetadata as Usage) };
}

async function check(target: ProviderTarget, context: CallContext): Promise<void> {
  // Free of charge, and proves the model id as well as the key.
  await client(target, context).models.get({ model: target.model, config: { abortSignal: context.signal } });
}

export const googleAdapter: Adapter = {
  stream,
  complete,
  check,
  streamError(error) {
    // Failures the transport did not see (an error inside a started stream) come as ApiError too.
    if (!(error instanceof ApiError)) return null;
    return { kind: null, text: "" };
  },
  isConnectionError(error) {
    return error instanceof TypeError;
  },
};
