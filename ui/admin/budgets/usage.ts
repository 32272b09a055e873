// Where the tokens went: usage rows of IST days summed per user, domain or
// model, with their estimated cost.

export type UsagePeriod = 'today' | 'month';
export type UsageGrouping = 'user' | 'domain' | 'model';

/** A row of `usage_daily`. `inputTokens` already counts the cached ones. */
export interface UsageRow {
  day: string;
  userId: string | null;
  domainId: string | null;
  provider: string | null;
  model: string | null;
  kind: 'classifier' | 'main';
  inputTokens: number;
  outputTokens: number;
  estCost: number;
  requests: number;
  blocked: number;
}

export const PERIOD_LABELS: Readonly<Record<UsagePeriod, string>> = { today: 'Today', month: 'This month' };
export const GROUPING_LABELS: Readonly<Record<UsageGrouping, string>> = {
  user: 'Per user',
  domain: 'Per domain',
  model: 'Per model',
};
/** The heading of the first column for each grouping. */
export const GROUPING_HEADERS: Readonly<Record<UsageGrouping, string>> = { user: 'User', domain: 'Domain', model: 'Model' };

export const NO_DOMAIN = 'No domain';
export const NO_MODEL = 'No model (refused before the AI)';
export const UNKNOWN_USER = 'Unknown user';
export const NO_USAGE = 'No AI usage in this period yet.';
export const TOTAL = 'Total';

const IST_OFFSET_MS = 330 * 60_000;

/** The IST day of an instant, "YYYY-MM-DD". */
export function istDay(now: Date): string {
  return new Date(now.getTime() + IST_OFFSET_MS).toISOString().slice(0, 10);
}

/** The first and last IST day of a period, both included. */
export function periodDays(period: UsagePeriod, now: Date): { from: string; to: string } {
  const today = istDay(now);
  return { from: period === 'today' ? today : `${today.slice(0, 8)}01`, to: today };
}

export interface UsageNames {
  /** The username of a user id. */
  user(id: string): string | undefined;
  /** The name of a domain id. */
  domain(id: string): string | undefined;
}

export interface UsageGroup {
  key: string;
  label: string;
  requests: number;
  blocked: number;
  tokens: number;
  costUsd: number;
}

function groupOf(row: UsageRow, grouping: UsageGrouping, names: UsageNames): { key: string; label: string } {
  switch (grouping) {
    case 'user':
      if (row.userId === null) return { key: 'user:', label: UNKNOWN_USER };
      return { key: `user:${row.userId}`, label: names.user(row.userId) ?? UNKNOWN_USER };
    case 'domain':
      if (row.domainId === null) return { key: 'domain:', label: NO_DOMAIN };
      return { key: `domain:${row.domainId}`, label: names.domain(row.domainId) ?? row.domainId };
    case 'model':
      if (row.model === null) return { key: 'model:', label: NO_MODEL };
      return {
        key: `model:${JSON.stringify([row.provider, row.model, row.kind])}`,
        label: row.kind === 'classifier' ? `${row.model} (classifier)` : row.model,
      };
  }
}

/**
 * The rows summed per group, most tokens first, then by label. Tokens are
 * input plus output; classifier rows count like every other row.
 */
export function groupUsage(rows: readonly UsageRow[], grouping: UsageGrouping, names: UsageNames): UsageGroup[] {
  const groups = new Map<string, UsageGroup>();
  for (const row of rows) {
    const { key, label } = groupOf(row, grouping, names);
    let group = groups.get(key);
    if (!group) {
      group = { key, label, requests: 0, blocked: 0, tokens: 0, costUsd: 0 };
      groups.set(key, group);
    }
    group.requests += row.requests;
    group.blocked += row.blocked;
    group.tokens += row.inputTokens + row.outputTokens;
    group.costUsd += row.estCost;
  }
  return [...groups.values()].sort(
    (a, b) => b.tokens - a.tokens || a.label.localeCompare(b.label, 'en') || a.key.localeCompare(b.key),
  );
}

/** The sum of all groups: the "Total" row. */
export function usageTotal(groups: readonly UsageGroup[]): UsageGroup {
  const total: UsageGroup = { key: 'total', label: TOTAL, requests: 0, blocked: 0, tokens: 0, costUsd: 0 };
  for (const group of groups) {
    total.requests += group.requests;
    total.blocked += group.blocked;
    total.tokens += group.tokens;
    total.costUsd += group.costUsd;
  }
  return total;
}
