// The company server's way to its AI providers: one streaming interface over
// one adapter per family, each on the provider's official SDK.

import { anthropicAdapter } from "./anthropic.ts";
import { googleAdapter } from "./google.ts";
import { openaiAdapter } from "./openai.ts";
import { runCheck, runComplete, runStream, type Adapter } from "./call.ts";
import { ProviderError } from "./errors.ts";
import type { AnswerEvent, AnswerRequest, CompletedText, ProviderFamily, ProviderTarget } from "./types.ts";

export type {
  AnswerEvent,
  AnswerRequest,
  CompletedText,
  FinishReason,
  ProviderDocument,
  ProviderFamily,
  ProviderImage,
  ProviderMessage,
  ProviderTarget,
  TokenCounts,
} from "./types.ts";
export { PROVIDER_FAMILIES } from "./types.ts";
export { ProviderError, type ProviderErrorCode } from "./errors.ts";
export { DEFAULT_FIRST_TOKEN_TIMEOUT_MS, MAX_ANSWER_CHARS } from "./call.ts";
export { BASE_URLS_VARIABLE } from "./base_urls.ts";

const ADAPTERS: Partial<Record<ProviderFamily, Adapter>> = {
  anthropic: anthropicAdapter,
  openai: openaiAdapter,
  azure_openai: openaiAdapter,
  google: googleAdapter,
};

function adapterFor(target: ProviderTarget): Adapter {
  const adapter = ADAPTERS[target?.family];
  if (!adapter) throw new ProviderError("INTERNAL", "not a provider family this server knows");
  return adapter;
}

/** Streams an answer. Throws ProviderError; an abort through `signal` stops the provider call and throws ABORTED. */
export async function* streamAnswer(request: AnswerRequest): AsyncGenerator<AnswerEvent> {
  yield* runStream(adapterFor(request.target), request);
}

/** One short non-streamed completion (the classifier); the same errors. */
export async function completeText(request: AnswerRequest): Promise<CompletedText> {
  return await runComplete(adapterFor(request.target), request);
}

/** A cheap call that proves the key (and the model or deployment) works; resolves or throws ProviderError. */
export async function checkKey(target: ProviderTarget, signal: AbortSignal): Promise<void> {
  return await runCheck(adapterFor(target), target, signal);
}
