// Anthropic's Messages API through its official SDK.

import Anthropic from "npm:@anthropic-ai/sdk@1.20.0";
import { overrideFor } from "./base_urls.ts";
import { documentText, tokens, type Adapter, type CallContext } from "./call.ts";
import type { AnswerEvent, AnswerRequest, CompletedText, FinishReason, ProviderMessage, ProviderTarget } from "./types.ts";

const DEFAULT_BASE_URL = "https://api.anthropic.com";

function client(target: ProviderTarget, context: CallContext): Anthropic {
  return new Anthropic({
    apiKey: target.apiKey,
    // Explicit, so that nothing in the function's environment or on disk supplies another credential.
    authToken: null,
    baseURL: overrideFor("anthropic") ?? DEFAULT_BASE_URL,
    maxRetries: 0,
    // Explicit, so that the SDK does not refuse a non-streamed call with a large max_tokens:
    // the caller's signal carries the function's deadline.
    timeout: 10 * 60 * 1000,
    fetch: context.fetch,
  });
}

type ContentBlock =
  | { type: "text"; text: string }
  | { type: "image"; source: { type: "base64"; media_type: "image/png" | "image/jpeg"; data: string } };

function content(message: ProviderMessage): string | ContentBlock[] {
  const images = message.images ?? [];
  const documents = message.documents ?? [];
  if (images.length === 0 && documents.length === 0) return message.text;
  const blocks: ContentBlock[] = [];
  for (const image of images) {
    blocks.push({ type: "image", source: { type: "base64", media_type: image.mediaType, data: image.base64 } });
  }
  for (const document of documents) blocks.push({ type: "text", text: documentText(document) });
  blocks.push({ type: "text", text: message.text });
  return blocks;
}

function body(request: AnswerRequest) {
  return {
    model: request.target.model,
    max_tokens: request.maxOutputTokens,
    // The system prompt is the same for every question of a domain: cacheable.
    ...(request.system
      ? { system: [{ type: "text" as const, text: request.system, cache_control: { type: "ephemeral" as const } }] }
      : {}),
    messages: request.messages.map((message) => ({ role: message.role, content: content(message) })),
    ...(typeof request.temperature === "number" ? { temperature: request.temperature } : {}),
  };
}

function reasonOf(stopReason: unknown): FinishReason {
  if (stopReason === "end_turn" || stopReason === "stop_sequence") return "end";
  if (stopReason === "max_tokens") return "max_tokens";
  return "other";
}

interface Usage {
  input_tokens?: number | null;
  output_tokens?: number | null;
  cache_creation_input_tokens?: number | null;
  cache_read_input_tokens?: number | null;
}

class UsageCount {
  input = 0;
  cacheCreation = 0;
  cacheRead = 0;
  output = 0;

  /** Counts in later events are cumulative: each known one replaces the earlier. */
  add(usage: Usage | null | undefined): void {
    if (!usage) return;
    if (usage.input_tokens != null) this.input = tokens(usage.input_tokens);
    if (usage.cache_creation_input_tokens != null) this.cacheCreation = tokens(usage.cache_creation_input_tokens);
    if (usage.cache_read_input_tokens != null) this.cacheRead = tokens(usage.cache_read_input_tokens);
    if (usage.output_tokens != null) this.output = tokens(usage.output_tokens);
  }

  get counts() {
    return {
      inputTokens: this.input + this.cacheCreation + this.cacheRead,
      outputTokens: this.output,
      cachedTokens: this.cacheRead,
    };
  }
}

async function* stream(request: AnswerRequest, context: CallContext): AsyncGenerator<AnswerEvent> {
  const events = await client(request.target, context).messages.create(
    { ...body(request), stream: true },
    { signal: context.signal },
  );
  const usage = new UsageCount();
  let reason: FinishReason = "other";
  for await (const event of events) {
    switch (event.type) {
      case "message_start":
        usage.add(event.message.usage as Usage);
        break;
      case "content_block_delta":
        if (event.delta.type === "text_delta") yield { type: "delta", text: event.delta.text };
        break;
      case "message_delta":
        usage.add(event.usage as Usage);
        reason = reasonOf(event.delta.stop_reason);
        break;
      case "message_stop":
        yield { type: "finish", reason, ...usage.counts };
        return;
    }
  }
}

async function complete(request: AnswerRequest, context: CallContext): Promise<CompletedText> {
  const message = await client(request.target, context).messages.create(
    { ...body(request), stream: false },
    { signal: context.signal },
  );
  const usage = new UsageCount();
  usage.add(message.usage as Usage);
  const text = message.content.map((block) => (block.type === "text" ? block.text : "")).join("");
  return { text, reason: reasonOf(message.stop_reason), ...usage.counts };
}

async function check(target: ProviderTarget, context: CallContext): Promise<void> {
  // Free of charge, and proves the model id as well as the key.
  await client(target, context).models.retrieve(target.model, {}, { signal: context.signal });
}

export const anthropicAdapter: Adapter = {
  stream,
  complete,
  check,
  streamError(error) {
    if (!(error instanceof Anthropic.APIError) || error.status !== undefined) return null;
    if (error instanceof Anthropic.APIConnectionError || error instanceof Anthropic.APIUserAbortError) return null;
    const inner = (error.error as { error?: { type?: unknown; message?: unknown } } | undefined)?.error;
    return {
      kind: typeof inner?.type === "string" ? inner.type : null,
      text: typeof inner?.message === "string" ? inner.message : "",
    };
  },
  isConnectionError(error) {
    return error instanceof Anthropic.APIConnectionError || error instanceof TypeError;
  },
};
