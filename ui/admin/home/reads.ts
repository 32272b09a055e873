// What Admin Home reads: today's prompts, the month's usage and cost, the
// company budget and the administrator's recovery codes.

import type { SupabaseClient } from '@supabase/supabase-js';

import { usdInrRate, type Currency, type MeterBudget } from '../budgets/meter';
import { callAdmin, loadFailed, readAllRows, type AdminCall } from '../forms/calls';
import { istDayBounds, istDayKey, istMonthKey } from '../time';

export interface Activity {
  activeUsers: number;
  prompts: number;
  blocked: number;
}

export interface UsageTotals {
  /** Input plus output tokens of today (IST). */
  today: number;
  /** Input plus output tokens since the first of the IST month. */
  month: number;
  /** The month's estimated cost in US$. */
  monthCostUsd: number;
}

export interface CompanyBudget {
  budget: MeterBudget | null;
  rate: number;
}

export interface AdminHomeReads {
  activity(now: Date): Promise<Activity>;
  usage(now: Date): Promise<UsageTotals>;
  budget(): Promise<CompanyBudget>;
  /** The signed-in administrator's unused recovery codes. */
  unusedRecoveryCodes(): Promise<number>;
}

export interface UsageRow {
  day: string;
  input_tokens: number | string | null;
  output_tokens: number | string | null;
  est_cost: number | string | null;
}

function amount(value: unknown): number {
  const n = typeof value === 'string' ? Number(value) : value;
  return typeof n === 'number' && Number.isFinite(n) && n > 0 ? n : 0;
}

/** The tokens of today and of the month, and the month's cost, from the month's usage rows. */
export function usageTotals(rows: readonly UsageRow[], todayKey: string): UsageTotals {
  let today = 0;
  let month = 0;
  let cost = 0;
  for (const row of rows) {
    const tokens = amount(row.input_tokens) + amount(row.output_tokens);
    month += tokens;
    if (row.day === todayKey) today += tokens;
    cost += amount(row.est_cost);
  }
  return { today, month, monthCostUsd: cost };
}

function budgetOf(row: unknown): MeterBudget | null {
  if (typeof row !== 'object' || row === null) return null;
  const { monthly_cost_limit: limit, currency } = row as Record<string, unknown>;
  if (currency !== 'INR' && currency !== 'USD') return null;
  const value = typeof limit === 'string' ? Number(limit) : limit;
  return { monthly_cost_limit: typeof value === 'number' && Number.isFinite(value) ? value : null, currency: currency as Currency };
}

async function exactCount(query: PromiseLike<{ count: number | null; error: unknown }>): Promise<number> {
  let answer: { count: number | null; error: unknown };
  try {
    answer = await query;
  } catch {
    throw loadFailed();
  }
  if (answer.error || typeof answer.count !== 'number') throw loadFailed();
  return answer.count;
}

export function clientAdminHomeReads(client: () => SupabaseClient, call: AdminCall = callAdmin): AdminHomeReads {
  return {
    async activity(now) {
      const { start, end } = istDayBounds(now);
      const from = start.toISOString();
      const to = end.toISOString();
      const prompts = () => client().from('prompt_log').select('id', { count: 'exact', head: true }).gte('created_at', from).lt('created_at', to);
      const [all, blocked, users] = await Promise.all([
        exactCount(prompts()),
        exactCount(prompts().eq('decision', 'blocked')),
        readAllRows<{ user_id: string }>((a, b) =>
          client()
            .from('prompt_log')
            .select('user_id')
            .gte('created_at', from)
            .lt('created_at', to)
            .order('created_at')
            .order('id')
            .range(a, b),
        ),
      ]);
      return { activeUsers: new Set(users.map((row) => row.user_id)).size, prompts: all, blocked };
    },
    async usage(now) {
      const todayKey = istDayKey(now);
      const rows = await readAllRows<UsageRow>((a, b) =>
        client()
          .from('usage_daily')
          .select('day,input_tokens,output_tokens,est_cost')
          .gte('day', istMonthKey(now))
          .lte('day', todayKey)
          .order('day')
          .order('id')
          .range(a, b),
      );
      return usageTotals(rows, todayKey);
    },
    async budget() {
      const [budgets, settings] = await Promise.all([
        readAllRows<unknown>((a, b) => client().from('budgets').select('monthly_cost_limit,currency').eq('scope', 'client').range(a, b)),
        readAllRows<{ usd_inr_rate: unknown }>((a, b) => client().from('tenant_settings').select('usd_inr_rate').range(a, b)),
      ]);
      return { budget: budgetOf(budgets[0] ?? null), rate: usdInrRate(settings[0]?.usd_inr_rate ?? null) };
    },
    async unusedRecoveryCodes() {
      const answer = await call('admin-users', 'recoveryStatus');
      const unused = answer.unused;
      if (typeof unused !== 'number' || !Number.isInteger(unused) || unused < 0) throw loadFailed();
      return unused;
    },
  };
}
