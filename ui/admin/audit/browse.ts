// Browsing a tab a page at a time. The first page is the 100 newest matching
// rows; the total and every later page stop at the newest row shown, so rows
// recorded meanwhile neither change the total nor shift the pages.

import type { AuditFilter } from './filters';
import { SCREEN_PAGE_ROWS, type AuditReads, type Ceiling } from './reads';
import type { AuditTab, Row } from './tabs';

export interface FirstPage {
  rows: Row[];
  /** The newest row shown; null when nothing matched. */
  ceiling: Ceiling;
}

export async function firstPage(reads: AuditReads, tab: AuditTab, filter: AuditFilter): Promise<FirstPage> {
  const rows = await reads.page(tab, filter, null, 0, SCREEN_PAGE_ROWS);
  const newest = rows[0]?.created_at;
  return { rows, ceiling: typeof newest === 'string' ? { upTo: newest } : null };
}

/** The exact number of matching rows up to the newest row shown. */
export async function totalUpTo(reads: AuditReads, tab: AuditTab, filter: AuditFilter, ceiling: Ceiling): Promise<number> {
  return ceiling === null ? 0 : reads.count(tab, filter, ceiling);
}

/** The next 100 rows after the `shown` ones, up to the same newest row. */
export function nextPage(reads: AuditReads, tab: AuditTab, filter: AuditFilter, ceiling: Ceiling, shown: number): Promise<Row[]> {
  return ceiling === null ? Promise.resolve([]) : reads.page(tab, filter, ceiling, shown, SCREEN_PAGE_ROWS);
}
