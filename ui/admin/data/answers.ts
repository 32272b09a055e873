// The answers of the Data & Retention actions, checked field by field: any
// other shape is BAD_RESPONSE.

import { AppError } from '../../bridge/errors';
import type { DeletionPreview, DeletionResult } from './rules';

const isCount = (v: unknown): v is number => typeof v === 'number' && Number.isSafeInteger(v) && v >= 0;

function count(answer: Record<string, unknown>, name: string): number {
  const value = answer[name];
  if (!isCount(value)) throw new AppError('BAD_RESPONSE');
  return value;
}

export function previewOf(answer: Record<string, unknown>): DeletionPreview {
  return { matching: count(answer, 'matching'), held: count(answer, 'held') };
}

export function deletionResultOf(answer: Record<string, unknown>): DeletionResult {
  if (typeof answer.table !== 'string') throw new AppError('BAD_RESPONSE');
  const related = answer.related ?? {};
  if (typeof related !== 'object' || related === null || Array.isArray(related)) throw new AppError('BAD_RESPONSE');
  const relatedCounts: Record<string, number> = {};
  for (const [table, value] of Object.entries(related)) {
    if (!isCount(value)) throw new AppError('BAD_RESPONSE');
    relatedCounts[table] = value;
  }
  return {
    table: answer.table,
    deleted: count(answer, 'deleted'),
    held: count(answer, 'held'),
    related: relatedCounts,
    filesRemoved: count(answer, 'filesRemoved'),
    filesFailed: count(answer, 'filesFailed'),
  };
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export function holdIdOf(answer: Record<string, unknown>): string {
  if (typeof answer.holdId !== 'string' || !UUID.test(answer.holdId)) throw new AppError('BAD_RESPONSE');
  return answer.holdId;
}
