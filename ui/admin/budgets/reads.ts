// What Token Limits & Budgets reads: the budgets and the usage rows of IST
// days. Domains, users and the exchange rate come from the AI section's reads.

import type { SupabaseClient } from '@supabase/supabase-js';

import { server } from '../../server/connection';
import { readAllRows } from '../forms/calls';
import { numberOf } from '../models/reads';
import { ALERT_CHOICES, type Budget, type BudgetScope } from './budget_rules';
import type { UsageRow } from './usage';

type Row = Record<string, unknown>;

function isRow(value: unknown): value is Row {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function optionalNumber(value: unknown): number | null | undefined {
  return value === null ? null : (numberOf(value) ?? undefined);
}

function optionalText(value: unknown): string | null | undefined {
  if (value === null) return null;
  return typeof value === 'string' && value !== '' ? value : undefined;
}

export function budgetOf(row: unknown): Budget | null {
  if (!isRow(row) || typeof row.id !== 'string' || row.id === '') return null;
  const scope = row.scope;
  if (scope !== 'client' && scope !== 'domain' && scope !== 'user') return null;
  const scopeId = optionalText(row.scope_id);
  const dailyTokens = optionalNumber(row.daily_tokens);
  const userDailyTokens = optionalNumber(row.user_daily_tokens);
  const monthlyCostLimit = optionalNumber(row.monthly_cost_limit);
  if (scopeId === undefined || dailyTokens === undefined || userDailyTokens === undefined || monthlyCostLimit === undefined) {
    return null;
  }
  if (row.currency !== 'INR' && row.currency !== 'USD') return null;
  if (row.action !== 'block' && row.action !== 'notify') return null;
  const alertPcts = Array.isArray(row.alert_pcts) ? row.alert_pcts.map(numberOf) : [];
  if (!alertPcts.every((pct): pct is number => pct !== null && ALERT_CHOICES.includes(pct))) return null;
  return {
    id: row.id,
    scope: scope as BudgetScope,
    scopeId,
    dailyTokens,
    userDailyTokens,
    monthlyCostLimit,
    currency: row.currency,
    alertPcts,
    action: row.action,
  };
}

const DAY = /^\d{4}-\d{2}-\d{2}$/;

export function usageRowOf(row: unknown): UsageRow | null {
  if (!isRow(row) || typeof row.day !== 'string' || !DAY.test(row.day)) return null;
  if (row.kind !== 'classifier' && row.kind !== 'main') return null;
  const userId = optionalText(row.user_id);
  const domainId = optionalText(row.domain_id);
  const provider = optionalText(row.provider);
  const model = optionalText(row.model);
  if (userId === undefined || domainId === undefined || provider === undefined || model === undefined) return null;
  const counts = [row.input_tokens, row.output_tokens, row.est_cost, row.requests, row.blocked].map(numberOf);
  if (!counts.every((count): count is number => count !== null && count >= 0)) return null;
  const [inputTokens, outputTokens, estCost, requests, blocked] = counts as [number, number, number, number, number];
  return { day: row.day, userId, domainId, provider, model, kind: row.kind, inputTokens, outputTokens, estCost, requests, blocked };
}

export interface BudgetReads {
  budgets(): Promise<Budget[]>;
  /** The usage rows of the IST days `from` to `to`, both included. */
  usage(from: string, to: string): Promise<UsageRow[]>;
}

export function clientBudgetReads(client: () => SupabaseClient): BudgetReads {
  return {
    budgets: async () =>
      (
        await readAllRows((from, to) =>
          client()
            .from('budgets')
            .select('id,scope,scope_id,daily_tokens,user_daily_tokens,monthly_cost_limit,currency,alert_pcts,action')
            .order('id')
            .range(from, to),
        )
      )
        .map(budgetOf)
        .filter((budget): budget is Budget => budget !== null),
    usage: async (fromDay, toDay) =>
      (
        await readAllRows((from, to) =>
          client()
            .from('usage_daily')
            .select('id,day,user_id,domain_id,provider,model,kind,input_tokens,output_tokens,est_cost,requests,blocked')
            .gte('day', fromDay)
            .lte('day', toDay)
            .order('day')
            .order('id')
            .range(from, to),
        )
      )
        .map(usageRowOf)
        .filter((row): row is UsageRow => row !== null),
  };
}

export const serverBudgetReads: BudgetReads = clientBudgetReads(() => server.supabase());
