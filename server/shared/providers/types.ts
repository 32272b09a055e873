// The one interface every provider adapter answers to.

export type ProviderFamily = "anthropic" | "openai" | "google" | "azure_openai";

export const PROVIDER_FAMILIES: readonly ProviderFamily[] = ["anthropic", "openai", "google", "azure_openai"];

export interface ProviderTarget {
  family: ProviderFamily;
  /** From Vault; never logged, never in an error message. */
  apiKey: string;
  /** The model id, or the Azure deployment name. */
  model: string;
  /** Azure resource address (https://<name>.openai.azure.com/); null for the others. */
  baseUrl?: string | null;
}

export interface ProviderDocument {
  name: string;
  text: string;
}

export interface ProviderImage {
  mediaType: "image/png" | "image/jpeg";
  base64: string;
}

export interface ProviderMessage {
  role: "user" | "assistant";
  text: string;
  /** Only on the last user message. */
  documents?: ProviderDocument[];
  /** Only on the last user message. */
  images?: ProviderImage[];
}

export interface AnswerRequest {
  target: ProviderTarget;
  system: string;
  /** Alternate user/assistant, end with user. */
  messages: ProviderMessage[];
  maxOutputTokens: number;
  temperature?: number | null;
  /** The client's abort and the function's deadline. */
  signal: AbortSignal;
  /** Default 60 000: no first token in time gives TIMEOUT. */
  firstTokenTimeoutMs?: number;
}

export type FinishReason = "end" | "max_tokens" | "other";

export interface TokenCounts {
  /** Every input token, cached ones included. */
  inputTokens: number;
  outputTokens: number;
  /** The part of inputTokens read from the provider's prompt cache. */
  cachedTokens: number;
}

export type AnswerEvent =
  | { type: "delta"; text: string }
  | ({ type: "finish"; reason: FinishReason } & TokenCounts);

export interface CompletedText extends TokenCounts {
  text: string;
  reason: FinishReason;
}
