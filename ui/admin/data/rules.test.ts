import { describe, expect, it } from 'vitest';

import {
  END_DATE_INVALID,
  EMPTY_FILTER_FORM,
  holdFilterSummary,
  NO_FILTER,
  NOTHING_TO_DELETE,
  NOTIFICATIONS_DATES_ONLY,
  parseDay,
  previewNote,
  readDeletionFilter,
  readHoldFilter,
  readRetention,
  resultLines,
  retentionFormOf,
  retentionSentences,
  START_AFTER_END,
  START_DATE_INVALID,
  toDelete,
  type DeletableTable,
  type FilterForm,
  type RetentionForm,
} from './rules';

const LOG_ERROR = 'Enter a whole number of days from 30 to 36,500.';
const ANSWER_ERROR = 'Enter a whole number of days from 1 to 3,650.';

describe('retention periods', () => {
  const form = (patch: Partial<RetentionForm>): RetentionForm => ({ logDays: '1,095', keepAnswers: false, answerDays: '', ...patch });

  it.each<[string, Partial<RetentionForm>, unknown]>([
    ['the default with a comma', {}, { retention: { logRetentionDays: 1_095, answerRetentionDays: 0 } }],
    ['the longest, grouped', { logDays: '36,500' }, { retention: { logRetentionDays: 36_500, answerRetentionDays: 0 } }],
    ['the shortest', { logDays: '30' }, { retention: { logRetentionDays: 30, answerRetentionDays: 0 } }],
    ['one day too short', { logDays: '29' }, { errors: { logDays: LOG_ERROR } }],
    ['one day too long', { logDays: '36,501' }, { errors: { logDays: LOG_ERROR } }],
    ['a comma in the wrong place', { logDays: '1,0950' }, { errors: { logDays: LOG_ERROR } }],
    ['a decimal', { logDays: '90.5' }, { errors: { logDays: LOG_ERROR } }],
    ['empty', { logDays: '' }, { errors: { logDays: LOG_ERROR } }],
    ['answers kept 3,650 days', { keepAnswers: true, answerDays: '3,650' }, { retention: { logRetentionDays: 1_095, answerRetentionDays: 3_650 } }],
    ['answers kept 1 day', { keepAnswers: true, answerDays: '1' }, { retention: { logRetentionDays: 1_095, answerRetentionDays: 1 } }],
    ['answers kept 0 days', { keepAnswers: true, answerDays: '0' }, { errors: { answerDays: ANSWER_ERROR } }],
    ['answers kept without a number', { keepAnswers: true, answerDays: '' }, { errors: { answerDays: ANSWER_ERROR } }],
    ['a bad answer number when answers are not kept', { keepAnswers: false, answerDays: 'x' }, { retention: { logRetentionDays: 1_095, answerRetentionDays: 0 } }],
    ['both wrong', { logDays: '10', keepAnswers: true, answerDays: '4000' }, { errors: { logDays: LOG_ERROR, answerDays: ANSWER_ERROR } }],
  ])('%s', (_name, patch, expected) => expect(readRetention(form(patch))).toEqual(expected));

  it('shows the saved periods with commas', () => {
    expect(retentionFormOf({ logRetentionDays: 36_500, answerRetentionDays: 0 })).toEqual({ logDays: '36,500', keepAnswers: false, answerDays: '' });
    expect(retentionFormOf({ logRetentionDays: 90, answerRetentionDays: 1_000 })).toEqual({ logDays: '90', keepAnswers: true, answerDays: '1,000' });
  });

  it.each<[string, [number, number], [number, number], string[]]>([
    ['longer periods delete nothing tonight', [365, 0], [1_095, 30], ['Logs and uploads are kept for 1,095 days.', 'Answer text is kept for 30 days.']],
    [
      'a shorter log period names the records',
      [1_095, 0],
      [90, 0],
      [
        'Logs and uploads are kept for 90 days.',
        'Answer text is not stored.',
        'Tonight at 02:00 IST the clean-up deletes sign-ins, questions, uploads (with their files), downloads, daily usage and notifications older than 90 days, except records under a legal hold.',
      ],
    ],
    [
      'no longer storing answers deletes every stored answer',
      [1_095, 30],
      [1_095, 0],
      ['Logs and uploads are kept for 1,095 days.', 'Answer text is not stored.', 'Tonight at 02:00 IST the clean-up deletes every stored answer text, except those under a legal hold.'],
    ],
    [
      'a shorter answer period',
      [1_095, 30],
      [1_095, 1],
      ['Logs and uploads are kept for 1,095 days.', 'Answer text is kept for 1 day.', 'Tonight at 02:00 IST the clean-up deletes stored answer texts older than 1 day, except those under a legal hold.'],
    ],
  ])('%s', (_name, [savedLog, savedAnswers], [log, answers], sentences) =>
    expect(
      retentionSentences({ logRetentionDays: savedLog, answerRetentionDays: savedAnswers }, { logRetentionDays: log, answerRetentionDays: answers }),
    ).toEqual(sentences),
  );
});

