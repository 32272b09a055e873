import { describe, expect, it } from 'vitest';

import {
  appliedFilter,
  cleanSearch,
  DATE_ORDER_ERROR,
  END_DATE_ERROR,
  EMPTY_FILTERS,
  exportFilterObject,
  filterErrors,
  istMidnight,
  istMidnightAfter,
  istTimeCell,
  SEARCH_EVERYTHING_HINT,
  searchHint,
  START_DATE_ERROR,
} from './filters';

describe('the search text', () => {
  it.each<[string, string, string]>([
    ['keeps letters, digits, spaces and . _ @ -', ' asha.k_2@plant-1 ', 'asha.k_2@plant-1'],
    ['drops the signs a pattern would read', '100% (batch*) \\ "x"', '100 batch  x'],
    ['keeps letters of other scripts', 'गुणवत्ता QA', 'गुणवत्ता QA'],
    ['is cut to 100 characters', 'a'.repeat(150), 'a'.repeat(100)],
    ['is trimmed after cutting', `${'a'.repeat(99)} b`, 'a'.repeat(99)],
    ['keeps nothing of symbols', '%*()!', ''],
  ])('%s', (_name, typed, searched) => expect(cleanSearch(typed)).toBe(searched));

  it('says a search of only symbols finds every record, and says nothing otherwise', () => {
    expect(searchHint('%%%')).toBe(SEARCH_EVERYTHING_HINT);
    expect(searchHint('  ')).toBeNull();
    expect(searchHint('%batch')).toBeNull();
    const filter = appliedFilter({ ...EMPTY_FILTERS, search: '!!' });
    expect(filter.search).toBe('');
    expect(exportFilterObject(filter)).toEqual({});
  });
});

describe('the dates', () => {
  it.each<[string, string, string, { from?: string; to?: string } | null]>([
    ['none', '', '', null],
    ['one day', '2026-03-01', '2026-03-01', null],
    ['a day that does not exist', '2026-02-30', '', { from: START_DATE_ERROR }],
    ['an end that is not a date', '', '01-03-2026', { to: END_DATE_ERROR }],
    ['a leap day', '2024-02-29', '', null],
    ['start after end', '2026-03-02', '2026-03-01', { from: DATE_ORDER_ERROR }],
  ])('%s', (_name, from, to, errors) => expect(filterErrors({ ...EMPTY_FILTERS, from, to })).toEqual(errors));

  it('bounds a range of IST days from midnight IST of the first to midnight IST after the last', () => {
    expect(istMidnight('2026-03-01').toISOString()).toBe('2026-02-28T18:30:00.000Z');
    expect(istMidnightAfter('2026-03-01').toISOString()).toBe('2026-03-01T18:30:00.000Z');
    expect(istMidnightAfter('2026-12-31').toISOString()).toBe('2026-12-31T18:30:00.000Z');
    expect(istMidnight('2024-03-01').getTime() - istMidnight('2024-02-29').getTime()).toBe(86_400_000);
  });

  it('writes times as DD-MM-YYYY HH:MM:SS in IST, across the UTC day', () => {
    expect(istTimeCell(new Date('2026-02-28T18:29:59Z'))).toBe('28-02-2026 23:59:59');
    expect(istTimeCell(new Date('2026-02-28T18:30:00Z'))).toBe('01-03-2026 00:00:00');
  });

  it('records only the filters that are set', () => {
    const filter = appliedFilter({ from: '2026-03-01', to: '', domainId: 'QQV', userId: '', event: 'fail', search: ' 50%  off ' });
    expect(exportFilterObject(filter)).toEqual({ from: '2026-03-01', domainId: 'QQV', event: 'fail', search: '50  off' });
  });
});
