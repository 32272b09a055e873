// The fields of the admin-settings actions on records, notifications,
// notices, branding and versions, checked before anything reaches the
// database (which checks them again). A broken rule is BAD_REQUEST with a
// message that names the field, or the text the interface shows for it.

import { badRequest } from "../../shared/errors.ts";
import {
  charCount,
  DOMAIN_ID,
  LINE_BREAK,
  matching,
  onlyFields,
  reason,
  UUID,
  type Body,
} from "../../shared/validate.ts";
import { flag, integer } from "./request.ts";

// Control characters other than tab and line breaks (C0, DEL, C1).
// deno-lint-ignore no-control-regex
const CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f]/;
const given = (body: Body, name: string) => body[name] !== undefined && body[name] !== null;

/** A date-time with its offset, as the database reads it (2025-06-01T00:00:00+05:30). */
export const MOMENT = /^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}(:[0-9]{2}(\.[0-9]{1,6})?)?(Z|[+-][0-9]{2}:[0-9]{2})$/;

/** The instant of a date-time with offset, or null when it is not one. */
export function momentOf(value: unknown): number | null {
  if (typeof value !== "string" || !MOMENT.test(value)) return null;
  const at = Date.parse(value);
  return Number.isNaN(at) ? null : at;
}

/** The tables whose records a legal hold can keep. */
export const RECORD_TABLES = ["login_events", "prompt_log", "prompt_result", "answer_store", "upload_log", "export_log",
  "usage_daily", "notifications"] as const;

// ---- Retention and legal holds ------------------------------------------------------

export function readRetention(body: Body) {
  onlyFields(body, ["action", "logRetentionDays", "answerRetentionDays", "reason"]);
  return {
    logRetentionDays: integer(body, "logRetentionDays", 30, 36_500),
    answerRetentionDays: integer(body, "answerRetentionDays", 0, 3_650),
    reason: reason(body),
  };
}

const HOLD_FILTER_RULE =
  "filter may name record tables (each once), userId, domainId, after and before (date-times with offset, after earlier).";

/** A legal hold's filter: optional tables, userId, domainId, after, before; {} holds everything. */
export function holdFilter(value: unknown): Record<string, unknown> {
  if (value === undefined || value === null) return {};
  if (typeof value !== "object" || Array.isArray(value)) throw badRequest(HOLD_FILTER_RULE);
  const filter = value as Body;
  onlyFields(filter, ["tables", "userId", "domainId", "after", "before"], "filter");
  const out: Record<string, unknown> = {};
  if (given(filter, "tables")) {
    const tables = filter.tables;
    if (!Array.isArray(tables) || tables.length === 0 || new Set(tables).size !== tables.length ||
        !tables.every((t) => (RECORD_TABLES as readonly unknown[]).includes(t))) {
      throw badRequest(HOLD_FILTER_RULE);
    }
    out.tables = tables;
  }
  if (given(filter, "userId")) out.userId = matching(filter, "userId", UUID, "a UUID");
  if (given(filter, "domainId")) out.domainId = matching(filter, "domainId", DOMAIN_ID, "a domain id");
  for (const edge of ["after", "before"] as const) {
    if (!given(filter, edge)) continue;
    if (momentOf(filter[edge]) === null) throw badRequest(HOLD_FILTER_RULE);
    out[edge] = filter[edge];
  }
  if (out.after !== undefined && out.before !== undefined && momentOf(out.after)! >= momentOf(out.before)!) {
    throw badRequest(HOLD_FILTER_RULE);
  }
  return out;
}

export function readAddLegalHold(body: Body) {
  onlyFields(body, ["action", "filter", "reason"]);
  return { filter: holdFilter(body.filter), reason: reason(body) };
}

export function readReleaseLegalHold(body: Body) {
  onlyFields(body, ["action", "holdId", "reason"]);
  return { holdId: matching(body, "holdId", UUID, "a UUID"), reason: reason(body) };
}

// ---- Notifications and notices --------------------------------------------------------

export function readNotificationRule(body: Body) {
  onlyFields(body, ["action", "type", "enabled"]);
  return { type: matching(body, "type", /^[a-z][a-z0-9_]{1,39}$/, "a notification type"), enabled: flag(body, "enabled") };
}

export const NOTICE_TITLE_ERROR = "Please give a title on one line (up to 120 characters).";
export const NOTICE_BODY_ERROR = "Please write the notice (up to 2,000 characters).";
export const NOTICE_END_ERROR = "The end of the notice must be in the future.";