describe('days typed as DD-MM-YYYY', () => {
  it.each<[string, unknown]>([
    ['01-06-2025', { year: 2025, month: 6, day: 1 }],
    [' 29-02-2024 ', { year: 2024, month: 2, day: 29 }],
    ['29-02-2025', null],
    ['31-04-2025', null],
    ['2025-06-01', null],
    ['1-6-2025', null],
    ['00-01-2025', null],
    ['', null],
  ])('%j', (text, day) => expect(parseDay(text)).toEqual(day));
});

const USER = '3f2c1a9e-8b7d-4c6e-9f1a-2b3c4d5e6f70';

describe('the filter of a deletion', () => {
  const form = (patch: Partial<FilterForm>): FilterForm => ({ ...EMPTY_FILTER_FORM, ...patch });

  it.each<[string, DeletableTable, Partial<FilterForm>, unknown]>([
    ['a "To" day ends at the next IST midnight', 'login_events', { to: '31-05-2025' }, { filter: { before: '2025-06-01T00:00:00+05:30' } }],
    ['a "From" day starts at its IST midnight', 'export_log', { from: '01-01-2025' }, { filter: { after: '2025-01-01T00:00:00+05:30' } }],
    ['one day', 'prompt_log', { from: '31-12-2024', to: '31-12-2024' }, { filter: { after: '2024-12-31T00:00:00+05:30', before: '2025-01-01T00:00:00+05:30' } }],
    ['a user only', 'upload_log', { userId: USER }, { filter: { userId: USER } }],
    ['a domain only', 'usage_daily', { domainId: 'QQV' }, { filter: { domainId: 'QQV' } }],
    ['no filter at all', 'login_events', {}, { errors: { filter: NO_FILTER } }],
    ['blank dates are no filter', 'answer_store', { from: '  ', to: ' ' }, { errors: { filter: NO_FILTER } }],
    ['notifications by date', 'notifications', { to: '01-01-2025' }, { filter: { before: '2025-01-02T00:00:00+05:30' } }],
    ['notifications by user', 'notifications', { to: '01-01-2025', userId: USER }, { errors: { filter: NOTIFICATIONS_DATES_ONLY } }],
    ['notifications by domain only', 'notifications', { domainId: 'QQV' }, { errors: { filter: NOTIFICATIONS_DATES_ONLY } }],
    ['a start that is not a day', 'login_events', { from: '32-01-2025' }, { errors: { from: START_DATE_INVALID } }],
    ['an end that is not a day', 'login_events', { to: 'yesterday' }, { errors: { to: END_DATE_INVALID } }],
    ['a start after the end', 'login_events', { from: '02-01-2025', to: '01-01-2025' }, { errors: { from: START_AFTER_END } }],
  ])('%s', (_name, table, patch, expected) => expect(readDeletionFilter(table, form(patch))).toEqual(expected));
});

