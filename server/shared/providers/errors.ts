// Failures of provider calls as the answer codes the interface knows. A
// message is a short summary made here, never the key and never the
// provider's own text.

export type ProviderErrorCode = "PROVIDER_KEY" | "PROVIDER_DOWN" | "PROVIDER_LIMIT" | "TIMEOUT" | "INTERNAL" | "ABORTED";

export class ProviderError extends Error {
  readonly code: ProviderErrorCode;
  /** The provider's HTTP status when it answered with one. */
  readonly status: number | null;
  /** How long the provider asked to wait before the next call, in whole seconds. */
  readonly retryAfterSeconds: number | null;

  constructor(
    code: ProviderErrorCode,
    message: string,
    options: { status?: number | null; retryAfterSeconds?: number | null } = {},
  ) {
    super(message);
    this.name = "ProviderError";
    this.code = code;
    this.status = options.status ?? null;
    this.retryAfterSeconds = options.retryAfterSeconds ?? null;
  }
}

/** What the transport learnt about a provider's failure answer (see transport.ts). */
export interface FailureFacts {
  status: number | null;
  retryAfterSeconds: number | null;
  /** The provider's machine-readable error kind: Anthropic's error.type, OpenAI's error.code or type, Gemini's status. */
  kind: string | null;
  /** Gemini's ErrorInfo reasons, e.g. API_KEY_INVALID. */
  reasons: string[];
  /** The provider's error text, lower-cased, only for recognising quota answers; never shown. */
  text: string;
}

const KIND = /^[A-Za-z][A-Za-z0-9_.-]{0,63}$/;

/** A provider's error kind fit for a message: a short identifier or nothing. */
export function safeKind(kind: unknown): string | null {
  return typeof kind === "string" && KIND.test(kind) ? kind : null;
}

const CREDIT_EXHAUSTED = /credit balance|insufficient[_ ]quota|quota exceeded|exceeded your current quota|billing/;

const KIND_CODES: Record<string, ProviderErrorCode> = {
  // Anthropic
  authentication_error: "PROVIDER_KEY",
  permission_error: "PROVIDER_KEY",
  billing_error: "PROVIDER_LIMIT",
  rate_limit_error: "PROVIDER_LIMIT",
  overloaded_error: "PROVIDER_DOWN",
  api_error: "PROVIDER_DOWN",
  timeout_error: "PROVIDER_DOWN",
  invalid_request_error: "INTERNAL",
  not_found_error: "INTERNAL",
  request_too_large: "INTERNAL",
  // OpenAI and Azure OpenAI
  invalid_api_key: "PROVIDER_KEY",
  insufficient_quota: "PROVIDER_LIMIT",
  rate_limit_exceeded: "PROVIDER_LIMIT",
  server_error: "PROVIDER_DOWN",
  // Gemini
  UNAUTHENTICATED: "PROVIDER_KEY",
  PERMISSION_DENIED: "PROVIDER_KEY",
  RESOURCE_EXHAUSTED: "PROVIDER_LIMIT",
  UNAVAILABLE: "PROVIDER_DOWN",
  INTERNAL: "PROVIDER_DOWN",
  DEADLINE_EXCEEDED: "PROVIDER_DOWN",
};

/** The code of a failure the provider answered with an HTTP status. */
export function codeOfStatus(facts: FailureFacts): ProviderErrorCode {
  const status = facts.status ?? 0;
  if (status === 401 || status === 403) return "PROVIDER_KEY";
  // Gemini answers a key it does not know with 400 and the reason API_KEY_INVALID.
  if (facts.reasons.includes("API_KEY_INVALID")) return "PROVIDER_KEY";
  if (status === 402 || status === 429) return "PROVIDER_LIMIT";
  if (facts.kind === "billing_error" || facts.kind === "insufficient_quota") return "PROVIDER_LIMIT";
  if (status === 400 && CREDIT_EXHAUSTED.test(facts.text)) return "PROVIDER_LIMIT";
  if (status === 408 || status >= 500) return "PROVIDER_DOWN";
  return "INTERNAL";
}

/** The code of an error event inside a stream that had started well. */
export function codeOfStreamError(kind: string | null, text: string): ProviderErrorCode {
  if (kind && KIND_CODES[kind]) {
    const code = KIND_CODES[kind];
    if (code === "INTERNAL" && CREDIT_EXHAUSTED.test(text)) return "PROVIDER_LIMIT";
    return code;
  }
  if (CREDIT_EXHAUSTED.test(text)) return "PROVIDER_LIMIT";
  // Whatever else breaks a running answer is the provider failing it.
  return "PROVIDER_DOWN";
}

const SUMMARY: Record<ProviderErrorCode, string> = {
  PROVIDER_KEY: "the provider refused the key",
  PROVIDER_DOWN: "the provider did not answer",
  PROVIDER_LIMIT: "the provider's rate or credit limit was reached",
  TIMEOUT: "the provider sent no answer in time",
  INTERNAL: "the provider refused the request",
  ABORTED: "the answer was stopped",
};

/** A message made of the code's summary, the family, the status and the provider's error kind. */
export function describe(code: ProviderErrorCode, family: string, status: number | null, kind: string | null): string {
  const parts = [`${family}: ${SUMMARY[code]}`];
  if (status !== null) parts.push(`HTTP ${status}`);
  if (kind) parts.push(kind);
  return parts.join(", ");
}
