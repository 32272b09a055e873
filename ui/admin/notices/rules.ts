// The rules of notices on Home and of the notification switches: the notice's
// title, text and last day (an IST day, whose end is when the notice stops
// showing), and what each notification type's switch says.

import { NOT_ONE_LINE } from '../forms/rules';
import { istDayKey } from '../time';

export const TITLE_ERROR = 'Please give a title on one line (up to 120 characters).';
export const BODY_ERROR = 'Please write the notice (up to 2,000 characters).';
export const LAST_DAY_ERROR = 'The last day must be today or later.';

export const TITLE_MAX = 120;
export const BODY_MAX = 2_000;

const chars = (text: string) => [...text].length;

/** The title as it is sent: without spaces around it. */
export function noticeTitleOf(typed: string): string {
  return typed.trim();
}

// Control characters the company server refuses in a title beyond those of one line.
const C1_CONTROLS = /[\u0080-\u009f]/;

export function noticeTitleError(typed: string): string | null {
  const title = noticeTitleOf(typed);
  return NOT_ONE_LINE.test(typed) || C1_CONTROLS.test(typed) || chars(title) < 1 || chars(title) > TITLE_MAX ? TITLE_ERROR : null;
}

/** The notice's text as it is sent: line ends as line feeds, without blank space around it. */
export function noticeBodyOf(typed: string): string {
  return typed.replace(/\r\n?/g, '\n').trim();
}

// Control characters other than line feeds and tabs, and the Unicode line and paragraph separators.
const BODY_CONTROLS = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u2028\u2029]/;

export function noticeBodyError(typed: string): string | null {
  const body = noticeBodyOf(typed);
  return BODY_CONTROLS.test(body) || chars(body) < 1 || chars(body) > BODY_MAX ? BODY_ERROR : null;
}

const DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

/** A day as a date field gives it (YYYY-MM-DD), or null when it is not a day of the calendar. */
export function parseDay(text: string): { year: number; month: number; day: number } | null {
  const match = DAY.exec(text.trim());
  if (!match) return null;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(Date.UTC(year, month - 1, day));
  if (date.getUTCFullYear() !== year || date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day) return null;
  return { year, month, day };
}

/** The error of the optional last day, or null: empty, or an IST day from today on. */
export function lastDayError(text: string, now: Date): string | null {
  if (text.trim() === '') return null;
  const day = parseDay(text);
  if (!day) return LAST_DAY_ERROR;
  return text.trim() < istDayKey(now) ? LAST_DAY_ERROR : null;
}

/**
 * The moment a notice with this last day stops showing: the end of that day
 * in India time, which is when the next IST day begins, written as the
 * company server takes a moment (a date and time with its offset,
 * 2027-01-01T00:00:00+05:30). Null for no last day.
 */
export function expiresAtOf(text: string): string | null {
  if (text.trim() === '') return null;
  const day = parseDay(text);
  if (!day) throw new Error('not a day');
  const next = new Date(Date.UTC(day.year, day.month - 1, day.day + 1));
  const two = (n: number) => String(n).padStart(2, '0');
  return `${next.getUTCFullYear()}-${two(next.getUTCMonth() + 1)}-${two(next.getUTCDate())}T00:00:00+05:30`;
}

/** The last IST day a notice is shown, from the moment it stops showing. */
export function lastDayOf(expiresAt: Date): Date {
  return new Date(expiresAt.getTime() - 1);
}

export interface NoticeForm {
  title: string;
  /** A domain id, or '' for all domains. */
  domainId: string;
  lastDay: string;
  body: string;
}

export const EMPTY_NOTICE: NoticeForm = { title: '', domainId: '', lastDay: '', body: '' };

export interface NoticeErrors {
  title?: string;
  body?: string;
  lastDay?: string;
}

export function noticeErrors(form: NoticeForm, now: Date): NoticeErrors {
  const errors: NoticeErrors = {};
  const title = noticeTitleError(form.title);
  const body = noticeBodyError(form.body);
  const lastDay = lastDayError(form.lastDay, now);
  if (title) errors.title = title;
  if (body) errors.body = body;
  if (lastDay) errors.lastDay = lastDay;
  return errors;
}

/** The fields of `addNotice`. */
export function noticeRequest(form: NoticeForm): { title: string; body: string; domainId: string | null; expiresAt: string | null } {
  return {
    title: noticeTitleOf(form.title),
    body: noticeBodyOf(form.body),
    domainId: form.domainId === '' ? null : form.domainId,
    expiresAt: expiresAtOf(form.lastDay),
  };
}

// ---- Which events notify -------------------------------------------------------------

export const ALWAYS_ON_TEXT = 'New uploads, Level-2 password use and break-glass recovery always notify.';

/** The notification types in the order the section lists them. */
export const NOTIFICATION_TYPES: readonly string[] = [
  'upload',
  'level2_used',
  'level2_locked',
  'account_locked',
  'failed_logins',
  'blocked_prompts',
  'budget_80',
  'budget_100',
  'provider_error',
  'new_version',
  'deletion',
  'recovery_used',
  'admin_password_reset',
  'break_glass',
];

export interface NotificationRule {
  type: string;
  label: string;
  enabled: boolean;
  locked: boolean;
}

/** "Notify: New upload" */
export function ruleSwitchLabel(rule: Pick<NotificationRule, 'label'>): string {
  return `Notify: ${rule.label}`;
}

/** Whether the switch shows ON: a locked type always does. */
export function ruleIsOn(rule: NotificationRule): boolean {
  return rule.locked || rule.enabled;
}

const TYPE = /^[a-z][a-z0-9_]{1,39}$/;

/** The rule of a row, or null when the row does not have its shape. */
export function notificationRuleOf(value: unknown): NotificationRule | null {
  if (typeof value !== 'object' || value === null) return null;
  const row = value as Record<string, unknown>;
  if (typeof row.type !== 'string' || !TYPE.test(row.type)) return null;
  if (typeof row.label !== 'string' || row.label.trim() === '' || chars(row.label) > 80) return null;
  if (typeof row.enabled !== 'boolean' || typeof row.locked !== 'boolean') return null;
  return { type: row.type, label: row.label, enabled: row.enabled, locked: row.locked };
}

/** Rules in the section's order: the known types first, any others after them by type. */
export function orderRules(rules: readonly NotificationRule[]): NotificationRule[] {
  const rank = (type: string) => {
    const at = NOTIFICATION_TYPES.indexOf(type);
    return at < 0 ? NOTIFICATION_TYPES.length : at;
  };
  return [...rules].sort((a, b) => rank(a.type) - rank(b.type) || (a.type < b.type ? -1 : a.type > b.type ? 1 : 0));
}
