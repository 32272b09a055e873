// Field rules for request bodies. Every function checks every field before it
// touches the database; a failed rule is BAD_REQUEST with a message that names
// the field and never repeats its value.

import { badRequest } from "./errors.ts";
import { fromBase64Url } from "./encoding.ts";

export const LINE_BREAK = /[\n\r\u000b\u000c\u0085\u2028\u2029]/;
const CONTROL = /[\u0000-\u0008\u000e-\u001f\u007f]/;
export const DEVICE_ID = /^[0-9a-f]{32}$/;
export const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
export const APP_VERSION = /^[0-9]{1,9}\.[0-9]{1,9}\.[0-9]{1,9}(?:[-+][A-Za-z0-9.-]{1,40})?$/;
/** Usernames as administrators create them: 3–32, lower case. */
export const USERNAME = /^[a-z0-9][a-z0-9._-]{2,31}$/;

export type Body = Record<string, unknown>;

/** Characters as people count them (code points), without building an array of them. */
export function charCount(text: string): number {
  let surrogatePairs = 0;
  for (let i = 0; i + 1 < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit >= 0xd800 && unit <= 0xdbff) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        surrogatePairs++;
        i++;
      }
    }
  }
  return text.length - surrogatePairs;
}
const utf8Length = (text: string) => new TextEncoder().encode(text).length;

export function onlyFields(body: Body, allowed: readonly string[], what = "The request"): void {
  if (Object.keys(body).some((key) => !allowed.includes(key))) throw badRequest(`${what} has unknown fields.`);
}

/** A text of min..max characters on one line, without control characters. */
export function oneLine(body: Body, name: string, min: number, max: number): string {
  const value = body[name];
  if (typeof value !== "string" || charCount(value) < min || charCount(value) > max ||
      LINE_BREAK.test(value) || CONTROL.test(value)) {
    throw badRequest(`${name} must be one line of ${min} to ${max} characters.`);
  }
  return value;
}

/** A name as people type it: trimmed, then min..max characters on one line. Answers the trimmed text. */
export function trimmedLine(body: Body, name: string, min: number, max: number): string {
  const value = body[name];
  if (typeof value !== "string") throw badRequest(`${name} must be one line of ${min} to ${max} characters.`);
  return oneLine({ [name]: value.trim() }, name, min, max);
}

/** A password as typed, to be checked by the auth service: min..max characters. */
export function password(body: Body, name: string, min: number, max: number): string {
  const value = body[name];
  if (typeof value !== "string" || charCount(value) < min || charCount(value) > max) {
    throw badRequest(`${name} must have ${min} to ${max} characters.`);
  }
  return value;
}

/**
 * A new password: 10–72 characters and at most 72 bytes (all that bcrypt
 * reads), with an ASCII letter and a digit — the auth service's own rule, so
 * a password it would refuse is refused here with BAD_REQUEST first.
 */
export function newPassword(body: Body, name: string): string {
  const value = body[name];
  if (typeof value !== "string" || charCount(value) < 10 || charCount(value) > 72 || utf8Length(value) > 72 ||
      !/[A-Za-z]/.test(value) || !/[0-9]/.test(value)) {
    throw badRequest(`${name} must have 10 to 72 characters with at least one letter and one digit.`);
  }
  return value;
}

export function matching(body: Body, name: string, pattern: RegExp, description: string): string {
  const value = body[name];
  if (typeof value !== "string" || !pattern.test(value)) throw badRequest(`${name} must be ${description}.`);
  return value;
}

export function wholeNumber(body: Body, name: string): number {
  const value = body[name];
  if (typeof value !== "number" || !Number.isSafeInteger(value) || value < 0) {
    throw badRequest(`${name} must be a whole number.`);
  }
  return value;
}

/** Bytes sent as unpadded base64url, of exactly `length` bytes. */
export function binary(body: Body, name: string, length: number): Uint8Array<ArrayBuffer> {
  const value = body[name];
  const bytes = typeof value === "string" ? fromBase64Url(value) : null;
  if (!bytes || bytes.length !== length) throw badRequest(`${name} must be ${length} bytes in base64url.`);
  return bytes;
}

export function choice<T extends string>(body: Body, name: string, allowed: readonly T[]): T {
  const value = body[name];
  if (typeof value !== "string" || !(allowed as readonly string[]).includes(value)) {
    throw badRequest(`${name} must be one of ${allowed.join(", ")}.`);
  }
  return value as T;
}

/** A reason for an audited change: 3..200 characters on one line, not blank. */
export function reason(body: Body, name = "reason", min = 3): string {
  const value = oneLine(body, name, min, 200);
  if (charCount(value.trim()) < min) throw badRequest(`${name} must have at least ${min} characters.`);
  return value.trim();
}

/** Domain ids as the catalogue has them (QQV, ENG, …). */
export const DOMAIN_ID = /^[A-Z][A-Z0-9_]{1,15}$/;

/** Whether the body sets `name` at all (null counts as set: it clears a value). */
export const hasField = (body: Body, name: string): boolean => Object.hasOwn(body, name);

/** A whole number from min to max, or null; a field left out is null too. */
export function wholeNumberOrNull(body: Body, name: string, min: number, max: number): number | null {
  const value = body[name];
  if (value === undefined || value === null) return null;
  if (typeof value !== "number" || !Number.isSafeInteger(value) || value < min || value > max) {
    throw badRequest(`${name} must be a whole number from ${min} to ${max}, or null.`);
  }
  return value;
}

/** A text of `pattern`, or null; a field left out is null too. */
export function matchingOrNull(body: Body, name: string, pattern: RegExp, description: string): string | null {
  const value = body[name];
  if (value === undefined || value === null) return null;
  return matching(body, name, pattern, description);
}
