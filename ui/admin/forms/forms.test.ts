import { describe, expect, it } from 'vitest';

import { AppError } from '../../bridge/errors';
import { refusalFrom } from '../../server/functions';
import { BACKEND, fakeConnection, fakeNetwork, json } from '../../server/test_support';
import { callAdmin, readAllRows } from './calls';
import { adminErrorMessage, LOAD_FAILED_MESSAGE, LOCAL_REFUSAL_MESSAGE, localRefusal } from './errors';
import { formatCount, parseWholeNumber, reasonError, wholeNumberError } from './rules';

const ONE_LINE = 'Please give a reason on one line (up to 200 characters).';
const THREE = 'Please give a reason on one line (3–200 characters).';

describe('reasons', () => {
  it.each<[string, string, number, string | null]>([
    ['a short reason', 'ok', 1, null],
    ['a blank reason', '   ', 1, ONE_LINE],
    ['an empty reason', '', 1, ONE_LINE],
    ['two lines', 'left the\ncompany', 1, ONE_LINE],
    ['a carriage return', 'left\r', 1, ONE_LINE],
    ['a control character', 'left\u0007', 1, ONE_LINE],
    ['a line separator', 'left\u2028now', 1, ONE_LINE],
    ['a tab inside', 'left\tnow', 1, null],
    ['200 characters', 'x'.repeat(200), 1, null],
    ['201 characters', 'x'.repeat(201), 1, ONE_LINE],
    ['200 characters with spaces around', `  ${'x'.repeat(200)}  `, 1, null],
    ['200 emoji count as 200 characters', '👍'.repeat(200), 1, null],
    ['two characters where three are needed', 'ab', 3, THREE],
    ['three characters padded with spaces where three are needed', ' ab ', 3, THREE],
    ['three characters where three are needed', 'abc', 3, null],
  ])('%s', (_name, text, min, error) => expect(reasonError(text, min)).toBe(error));
});

describe('whole numbers', () => {
  it.each<[string, number | null]>([
    ['15', 15],
    [' 1440 ', 1440],
    ['1,000,000', 1_000_000],
    ['10,00,000', 1_000_000],
    ['0', 0],
    ['', null],
    ['1.5', null],
    ['-3', null],
    ['1e3', null],
    [',100', null],
    ['100,', null],
    ['1,,000', null],
    ['1,5', null],
    ['1,0000', null],
    ['١٢', null],
    ['99999999999999999999', null],
  ])('reads %j as %s', (text, value) => expect(parseWholeNumber(text)).toBe(value));

  it.each<[string, { min: number; max: number; unit?: string }, string | null]>([
    ['1441', { min: 1, max: 1_440, unit: 'minutes' }, 'Enter a whole number of minutes from 1 to 1,440.'],
    ['1,440', { min: 1, max: 1_440, unit: 'minutes' }, null],
    ['0', { min: 1, max: 72, unit: 'hours' }, 'Enter a whole number of hours from 1 to 72.'],
    ['2', { min: 3, max: 20 }, 'Enter a whole number from 3 to 20.'],
    ['abc', { min: 1, max: 1_000_000_000 }, 'Enter a whole number from 1 to 1,000,000,000.'],
    ['1,000,000,000', { min: 1, max: 1_000_000_000 }, null],
    ['', { min: 1, max: 1_024 }, 'Enter a whole number from 1 to 1,024.'],
  ])('%j within %j', (text, range, error) => expect(wholeNumberError(text, range)).toBe(error));

  it('writes counts with thousands separators', () => {
    expect([0, 999, 1_000, 1_234_567, 1_000_000_000].map(formatCount)).toEqual(['0', '999', '1,000', '1,234,567', '1,000,000,000']);
  });
});

