import { describe, expect, it } from 'vitest';

import { groupUsage, istDay, periodDays, usageTotal, type UsageNames, type UsageRow } from './usage';

describe('IST days', () => {
  it.each([
    // 18:29:59 UTC is 23:59:59 IST; 18:30 UTC is the next IST day.
    ['2026-03-31T18:29:59Z', 'today', '2026-03-31', '2026-03-31'],
    ['2026-03-31T18:30:00Z', 'today', '2026-04-01', '2026-04-01'],
    ['2026-03-31T18:29:59Z', 'month', '2026-03-01', '2026-03-31'],
    ['2026-03-31T18:30:00Z', 'month', '2026-04-01', '2026-04-01'],
    ['2026-12-31T20:00:00Z', 'month', '2027-01-01', '2027-01-01'],
    ['2028-02-29T10:00:00Z', 'month', '2028-02-01', '2028-02-29'],
  ] as const)('at %s, %s runs from %s to %s', (now, period, from, to) => {
    expect(periodDays(period, new Date(now))).toEqual({ from, to });
  });

  it('is the UTC day before 18:30 UTC', () => {
    expect(istDay(new Date('2026-07-15T00:00:00Z'))).toBe('2026-07-15');
  });
});

function usage(fields: Partial<UsageRow>): UsageRow {
  return {
    day: '2026-05-02',
    userId: 'u1',
    domainId: 'ENG',
    provider: 'anthropic',
    model: 'claude-sonnet',
    kind: 'main',
    inputTokens: 0,
    outputTokens: 0,
    estCost: 0,
    requests: 0,
    blocked: 0,
    ...fields,
  };
}

const names: UsageNames = {
  user: (id) => ({ u1: 'asha', u2: 'bala' })[id],
  domain: (id) => ({ ENG: 'Engineering, Maintenance & Projects', PRD: 'Production & Operations' })[id],
};

const rows: UsageRow[] = [
  usage({ inputTokens: 1_000, outputTokens: 500, estCost: 0.01, requests: 2 }),
  usage({ day: '2026-05-03', inputTokens: 100, outputTokens: 50, estCost: 0.002, requests: 1 }),
  usage({ kind: 'classifier', model: 'claude-haiku', inputTokens: 300, outputTokens: 10, estCost: 0.0003, requests: 3 }),
  usage({ userId: 'u2', domainId: 'PRD', model: 'gpt-x', provider: 'openai', inputTokens: 1_650, estCost: 0.02, requests: 1 }),
  usage({ userId: 'u2', domainId: null, provider: null, model: null, requests: 4, blocked: 4 }),
  usage({ userId: 'gone', domainId: 'ZZZ', model: 'claude-haiku', inputTokens: 5, outputTokens: 5, requests: 1 }),
];

describe('groupUsage', () => {
  it('per model: classifier rows apart and labelled, refusals before the AI as no model', () => {
    expect(groupUsage(rows, 'model', names).map((g) => [g.label, g.tokens, g.requests, g.blocked])).toEqual([
      ['claude-sonnet', 1_650, 3, 0],
      ['gpt-x', 1_650, 1, 0],
      ['claude-haiku (classifier)', 310, 3, 0],
      ['claude-haiku', 10, 1, 0],
      ['No model (refused before the AI)', 0, 4, 4],
    ]);
  });

  it('per user: by username, with the classifier counted; unknown users named as such', () => {
    expect(groupUsage(rows, 'user', names).map((g) => [g.label, g.tokens, g.requests])).toEqual([
      ['asha', 1_960, 6],
      ['bala', 1_650, 5],
      ['Unknown user', 10, 1],
    ]);
  });

  it('per domain: by name, the id when the name is not known, and rows without a domain', () => {
    expect(groupUsage(rows, 'domain', names).map((g) => g.label)).toEqual([
      'Engineering, Maintenance & Projects',
      'Production & Operations',
      'ZZZ',
      'No domain',
    ]);
  });

  it('keeps equal models of different providers apart', () => {
    const same = [usage({ provider: 'openai', model: 'x', inputTokens: 1 }), usage({ provider: 'azure_openai', model: 'x', inputTokens: 1 })];
    expect(groupUsage(same, 'model', names)).toHaveLength(2);
  });

  it('sums the total of all groups', () => {
    const total = usageTotal(groupUsage(rows, 'user', names));
    expect(total).toMatchObject({ label: 'Total', tokens: 3_620, requests: 12, blocked: 4 });
    expect(total.costUsd).toBeCloseTo(0.0323, 10);
  });

  it('has nothing to show without rows', () => {
    expect(groupUsage([], 'model', names)).toEqual([]);
  });
});
