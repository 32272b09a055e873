// Rules on values the auth service accepts: passwords (length and required
// characters, as the auth configuration sets them), e-mail addresses and ban
// durations (Go duration text, as the admin API takes them).

import { authError, validationFailed } from "./errors.ts";
import type { HttpError } from "../http.ts";

export interface PasswordPolicy {
  minLength: number;
  /** Groups of characters separated by ":"; a password needs one of each group. */
  requiredCharacters: string;
}

// bcrypt reads no more than 72 bytes; a longer password would be cut silently.
const MAX_PASSWORD_BYTES = 72;

/** The refusal for a password the policy does not accept, or null. */
export function passwordRefusal(password: unknown, policy: PasswordPolicy): HttpError | null {
  if (typeof password !== "string") return validationFailed("Password must be a string");
  if (Buffer.byteLength(password, "utf8") > MAX_PASSWORD_BYTES) {
    return validationFailed(`Password cannot be longer than ${MAX_PASSWORD_BYTES} characters`);
  }
  const reasons: string[] = [];
  if ([...password].length < policy.minLength) reasons.push("length");
  const groups = policy.requiredCharacters.split(":").filter((group) => group !== "");
  if (groups.some((group) => ![...password].some((char) => group.includes(char)))) reasons.push("characters");
  if (reasons.length === 0) return null;
  const message = reasons.includes("length")
    ? `Password should be at least ${policy.minLength} characters.`
    : `Password should contain at least one character of each: ${groups.join(", ")}.`;
  const refusal = authError(422, "weak_password", message);
  (refusal.body as Record<string, unknown>).weak_password = { reasons };
  return refusal;
}

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** The address in the form it is stored (trimmed, lower case), or null when it is not one. */
export function normalEmail(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const email = value.trim().toLowerCase();
  return email.length <= 255 && EMAIL.test(email) ? email : null;
}

const DURATION_UNITS_MS: Record<string, number> = {
  ns: 1e-6,
  us: 1e-3,
  "µs": 1e-3,
  "μs": 1e-3,
  ms: 1,
  s: 1000,
  m: 60_000,
  h: 3_600_000,
};

/**
 * A ban duration in milliseconds: "none" is null (lifts a ban), otherwise a
 * Go duration such as "24h", "1h30m" or "876000h". Throws a refusal otherwise.
 */
export function banDurationMs(text: unknown): number | null {
  if (text === "none") return null;
  if (typeof text !== "string" || text === "") throw validationFailed("ban_duration: invalid duration");
  const pattern = /(\d+(?:\.\d+)?)(ns|us|µs|μs|ms|s|m|h)/gy;
  let total = 0;
  let consumed = 0;
  for (let match = pattern.exec(text); match; match = pattern.exec(text)) {
    total += Number(match[1]) * DURATION_UNITS_MS[match[2]];
    consumed = pattern.lastIndex;
  }
  if (consumed !== text.length || total <= 0) throw validationFailed("ban_duration: invalid duration");
  return total;
}
