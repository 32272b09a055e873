// Calls of Admin Settings: the administrators' edge functions, and reads of
// many rows in pages.

import { AppError } from '../../bridge/errors';
import { callFunction, type FunctionCallOptions } from '../../server/functions';
import { LOAD_FAILED_MESSAGE } from './errors';

export type AdminFunction = 'admin-users' | 'admin-settings' | 'admin-keys' | 'admin-delete';

/** Rows per page of a read, and the most pages one read goes through. */
export const PAGE_ROWS = 1_000;
export const MAX_PAGES = 200;

function answerRecord(answer: unknown): Record<string, unknown> {
  if (typeof answer !== 'object' || answer === null || Array.isArray(answer)) throw new AppError('BAD_RESPONSE');
  const record = answer as Record<string, unknown>;
  if (record.ok !== true) throw new AppError('BAD_RESPONSE');
  return record;
}

/**
 * Sends `action` with `fields` to an administrators' function with the
 * session's bearer token. Fields that are undefined are left out; a refusal
 * rejects with the server's ServerRefusal, an answer without `ok: true` with
 * BAD_RESPONSE.
 */
export async function callAdmin(
  fn: AdminFunction,
  action: string,
  fields: Record<string, unknown> = {},
  options: FunctionCallOptions = {},
): Promise<Record<string, unknown>> {
  const body: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(fields)) if (value !== undefined) body[key] = value;
  body.action = action;
  return callFunction(fn, body, answerRecord, options);
}

/** `callAdmin` as the sections use it; tests give one bound to their own connection. */
export type AdminCall = (fn: AdminFunction, action: string, fields?: Record<string, unknown>) => Promise<Record<string, unknown>>;

/** The error of a read that failed, whatever the cause. */
export function loadFailed(): AppError {
  return new AppError('LOAD_FAILED', LOAD_FAILED_MESSAGE);
}

/**
 * Reads every row of a query page by page (`page(from, to)` with inclusive
 * bounds, as supabase-js's `range`). Stops at the first short page, or after
 * MAX_PAGES pages.
 */
export async function readAllRows<T>(
  page: (from: number, to: number) => PromiseLike<{ data: T[] | null; error: unknown }>,
): Promise<T[]> {
  const rows: T[] = [];
  for (let index = 0; index < MAX_PAGES; index++) {
    const from = index * PAGE_ROWS;
    let answer: { data: T[] | null; error: unknown };
    try {
      answer = await page(from, from + PAGE_ROWS - 1);
    } catch {
      throw loadFailed();
    }
    if (answer.error || !Array.isArray(answer.data)) throw loadFailed();
    rows.push(...answer.data);
    if (answer.data.length < PAGE_ROWS) break;
  }
  return rows;
}
