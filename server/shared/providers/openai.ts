// OpenAI's Chat Completions API and Azure OpenAI's, through OpenAI's official
// SDK. Azure takes the resource address of the provider's row, the
// deployment in place of the model and a pinned API version.

import OpenAI, { AzureOpenAI } from "npm:openai@7.74.0";
import { checkedBaseUrl, overrideFor } from "./base_urls.ts";
import { documentText, tokens, type Adapter, type CallContext } from "./call.ts";
import { ProviderError } from "./errors.ts";
import type { AnswerEvent, AnswerRequest, CompletedText, FinishReason, ProviderMessage, ProviderTarget } from "./types.ts";

const DEFAULT_BASE_URL = "https://api.openai.com/v1";
/** Azure OpenAI's data-plane API version: generally available, with max_completion_tokens and stream usage. */
export const AZURE_API_VERSION = "2024-10-21";

function client(target: ProviderTarget, context: CallContext): OpenAI {
  const common = { apiKey: target.apiKey, maxRetries: 0, fetch: context.fetch, organization: null, project: null, adminAPIKey: null };
  if (target.family === "azure_openai") {
    const resource = overrideFor("azure_openai") ?? azureResource(target);
    return new AzureOpenAI({ ...common, baseURL: `${resource}/openai`, apiVersion: AZURE_API_VERSION, deployment: target.model });
  }
  const override = overrideFor("openai");
  return new OpenAI({ ...common, baseURL: override ? `${override}/v1` : DEFAULT_BASE_URL });
}

function azureResource(target: ProviderTarget): string {
  if (!target.baseUrl) throw new ProviderError("INTERNAL", "azure_openai: the provider has no resource address");
  // The address of an Azure resource carries the key: never in the clear.
  return checkedBaseUrl(target.baseUrl, "azure_openai: the resource address", false);
}

type Part =
  | { type: "text"; text: string }
  | { type: "image_url"; image_url: { url: string } };

function message(entry: ProviderMessage) {
  const images = entry.images ?? [];
  const documents = entry.documents ?? [];
  if (entry.role === "assistant") return { role: "assistant" as const, content: entry.text };
  if (images.length === 0 && documents.length === 0) return { role: "user" as const, content: entry.text };
  const parts: Part[] = [];
  for (const image of images) parts.push({ type: "image_url", image_url: { url: `data:${image.mediaType};base64,${image.base64}` } });
  for (const document of documents) parts.push({ type: "text", text: documentText(document) });
  parts.push({ type: "text", text: entry.text });
  return { role: "user" as const, content: parts };
}

function body(request: AnswerRequest) {
  return {
    model: request.target.model,
    messages: [
      ...(request.system ? [{ role: "system" as const, content: request.system }] : []),
      ...request.messages.map(message),
    ],
    max_completion_tokens: request.maxOutputTokens,
    ...(typeof request.temperature === "number" ? { temperature: request.temperature } : {}),
  };
}

function reasonOf(finishReason: unknown): FinishReason {
  if (finishReason === "stop") return "end";
  if (finishReason === "length") return "max_tokens";
  return "other";
}

interface Usage {
  prompt_tokens?: number | null;
  completion_tokens?: number | null;
  prompt_tokens_details?: { cached_tokens?: number | null } | null;
}

function counts(usage: Usage | null | undefined) {
  return {
    inputTokens: tokens(usage?.prompt_tokens),
    outputTokens: tokens(usage?.completion_tokens),
    cachedTokens: tokens(usage?.prompt_tokens_details?.cached_tokens),
  };
}

async function* stream(request: AnswerRequest, context: CallContext): AsyncGenerator<AnswerEvent> {
  const chunks = await client(request.target, context).chat.completions.create(
    { ...body(request), stream: true, stream_options: { include_usage: true } },
    { signal: context.signal },
  );
  let reason: FinishReason | null = null;
  let usage: Usage | null = null;
  for await (const chunk of chunks) {
    // Azure sends a first chunk without choices, with its content filter results.
    const choice = chunk.choices?.[0];
    const text = choice?.delta?.content;
    if (typeof text === "string" && text) yield { type: "delta", text };
    if (choice?.finish_reason) reason = reasonOf(choice.finish_reason);
    if (chunk.usage) usage = chunk.usage as Usage;
  }
  // Without a finish reason the stream ended early; the usage comes in the last chunk before [DONE].
  if (reason !== null) yield { type: "finish", reason, ...counts(usage) };
}

async function complete(request: AnswerRequest, context: CallContext): Promise<CompletedText> {
  const completion = await client(request.target, context).chat.completions.create(
    { ...body(request), stream: false },
    { signal: context.signal },
  );
  const choice = completion.choices?.[0];
  const text = typeof choice?.message?.content === "string" ? choice.message.content : "";
  return { text, reason: reasonOf(choice?.finish_reason), ...counts(completion.usage as Usage) };
}

async function check(target: ProviderTarget, context: CallContext): Promise<void> {
  if (target.family === "azure_openai") {
    // Azure has no free call on a deployment: the smallest completion proves key and deployment.
    await client(target, context).chat.completions.create(
      { model: target.model, messages: [{ role: "user", content: "Reply with OK." }], max_completion_tokens: 16 },
      { signal: context.signal },
    );
    return;
  }
  // Free of charge, and proves the model id as well as the key.
  await client(target, context).models.retrieve(target.model, { signal: context.signal });
}

export const openaiAdapter: Adapter = {
  stream,
  complete,
  check,
  streamError(error) {
    if (!(error instanceof OpenAI.APIError) || error.status !== undefined) return null;
    if (error instanceof OpenAI.APIConnectionError || error instanceof OpenAI.APIUserAbortError) return null;
    const inner = error.error as { code?: unknown; type?: unknown; message?: unknown } | undefined;
    const kind = typeof inner?.code === "string" ? inner.code : typeof inner?.type === "string" ? inner.type : null;
    return { kind, text: typeof inner?.message === "string" ? inner.message : "" };
  },
  isConnectionError(error) {
    return error instanceof OpenAI.APIConnectionError || error instanceof TypeError;
  },
};
