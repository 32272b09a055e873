// The key test: one tiny call to the provider with the stored key, through
// the provider adapters, and its outcome in the words the interface shows.
// The key goes to the provider and nowhere else: not into a message, a
// record or the log.

import { checkKey, ProviderError, type ProviderFamily } from "../../shared/providers/mod.ts";

/** The longest a key test may take before the provider counts as not reachable. */
export const KEY_TEST_TIMEOUT_MS = 15_000;

/**
 * Asked for when the company uses no model with the key yet. No provider has
 * a model of this name, and each checks the key before it looks for the
 * model: a wrong key is refused (401, 403, Gemini's API_KEY_INVALID), a right
 * one gets "not found".
 */
export const PROBE_MODEL = "corvane-key-check";

export const KEY_WORKS = "Key works.";
export const KEY_REJECTED = "Key rejected by provider.";
export const NOT_REACHABLE = "Provider not reachable — check the internet connection and try again.";
export const NOT_TESTED = "The key test did not succeed.";

export interface KeyTarget {
  family: ProviderFamily;
  apiKey: string;
  baseUrl: string | null;
  /** A model the company uses with this key, or null. */
  model: string | null;
}

export interface KeyTestOutcome {
  status: "active" | "error";
  message: string;
  /** The model asked for. */
  model: string;
}

export async function testKey(target: KeyTarget, timeoutMs = KEY_TEST_TIMEOUT_MS): Promise<KeyTestOutcome> {
  const model = target.model ?? PROBE_MODEL;
  try {
    await checkKey({ family: target.family, apiKey: target.apiKey, model, baseUrl: target.baseUrl },
      AbortSignal.timeout(timeoutMs));
    return { status: "active", message: KEY_WORKS, model };
  } catch (error) {
    return { ...outcomeOf(error), model };
  }
}

/** What a failed check says about the key. */
export function outcomeOf(error: unknown): { status: "active" | "error"; message: string } {
  if (!(error instanceof ProviderError)) return { status: "error", message: NOT_TESTED };
  // The provider accepted the key and did not know the model (or deployment).
  if (error.code === "INTERNAL" && error.status === 404) return { status: "active", message: KEY_WORKS };
  if (error.code === "PROVIDER_KEY") return { status: "error", message: KEY_REJECTED };
  const refusedWith = error.status !== null && error.status >= 400 && error.status <= 599 ? error.status : null;
  if (refusedWith !== null) return { status: "error", message: `Provider error (${refusedWith}).` };
  // No answer at all, none in time, or one that broke off.
  if (error.code === "TIMEOUT" || error.code === "ABORTED" || error.code === "PROVIDER_DOWN") {
    return { status: "error", message: NOT_REACHABLE };
  }
  return { status: "error", message: NOT_TESTED };
}
