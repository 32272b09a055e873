// The rules of Data & Retention: the retention periods, the record kinds with
// their labels, the filters of legal holds and deletions (IST calendar days
// sent as instants with their offset), and what a deletion preview and result
// say.

import { formatCount, parseWholeNumber, wholeNumberMessage } from '../forms/rules';
import { istDate, istDateTime } from '../time';

// ---- Retention -------------------------------------------------------------------------

export const LOG_DAYS = { min: 30, max: 36_500, unit: 'days' } as const;
export const ANSWER_DAYS = { min: 1, max: 3_650, unit: 'days' } as const;
export const DEFAULT_LOG_DAYS = 1_095;

export interface Retention {
  logRetentionDays: number;
  /** 0: answer texts are not stored. */
  answerRetentionDays: number;
}

export interface RetentionForm {
  logDays: string;
  keepAnswers: boolean;
  answerDays: string;
}

export interface RetentionErrors {
  logDays?: string;
  answerDays?: string;
}

export function retentionFormOf(saved: Retention): RetentionForm {
  return {
    logDays: formatCount(saved.logRetentionDays),
    keepAnswers: saved.answerRetentionDays > 0,
    answerDays: saved.answerRetentionDays > 0 ? formatCount(saved.answerRetentionDays) : '',
  };
}

function daysIn(text: string, range: { min: number; max: number }): number | null {
  const value = parseWholeNumber(text);
  return value !== null && value >= range.min && value <= range.max ? value : null;
}

/** The periods of a form, or its errors: "Enter a whole number of days from 30 to 36,500." */
export function readRetention(form: RetentionForm): { retention: Retention } | { errors: RetentionErrors } {
  const errors: RetentionErrors = {};
  const logDays = daysIn(form.logDays, LOG_DAYS);
  if (logDays === null) errors.logDays = wholeNumberMessage(LOG_DAYS);
  let answerDays = 0;
  if (form.keepAnswers) {
    const typed = daysIn(form.answerDays, ANSWER_DAYS);
    if (typed === null) errors.answerDays = wholeNumberMessage(ANSWER_DAYS);
    else answerDays = typed;
  }
  if (logDays === null || errors.answerDays) return { errors };
  return { retention: { logRetentionDays: logDays, answerRetentionDays: answerDays } };
}

const days = (n: number) => `${formatCount(n)} ${n === 1 ? 'day' : 'days'}`;

export const LOG_KINDS_TEXT = 'sign-ins, questions, uploads (with their files), downloads, daily usage and notifications';

/**
 * What the confirmation of new periods says: each period, and for a period
 * shorter than the saved one, what tonight's clean-up deletes.
 */
export function retentionSentences(saved: Retention, next: Retention): string[] {
  const sentences = [`Logs and uploads are kept for ${days(next.logRetentionDays)}.`];
  sentences.push(
    next.answerRetentionDays === 0
      ? 'Answer text is not stored.'
      : `Answer text is kept for ${days(next.answerRetentionDays)}.`,
  );
  if (next.logRetentionDays < saved.logRetentionDays) {
    sentences.push(
      `Tonight at 02:00 IST the clean-up deletes ${LOG_KINDS_TEXT} older than ${days(next.logRetentionDays)}, except records under a legal hold.`,
    );
  }
  if (next.answerRetentionDays < saved.answerRetentionDays) {
    sentences.push(
      next.answerRetentionDays === 0
        ? 'Tonight at 02:00 IST the clean-up deletes every stored answer text, except those under a legal hold.'
        : `Tonight at 02:00 IST the clean-up deletes stored answer texts older than ${days(next.answerRetentionDays)}, except those under a legal hold.`,
    );
  }
  return sentences;
}

export function sameRetention(a: Retention, b: Retention): boolean {
  return a.logRetentionDays === b.logRetentionDays && a.answerRetentionDays === b.answerRetentionDays;
}

// ---- Record kinds ----------------------------------------------------------------------

/** The record tables a legal hold can name, with their labels. */
export const RECORD_TABLES = [
  { table: 'login_events', label: 'Sign-ins' },
  { table: 'prompt_log', label: 'Prompts' },
  { table: 'prompt_result', label: 'Prompt results' },
  { table: 'upload_log', label: 'Uploads' },
  { table: 'export_log', label: 'Downloads' },
  { table: 'answer_store', label: 'Stored answers' },
  { table: 'usage_daily', label: 'Daily usage' },
  { table: 'notifications', label: 'Notifications' },
] as const;

export type RecordTable = (typeof RECORD_TABLES)[number]['table'];

export function recordTableLabel(table: string): string {
  return RECORD_TABLES.find((t) => t.table === table)?.label ?? table;
}