describe('the filter of a legal hold', () => {
  it.each<[string, Parameters<typeof readHoldFilter>[0], Partial<FilterForm>, unknown]>([
    ['nothing chosen holds every record', [], {}, { filter: {} }],
    ['kinds in the order of the list', ['notifications', 'login_events'], {}, { filter: { tables: ['login_events', 'notifications'] } }],
    [
      'kinds, a user, a domain and dates',
      ['prompt_log'],
      { userId: USER, domainId: 'ENG', from: '01-06-2025', to: '30-06-2025' },
      { filter: { tables: ['prompt_log'], userId: USER, domainId: 'ENG', after: '2025-06-01T00:00:00+05:30', before: '2025-07-01T00:00:00+05:30' } },
    ],
    ['a start after the end', [], { from: '02-01-2025', to: '01-01-2025' }, { errors: { from: START_AFTER_END } }],
  ])('%s', (_name, tables, patch, expected) => expect(readHoldFilter(tables, { ...EMPTY_FILTER_FORM, ...patch })).toEqual(expected));
});

describe('a hold’s filter in words', () => {
  const names = { user: (id: string) => (id === USER ? 'asha' : undefined), domain: (id: string) => (id === 'QQV' ? 'QA / QC / Validation' : undefined) };

  it.each<[string, Record<string, unknown>, string]>([
    ['an empty filter', {}, 'All records'],
    ['kinds by their labels', { tables: ['login_events', 'prompt_result'] }, 'Sign-ins, Prompt results'],
    [
      'user, domain and IST days, the end day being the one before "before"',
      { tables: ['upload_log'], userId: USER, domainId: 'QQV', after: '2025-06-01T00:00:00+05:30', before: '2025-07-01T00:00:00+05:30' },
      'Uploads · User: asha · Domain: QA / QC / Validation · From 01-06-2025 · To 30-06-2025',
    ],
    ['the same instants written in UTC', { after: '2025-05-31T18:30:00Z', before: '2025-06-30T18:30:00Z' }, 'All records · From 01-06-2025 · To 30-06-2025'],
    ['an instant inside a day shows its time', { before: '2025-06-01T12:00:00Z' }, 'All records · To 01-06-2025 17:30 IST'],
    ['unknown people and domains by their ids', { userId: 'b3d9', domainId: 'XYZ' }, 'All records · User: b3d9 · Domain: XYZ'],
  ])('%s', (_name, filter, text) => expect(holdFilterSummary(filter, names)).toBe(text));
});

describe('what a deletion removes', () => {
  it.each<[number, number, number]>([
    [10, 0, 10],
    [10, 4, 6],
    [10, 10, 0],
    [0, 0, 0],
    // A hold added between the two counts cannot make the number negative.
    [3, 5, 0],
  ])('%i matching, %i held: %i to delete', (matching, held, count) => expect(toDelete({ matching, held })).toBe(count));

  it.each<[DeletableTable, number, number, string | null]>([
    ['prompt_log', 5, 5, NOTHING_TO_DELETE],
    ['login_events', 0, 0, NOTHING_TO_DELETE],
    ['prompt_log', 5, 1, 'Their results and stored answers are deleted with them.'],
    ['upload_log', 2, 0, 'The uploaded files are deleted with them.'],
    ['export_log', 2, 0, null],
  ])('the note of %s with %i matching and %i held', (table, matching, held, note) => expect(previewNote(table, { matching, held })).toBe(note));

  it.each<[string, Parameters<typeof resultLines>[0], string[]]>([
    ['one record', { table: 'login_events', deleted: 1, held: 0, related: {}, filesRemoved: 0, filesFailed: 0 }, ['1 record deleted.']],
    [
      'questions with what went with them',
      { table: 'prompt_log', deleted: 1_200, held: 3, related: { prompt_result: 1_200, answer_store: 0 }, filesRemoved: 0, filesFailed: 0 },
      ['1,200 records deleted.', '3 records kept by a legal hold.', 'Also deleted: 1,200 prompt results.'],
    ],
    [
      'one file not removed yet',
      { table: 'upload_log', deleted: 4, held: 0, related: {}, filesRemoved: 3, filesFailed: 1 },
      ['4 records deleted.', '3 files removed.', '1 file could not be removed yet; the nightly clean-up removes it.'],
    ],
    [
      'several files not removed yet',
      { table: 'upload_log', deleted: 2, held: 1, related: {}, filesRemoved: 0, filesFailed: 2 },
      ['2 records deleted.', '1 record kept by a legal hold.', '2 files could not be removed yet; the nightly clean-up removes them.'],
    ],
  ])('%s', (_name, result, lines) => expect(resultLines(result)).toEqual(lines));
});
