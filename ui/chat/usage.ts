// Today's AI tokens: reading them from the company server and the meter under
// the question box.

import type { SupabaseClient } from '@supabase/supabase-js';

import { groupThousands } from '../documents/extract/extraction';
import type { Usage } from './conversation';

export const USAGE_RPC = 'my_usage_today';
export const USAGE_TOOLTIP = 'Resets at midnight (IST)';
export const LIMIT_REACHED_TEXT = 'Today’s AI limit reached';
const HIGH_PERCENT = 80;

function count(value: unknown): number | null {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0 ? value : null;
}

/** The usage of a `my_usage_today` answer (one object, or a list of one), or null when it has none. */
export function usageFrom(answer: unknown): Usage | null {
  const row = Array.isArray(answer) ? (answer.length === 1 ? answer[0] : null) : answer;
  if (typeof row !== 'object' || row === null) return null;
  const record = row as Record<string, unknown>;
  const used = record.tokens_used === null || record.tokens_used === undefined ? 0 : count(record.tokens_used);
  const limit = record.daily_limit === null ? null : count(record.daily_limit);
  const left = record.tokens_left === null ? null : count(record.tokens_left);
  if (used === null) return null;
  if (limit === null && record.daily_limit !== null) return null;
  if (left === null && record.tokens_left !== null) return null;
  return { tokensUsed: used, dailyLimit: limit, tokensLeft: left };
}

/** Today's usage for the domain in use (a user's own when `domainId` is null); null when it cannot be read. */
export async function readUsage(client: SupabaseClient, domainId: string | null): Promise<Usage | null> {
  try {
    const { data, error } = await client.rpc(USAGE_RPC, { p_domain_id: domainId });
    return error ? null : usageFrom(data);
  } catch {
    return null;
  }
}

export type MeterLevel = 'full' | 'high' | 'normal';

export interface Meter {
  percent: number;
  level: MeterLevel;
  text: string;
  tooltip: string;
}

/** Percent of today's tokens used, from the limit and what is left. */
export function usedPercent(dailyLimit: number, tokensLeft: number): number {
  if (dailyLimit <= 0 || tokensLeft <= 0) return 100;
  return Math.min(100, Math.max(0, Math.floor(((dailyLimit - tokensLeft) / dailyLimit) * 100)));
}

/** The meter for a usage; none without a known limit and amount left. */
export function usageMeter(usage: Usage | null): Meter | null {
  if (usage === null || usage.dailyLimit === null || usage.tokensLeft === null) return null;
  const percent = usedPercent(usage.dailyLimit, usage.tokensLeft);
  const level: MeterLevel = percent >= 100 ? 'full' : percent >= HIGH_PERCENT ? 'high' : 'normal';
  const text = usage.tokensLeft > 0 ? `${groupThousands(usage.tokensLeft)} tokens left today` : LIMIT_REACHED_TEXT;
  return { percent, level, text, tooltip: USAGE_TOOLTIP };
}