/** The tables records can be deleted from, as "Delete records" names them. */
export const DELETABLE_TABLES = [
  { table: 'login_events', label: 'Sign-ins' },
  { table: 'prompt_log', label: 'Questions (with their results and stored answers)' },
  { table: 'upload_log', label: 'Uploads (with the uploaded files)' },
  { table: 'export_log', label: 'Downloads' },
  { table: 'usage_daily', label: 'Daily usage' },
  { table: 'notifications', label: 'Notifications' },
  { table: 'answer_store', label: 'Stored answer texts' },
] as const;

export type DeletableTable = (typeof DELETABLE_TABLES)[number]['table'];

export function isDeletableTable(value: string): value is DeletableTable {
  return DELETABLE_TABLES.some((t) => t.table === value);
}

// ---- IST days as instants -----------------------------------------------------------------

const DAY_TEXT = /^(\d{2})-(\d{2})-(\d{4})$/;
const IST_OFFSET_MS = 19_800_000;
const DAY_MS = 86_400_000;
const two = (n: number) => String(n).padStart(2, '0');

export interface CalendarDay {
  year: number;
  month: number;
  day: number;
}

/** A day typed as DD-MM-YYYY, or null when it is not a real calendar day. */
export function parseDay(text: string): CalendarDay | null {
  const match = DAY_TEXT.exec(text.trim());
  if (!match) return null;
  const [day, month, year] = [Number(match[1]), Number(match[2]), Number(match[3])];
  if (year < 2000 || year > 9999 || month < 1 || month > 12 || day < 1) return null;
  const date = new Date(Date.UTC(year, month - 1, day));
  if (date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day) return null;
  return { year, month, day };
}

/** The instant an IST calendar day starts. */
export function istDayStart(day: CalendarDay): Date {
  return new Date(Date.UTC(day.year, day.month - 1, day.day) - IST_OFFSET_MS);
}

/** An instant as the server reads it, in IST with its offset: 2025-06-01T00:00:00+05:30. */
export function istInstantText(at: Date): string {
  const d = new Date(at.getTime() + IST_OFFSET_MS);
  return (
    `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}` +
    `T${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())}+05:30`
  );
}

// ---- Filters -------------------------------------------------------------------------------

export const START_DATE_INVALID = 'The start date is not valid.';
export const END_DATE_INVALID = 'The end date is not valid.';
export const START_AFTER_END = 'The start date is after the end date.';
export const NO_FILTER = 'Choose at least one filter, for example a “To” date.';
export const NOTIFICATIONS_DATES_ONLY = 'Notifications can be filtered by date only.';

/** What a filter form holds: days as typed (DD-MM-YYYY or empty), a user id and a domain id (or empty). */
export interface FilterForm {
  from: string;
  to: string;
  userId: string;
  domainId: string;
}

export const EMPTY_FILTER_FORM: FilterForm = { from: '', to: '', userId: '', domainId: '' };

export interface RecordFilter {
  /** Records at or after this instant (the start of the "From" day). */
  after?: string;
  /** Records before this instant (the start of the day after the "To" day). */
  before?: string;
  userId?: string;
  domainId?: string;
}

export interface FilterErrors {
  from?: string;
  to?: string;
  /** About the filter as a whole. */
  filter?: string;
}

/** The dates of a form as instants, or their errors. */
function readDates(form: FilterForm): { after?: Date; before?: Date; errors: FilterErrors } {
  const errors: FilterErrors = {};
  let after: Date | undefined;
  let before: Date | undefined;
  if (form.from.trim() !== '') {
    const day = parseDay(form.from);
    if (day) after = istDayStart(day);
    else errors.from = START_DATE_INVALID;
  }
  if (form.to.trim() !== '') {
    const day = parseDay(form.to);
    if (day) before = new Date(istDayStart(day).getTime() + DAY_MS);
    else errors.to = END_DATE_INVALID;
  }
  if (after && before && after.getTime() >= before.getTime()) errors.from = START_AFTER_END;
  return { after, before, errors };
}

function filterOf(dates: { after?: Date; before?: Date }, form: FilterForm): RecordFilter {
  const filter: RecordFilter = {};
  if (dates.after) filter.after = istInstantText(dates.after);
  if (dates.before) filter.before = istInstantText(dates.before);
  if (form.userId !== '') filter.userId = form.userId;
  if (form.domainId !== '') filter.domainId = form.domainId;
  return filter;
}

/** The filter of "Delete records", or its errors: at least one filter; notifications by date only. */
export function readDeletionFilter(table: DeletableTable, form: FilterForm): { filter: RecordFilter } | { errors: FilterErrors } {
  const dates = readDates(form);
  const errors = { ...dates.errors };
  if (table === 'notifications' && (form.userId !== '' || form.domainId !== '')) errors.filter = NOTIFICATIONS_DATES_ONLY;
  const filter = filterOf(dates, form);
  if (!errors.from && !errors.to && !errors.filter && Object.keys(filter).length === 0) errors.filter = NO_FILTER;
  return Object.keys(errors).length > 0 ? { errors } : { filter };
}