/** A notice's text as it is kept: line ends as \n, trimmed. */
export function noticeBodyOf(text: string): string {
  return text.replace(/\r\n?/g, "\n").replace(/^[ \t\n]+|[ \t\n]+$/g, "");
}

export function readAddNotice(body: Body) {
  onlyFields(body, ["action", "title", "body", "domainId", "expiresAt"]);
  const title = typeof body.title === "string" ? body.title.trim() : "";
  if (charCount(title) < 1 || charCount(title) > 120 || LINE_BREAK.test(title) || CONTROL.test(title)) {
    throw badRequest(NOTICE_TITLE_ERROR);
  }
  const text = typeof body.body === "string" ? noticeBodyOf(body.body) : "";
  if (charCount(text) < 1 || charCount(text) > 2_000 || CONTROL.test(text.replace(/[\n\t]/g, "")) ||
      /[\u0085\u2028\u2029]/.test(text)) {
    throw badRequest(NOTICE_BODY_ERROR);
  }
  const domainId = given(body, "domainId") ? matching(body, "domainId", DOMAIN_ID, "a domain id") : null;
  let expiresAt: string | null = null;
  if (given(body, "expiresAt")) {
    const at = momentOf(body.expiresAt);
    if (at === null) throw badRequest("expiresAt must be a date and time with its offset.");
    if (at <= Date.now()) throw badRequest(NOTICE_END_ERROR);
    expiresAt = body.expiresAt as string;
  }
  return { title, body: text, domainId, expiresAt };
}

export function readEndNotice(body: Body) {
  onlyFields(body, ["action", "noticeId", "reason"]);
  return { noticeId: matching(body, "noticeId", UUID, "a UUID"), reason: given(body, "reason") ? reason(body) : null };
}

// ---- Branding and versions ---------------------------------------------------------------

export const APP_NAME_ERROR = "Use 2–30 letters, digits, spaces or . - & ' ( ).";
export const COMPANY_NAME_ERROR = "Please give the company name on one line (up to 120 characters).";

// Letters of every script (with the vowel signs of Devanagari and Telugu), digits and a little punctuation.
const APP_NAME_CHAR = /^[\p{Alphabetic}\u0900-\u097f\u0c00-\u0c7f0-9 .\-&'()]$/u;
const APP_NAME_PUNCTUATION = new Set([" ", ".", "-", "&", "'", "(", ")"]);
const RESERVED_DEVICE = /^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$/i;

export function isAppName(name: unknown): name is string {
  if (typeof name !== "string") return false;
  const chars = [...name];
  return chars.length >= 2 && chars.length <= 30 && !name.startsWith(" ") && !name.endsWith(" ") &&
    chars.every((c) => APP_NAME_CHAR.test(c)) &&
    !chars.every((c) => APP_NAME_PUNCTUATION.has(c)) &&
    !RESERVED_DEVICE.test(name.split(".", 1)[0].trim());
}

export function readPrepareLogo(body: Body) {
  onlyFields(body, ["action"]);
  return {};
}

export function readApplyBranding(body: Body) {
  onlyFields(body, ["action", "appDisplayName", "companyName", "logoVersion"]);
  if (!isAppName(body.appDisplayName)) throw badRequest(APP_NAME_ERROR);
  const companyName = typeof body.companyName === "string" ? body.companyName.trim() : "";
  if (charCount(companyName) < 1 || charCount(companyName) > 120 || LINE_BREAK.test(companyName) ||
      CONTROL.test(companyName)) {
    throw badRequest(COMPANY_NAME_ERROR);
  }
  return {
    appDisplayName: body.appDisplayName,
    companyName,
    logoVersion: integer(body, "logoVersion", 0, 2_147_483_647),
  };
}

export function readRevertBranding(body: Body) {
  onlyFields(body, ["action", "reason"]);
  return { reason: reason(body) };
}

/** Versions as releases are numbered (1.2.3, with an optional suffix). */
const RELEASE_VERSION = /^[0-9]{1,5}\.[0-9]{1,5}\.[0-9]{1,5}(?:[-+][A-Za-z0-9.-]{1,40})?$/;

export function readApproveVersion(body: Body) {
  onlyFields(body, ["action", "version"]);
  return { version: matching(body, "version", RELEASE_VERSION, "a version like 1.2.3") };
}
