// The filters of an Activity & Audit tab: IST calendar days, domain, person,
// event and search, how the search text is cleaned, and the filter object an
// export records.

const IST_OFFSET_MS = 19_800_000;
const DAY_MS = 86_400_000;

export const SEARCH_MAX_CHARS = 100;
export const SEARCH_EVERYTHING_HINT =
  'Only letters, digits, spaces and . _ @ - are searched: this search finds every record.';
export const START_DATE_ERROR = 'The start date is not valid.';
export const END_DATE_ERROR = 'The end date is not valid.';
export const DATE_ORDER_ERROR = 'The start date is after the end date.';

/** The filters as the form holds them: empty texts mean "not set". */
export interface AuditFilterForm {
  from: string;
  to: string;
  domainId: string;
  userId: string;
  event: string;
  search: string;
}

export const EMPTY_FILTERS: AuditFilterForm = { from: '', to: '', domainId: '', userId: '', event: '', search: '' };

/** The filters a query applies: checked days and the cleaned search. */
export interface AuditFilter {
  from: string | null;
  to: string | null;
  domainId: string | null;
  userId: string | null;
  event: string | null;
  search: string;
}

/** Keeps letters (with their combining marks), digits, spaces and . _ @ -, trimmed, at most 100 characters. */
export function cleanSearch(text: string): string {
  const kept = text.replace(/[^\p{L}\p{M}\p{N} ._@-]/gu, '').trim();
  return [...kept].slice(0, SEARCH_MAX_CHARS).join('').trim();
}

/** The hint under the search: said when something was typed but nothing of it is searched. */
export function searchHint(text: string): string | null {
  return text.trim() !== '' && cleanSearch(text) === '' ? SEARCH_EVERYTHING_HINT : null;
}

/** Whether a YYYY-MM-DD text is a real calendar day. */
export function isCalendarDay(text: string): boolean {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!match) return false;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const at = new Date(Date.UTC(year, month - 1, day));
  return year >= 1970 && at.getUTCFullYear() === year && at.getUTCMonth() === month - 1 && at.getUTCDate() === day;
}

/** The instant IST midnight starts the given day (YYYY-MM-DD). */
export function istMidnight(day: string): Date {
  const [year, month, date] = day.split('-').map(Number) as [number, number, number];
  return new Date(Date.UTC(year, month - 1, date) - IST_OFFSET_MS);
}

/** The instant IST midnight after the given day: the end bound, not included. */
export function istMidnightAfter(day: string): Date {
  return new Date(istMidnight(day).getTime() + DAY_MS);
}

export interface FilterErrors {
  from?: string;
  to?: string;
}

/** The errors of the date fields, or null when the filters can be applied. */
export function filterErrors(form: AuditFilterForm): FilterErrors | null {
  const errors: FilterErrors = {};
  const from = form.from.trim();
  const to = form.to.trim();
  if (from !== '' && !isCalendarDay(from)) errors.from = START_DATE_ERROR;
  if (to !== '' && !isCalendarDay(to)) errors.to = END_DATE_ERROR;
  if (!errors.from && !errors.to && from !== '' && to !== '' && from > to) errors.from = DATE_ORDER_ERROR;
  return errors.from || errors.to ? errors : null;
}

/** The filters to apply from a form without errors. */
export function appliedFilter(form: AuditFilterForm): AuditFilter {
  const set = (text: string) => (text.trim() === '' ? null : text.trim());
  return {
    from: set(form.from),
    to: set(form.to),
    domainId: set(form.domainId),
    userId: set(form.userId),
    event: set(form.event),
    search: cleanSearch(form.search),
  };
}

/** The filter object an export records: only what is set. */
export function exportFilterObject(filter: AuditFilter): Record<string, string> {
  const out: Record<string, string> = {};
  if (filter.from) out.from = filter.from;
  if (filter.to) out.to = filter.to;
  if (filter.domainId) out.domainId = filter.domainId;
  if (filter.userId) out.userId = filter.userId;
  if (filter.event) out.event = filter.event;
  if (filter.search !== '') out.search = filter.search;
  return out;
}

const two = (n: number) => String(n).padStart(2, '0');

/** DD-MM-YYYY HH:MM:SS of a moment in India time. */
export function istTimeCell(at: Date): string {
  const d = new Date(at.getTime() + IST_OFFSET_MS);
  return `${two(d.getUTCDate())}-${two(d.getUTCMonth() + 1)}-${d.getUTCFullYear()} ${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())}`;
}

/** DD-MM-YYYY of a YYYY-MM-DD day. */
export function dayLabel(day: string): string {
  const [year, month, date] = day.split('-');
  return `${date}-${month}-${year}`;
}