describe('the messages of Admin Settings', () => {
  const refusal = (status: number, code: string, message?: string) =>
    refusalFrom(status, JSON.stringify({ error: { code, message } }));

  it.each<[string, unknown, string]>([
    ['a passed-through text as sent', refusal(400, 'BAD_REQUEST', 'This username is already in use.'), 'This username is already in use.'],
    ['a passed-through text with another code', refusal(409, 'CONFLICT', 'At least one active Admin must remain.'), 'At least one active Admin must remain.'],
    ['another server text by its code', refusal(400, 'BAD_REQUEST', 'column "x" is null'), 'The server did not accept these values. Please check the form and try again.'],
    ['NOT_FOUND', refusal(404, 'NOT_FOUND'), 'This item was not found. Another Administrator may have changed it — please reload.'],
    ['FORBIDDEN', refusal(403, 'FORBIDDEN', 'nope'), 'You do not have permission for this action. If this keeps happening, sign out and sign in again.'],
    ['BAD_SIGNATURE', refusal(401, 'BAD_SIGNATURE'), 'Your session has ended. Please sign in again.'],
    ['LEVEL2_INVALID as the app says it', refusal(400, 'LEVEL2_INVALID'), 'The Level-2 password is incorrect.'],
    ['an unknown code', refusal(400, 'SOMETHING_NEW', 'Visit evil.example'), 'Something went wrong. Please try again.'],
    ['a lower-case code', refusal(400, 'bad', 'This username is already in use.'), 'This username is already in use.'],
    ['the local refusal', localRefusal(), LOCAL_REFUSAL_MESSAGE],
    ['an unreachable server', new AppError('SERVER_UNREACHABLE'), 'Can’t reach your company server. Check your network — the app will retry automatically.'],
    ['a local NOT_FOUND', new AppError('NOT_FOUND'), 'This item was not found. Another Administrator may have changed it — please reload.'],
    ['anything else', new TypeError('x is undefined'), 'Something went wrong. Please try again.'],
  ])('%s', (_name, error, message) => expect(adminErrorMessage(error)).toBe(message));
});

describe('calling an administrators’ function', () => {
  it('posts the action with the fields that are set and the bearer token', async () => {
    const network = fakeNetwork(() => json({ ok: true, userId: 'u-1' }));
    const connection = fakeConnection(network);
    const answer = await callAdmin(
      'admin-users',
      'update',
      { userId: 'u-1', role: undefined, domainId: null, dailyTokenLimit: 5 },
      { connection },
    );
    expect(answer).toEqual({ ok: true, userId: 'u-1' });
    const call = network.calls[0]!;
    expect(call.url).toBe(`${BACKEND}/functions/v1/admin-users`);
    expect(call.init.headers).toMatchObject({ authorization: 'Bearer token-1' });
    expect(JSON.parse(call.init.body as string)).toEqual({ action: 'update', userId: 'u-1', domainId: null, dailyTokenLimit: 5 });
  });

  it.each<[string, Response, string]>([
    ['an answer without ok', json({ users: [] }), 'BAD_RESPONSE'],
    ['an answer that is a list', json([{ ok: true }]), 'BAD_RESPONSE'],
    ['a refusal', json({ error: { code: 'FORBIDDEN', message: 'no' } }, 403), 'FORBIDDEN'],
  ])('rejects %s', async (_name, response, code) => {
    const connection = fakeConnection(fakeNetwork(() => response));
    await expect(callAdmin('admin-settings', 'setSecurity', {}, { connection })).rejects.toMatchObject({ code });
  });
});

describe('reading many rows', () => {
  const rows = (from: number, count: number) => Array.from({ length: count }, (_, i) => from + i);

  it('reads pages of 1,000 until a short page', async () => {
    const asked: Array<[number, number]> = [];
    const all = await readAllRows(async (from, to) => {
      asked.push([from, to]);
      return { data: rows(from, from === 2_000 ? 5 : 1_000), error: null };
    });
    expect(asked).toEqual([[0, 999], [1_000, 1_999], [2_000, 2_999]]);
    expect(all).toHaveLength(2_005);
    expect(all[2_004]).toBe(2_004);
  });

  it('stops after 200 full pages', async () => {
    let pages = 0;
    const all = await readAllRows(async (from) => {
      pages += 1;
      return { data: rows(from, 1_000), error: null };
    });
    expect(pages).toBe(200);
    expect(all).toHaveLength(200_000);
  });

  it.each<[string, () => Promise<{ data: number[] | null; error: unknown }>]>([
    ['a refused page', async () => ({ data: null, error: { message: 'permission denied' } })],
    ['a page without rows', async () => ({ data: null, error: null })],
    ['a network failure', async () => Promise.reject(new TypeError('fetch failed'))],
  ])('fails with LOAD_FAILED on %s', async (_name, page) => {
    const failure = await readAllRows(page).catch((error: unknown) => error);
    expect(failure).toMatchObject({ code: 'LOAD_FAILED', message: LOAD_FAILED_MESSAGE });
    expect(adminErrorMessage(failure)).toBe(LOAD_FAILED_MESSAGE);
  });
});
