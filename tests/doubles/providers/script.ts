// What a provider double answers to one request: an answer streamed in
// chunks, or a failure. Tests queue steps; without one the double answers a
// short text made from the question.

export type ProviderFamily = "anthropic" | "openai" | "google" | "azure_openai";

export const FAMILIES: readonly ProviderFamily[] = ["anthropic", "openai", "google", "azure_openai"];

export type StopReason = "end" | "max_tokens" | "other";

export interface AnswerStep {
  /** The answer's text, in the pieces the double sends one by one; default: made from the last question. */
  chunks?: string[];
  stop?: StopReason;
  /** Every input token, cached ones included; default: a quarter of the request's characters. */
  inputTokens?: number;
  /** Default: a quarter of the answer's characters. */
  outputTokens?: number;
  /** The part of inputTokens read from the prompt cache. */
  cachedTokens?: number;
  /** Anthropic only: the part of inputTokens written to the prompt cache. */
  cacheWriteTokens?: number;
  /** Wait before the answer's first byte (the HTTP headers go out at once for streams). */
  firstTokenDelayMs?: number;
  /** Wait between chunks. */
  chunkDelayMs?: number;
  /** Destroys the connection after this many chunks, without ending the answer. */
  cutAfterChunks?: number;
}

export type FailureKind =
  | "unauthorized"       // 401
  | "forbidden"          // 403
  | "unknown_model"      // 404
  | "bad_request"        // 400
  | "rate_limited"       // 429 with retry-after
  | "quota_exhausted"    // the family's "credit used up" answer
  | "server_error"       // 500
  | "overloaded"         // Anthropic 529, 503 for the others
  | "overloaded_in_stream"; // the stream starts, then carries the family's error event

export interface FailureStep {
  failure: FailureKind;
  /** For rate_limited: the retry-after the double sends (default 7). */
  retryAfterSeconds?: number;
  /** For overloaded_in_stream: the text whose first chunk goes out before the error event. */
  chunks?: string[];
}

export type Step = AnswerStep | FailureStep;

export const isFailure = (step: Step): step is FailureStep => "failure" in step;

/** The double's default answer: deterministic, from the last question. */
export function defaultChunks(question: string): string[] {
  const words = question.replace(/\s+/g, " ").trim().split(" ").slice(0, 12).join(" ");
  return ["Answer ", "to: ", words || "(empty)", "."];
}

export const estimateTokens = (characters: number) => Math.max(1, Math.ceil(characters / 4));

/** The answer a step gives, with every count filled in. */
export interface ResolvedAnswer {
  chunks: string[];
  stop: StopReason;
  inputTokens: number;
  outputTokens: number;
  cachedTokens: number;
  cacheWriteTokens: number;
  firstTokenDelayMs: number;
  chunkDelayMs: number;
  cutAfterChunks: number | null;
}

export function resolveAnswer(step: AnswerStep, question: string, requestCharacters: number): ResolvedAnswer {
  const chunks = step.chunks ?? defaultChunks(question);
  return {
    chunks,
    stop: step.stop ?? "end",
    inputTokens: step.inputTokens ?? estimateTokens(requestCharacters),
    outputTokens: step.outputTokens ?? estimateTokens(chunks.join("").length),
    cachedTokens: step.cachedTokens ?? 0,
    cacheWriteTokens: step.cacheWriteTokens ?? 0,
    firstTokenDelayMs: step.firstTokenDelayMs ?? 0,
    chunkDelayMs: step.chunkDelayMs ?? 0,
    cutAfterChunks: step.cutAfterChunks ?? null,
  };
}

const FAILURE_KINDS: readonly FailureKind[] = [
  "unauthorized", "forbidden", "unknown_model", "bad_request", "rate_limited", "quota_exhausted",
  "server_error", "overloaded", "overloaded_in_stream",
];
const COUNTS = ["inputTokens", "outputTokens", "cachedTokens", "cacheWriteTokens", "firstTokenDelayMs", "chunkDelayMs", "cutAfterChunks", "retryAfterSeconds"] as const;
const FIELDS = new Set<string>(["chunks", "stop", "failure", ...COUNTS]);

/** Why a step (from a test or from /_double/script) cannot be used, or null. */
export function stepProblem(step: unknown): string | null {
  if (step === null || typeof step !== "object" || Array.isArray(step)) return "a step must be a JSON object";
  const fields = step as Record<string, unknown>;
  for (const name of Object.keys(fields)) if (!FIELDS.has(name)) return `unknown step field "${name}"`;
  if ("failure" in fields && !FAILURE_KINDS.includes(fields.failure as FailureKind)) {
    return `failure must be one of ${FAILURE_KINDS.join(", ")}`;
  }
  if ("chunks" in fields && !(Array.isArray(fields.chunks) && fields.chunks.every((c) => typeof c === "string"))) {
    return "chunks must be a list of texts";
  }
  if ("stop" in fields && !["end", "max_tokens", "other"].includes(fields.stop as string)) return "stop must be end, max_tokens or other";
  for (const name of COUNTS) {
    const value = fields[name];
    if (value !== undefined && !(Number.isInteger(value) && (value as number) >= 0)) return `${name} must be a whole number from 0`;
  }
  return null;
}
