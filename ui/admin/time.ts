// India time for Admin Settings: the IST day and month a moment falls in, the
// instants they start at, and how dates and times read (DD-MM-YYYY, HH:MM).

const IST_OFFSET_MS = 19_800_000;
const DAY_MS = 86_400_000;

const two = (n: number) => String(n).padStart(2, '0');

function istClock(at: Date): Date {
  return new Date(at.getTime() + IST_OFFSET_MS);
}

/** The IST day of a moment as the database writes a date: YYYY-MM-DD. */
export function istDayKey(at: Date): string {
  const d = istClock(at);
  return `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}`;
}

/** The first IST day of the moment's month: YYYY-MM-01. */
export function istMonthKey(at: Date): string {
  const d = istClock(at);
  return `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-01`;
}

/** The instants at which the moment's IST day starts and the next one starts. */
export function istDayBounds(at: Date): { start: Date; end: Date } {
  const d = istClock(at);
  const startMs = Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate()) - IST_OFFSET_MS;
  return { start: new Date(startMs), end: new Date(startMs + DAY_MS) };
}

/** DD-MM-YYYY of a moment in India time. */
export function istDate(at: Date): string {
  const d = istClock(at);
  return `${two(d.getUTCDate())}-${two(d.getUTCMonth() + 1)}-${d.getUTCFullYear()}`;
}

/** DD-MM-YYYY HH:MM of a moment in India time. */
export function istDateTime(at: Date): string {
  const d = istClock(at);
  return `${istDate(at)} ${two(d.getUTCHours())}:${two(d.getUTCMinutes())}`;
}

/** A moment from Unix seconds or an ISO time; null when it is neither. */
export function momentOf(value: unknown): Date | null {
  if (typeof value === 'number' && Number.isFinite(value)) return new Date(value * 1_000);
  if (typeof value === 'string' && value !== '') {
    const ms = Date.parse(value);
    return Number.isNaN(ms) ? null : new Date(ms);
  }
  return null;
}