export interface HoldFilter extends RecordFilter {
  /** The record kinds held; left out, every kind is. */
  tables?: RecordTable[];
}

/** The filter of a new legal hold, or its errors. No ticked kind holds every kind; an empty filter holds every record. */
export function readHoldFilter(tables: readonly RecordTable[], form: FilterForm): { filter: HoldFilter } | { errors: FilterErrors } {
  const dates = readDates(form);
  if (Object.keys(dates.errors).length > 0) return { errors: dates.errors };
  const filter: HoldFilter = {};
  // In the order of the list, each once.
  const ticked = RECORD_TABLES.map((t) => t.table).filter((t) => tables.includes(t));
  if (ticked.length > 0) filter.tables = ticked;
  return { filter: { ...filter, ...filterOf(dates, form) } };
}

// ---- Summaries ---------------------------------------------------------------------------

export interface Names {
  user(id: string): string | undefined;
  domain(id: string): string | undefined;
}

/** An instant a filter holds, as a day when it is an IST midnight, else with its time. */
function boundText(text: string, endOfRange: boolean): string {
  const ms = Date.parse(text);
  if (Number.isNaN(ms)) return text;
  const atMidnight = (ms + IST_OFFSET_MS) % DAY_MS === 0;
  if (!atMidnight) return `${istDateTime(new Date(ms))} IST`;
  // A range ends before the start of the day after its last day.
  return istDate(new Date(endOfRange ? ms - DAY_MS : ms));
}

/**
 * A hold's filter in words: the record kinds or "All records", the user, the
 * domain and the dates, joined by " · ".
 */
export function holdFilterSummary(filter: Record<string, unknown>, names: Names): string {
  const parts: string[] = [];
  const tables = Array.isArray(filter.tables) ? filter.tables.filter((t): t is string => typeof t === 'string') : [];
  parts.push(tables.length > 0 ? tables.map(recordTableLabel).join(', ') : 'All records');
  if (typeof filter.userId === 'string') parts.push(`User: ${names.user(filter.userId) ?? filter.userId}`);
  if (typeof filter.domainId === 'string') parts.push(`Domain: ${names.domain(filter.domainId) ?? filter.domainId}`);
  if (typeof filter.after === 'string') parts.push(`From ${boundText(filter.after, false)}`);
  if (typeof filter.before === 'string') parts.push(`To ${boundText(filter.before, true)}`);
  return parts.join(' · ');
}

// ---- Deletion preview and result ----------------------------------------------------------

export interface DeletionPreview {
  matching: number;
  held: number;
}

/** The records a deletion removes: those matching that no hold keeps, never below 0. */
export function toDelete(preview: DeletionPreview): number {
  return Math.max(0, preview.matching - preview.held);
}

export const NOTHING_TO_DELETE = 'Nothing would be deleted.';

/** The note under a preview: nothing to delete, or what goes with the records. */
export function previewNote(table: DeletableTable, preview: DeletionPreview): string | null {
  if (toDelete(preview) === 0) return NOTHING_TO_DELETE;
  if (table === 'prompt_log') return 'Their results and stored answers are deleted with them.';
  if (table === 'upload_log') return 'The uploaded files are deleted with them.';
  return null;
}

const records = (n: number) => `${formatCount(n)} ${n === 1 ? 'record' : 'records'}`;
const files = (n: number) => `${formatCount(n)} ${n === 1 ? 'file' : 'files'}`;

export interface DeletionResult {
  table: string;
  deleted: number;
  held: number;
  related: Record<string, number>;
  filesRemoved: number;
  filesFailed: number;
}

/** The lines that report a deletion. */
export function resultLines(result: DeletionResult): string[] {
  const lines = [`${records(result.deleted)} deleted.`];
  if (result.held > 0) lines.push(`${records(result.held)} kept by a legal hold.`);
  const related = Object.entries(result.related).filter(([, count]) => count > 0);
  if (related.length > 0) {
    lines.push(`Also deleted: ${related.map(([table, count]) => `${formatCount(count)} ${recordTableLabel(table).toLowerCase()}`).join(', ')}.`);
  }
  if (result.filesRemoved > 0) lines.push(`${files(result.filesRemoved)} removed.`);
  if (result.filesFailed > 0) {
    lines.push(
      `${files(result.filesFailed)} could not be removed yet; the nightly clean-up removes ${result.filesFailed === 1 ? 'it' : 'them'}.`,
    );
  }
  return lines;
}
