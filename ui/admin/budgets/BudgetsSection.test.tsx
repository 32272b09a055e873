// @vitest-environment jsdom
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';

import type { DomainRow, ModelReads, UserRow } from '../models/reads';
import { dialog, field, flush, mount, press, type, unmountAll } from '../test_support';
import type { Budget } from './budget_rules';
import { BudgetsSection } from './BudgetsSection';
import type { BudgetReads } from './reads';
import type { UsageRow } from './usage';

afterEach(unmountAll);

const DOMAINS: DomainRow[] = [
  { id: 'PRD', name: 'Production & Operations', tier: 'premium', defaultDailyTokens: 150_000, sortOrder: 9 },
  { id: 'CAN', name: 'Canteen', tier: 'economy', defaultDailyTokens: 50_000, sortOrder: 19 },
];
const ASHA = '44444444-4444-4444-8444-444444444444';
const USERS: UserRow[] = [{ id: ASHA, username: 'asha', displayName: 'Asha K' }];
// 20:00 UTC on 14 December is 01:30 IST on 15 December.
const NOW = new Date('2026-12-14T20:00:00Z');

function usage(fields: Partial<UsageRow>): UsageRow {
  return {
    day: '2026-12-15',
    userId: ASHA,
    domainId: 'PRD',
    provider: 'anthropic',
    model: 'claude-sonnet',
    kind: 'main',
    inputTokens: 0,
    outputTokens: 0,
    estCost: 0,
    requests: 1,
    blocked: 0,
    ...fields,
  };
}

const MONTH_ROWS: UsageRow[] = [
  usage({ day: '2026-12-01', inputTokens: 9_000, outputTokens: 1_000, estCost: 10 }),
  usage({ inputTokens: 1_500, outputTokens: 500, estCost: 1.25 }),
  usage({ kind: 'classifier', model: 'claude-haiku', inputTokens: 200, estCost: 0.01 }),
  usage({ model: null, provider: null, requests: 2, blocked: 2 }),
];

function setUp(budgets: Budget[], rows: UsageRow[] = MONTH_ROWS) {
  const usageRead = vi.fn(async (_from: string, _to: string) => rows);
  const reads: BudgetReads = { budgets: async () => budgets, usage: usageRead };
  const models: ModelReads = {
    keys: async () => [],
    routes: async () => [],
    prices: async () => [],
    rate: async () => 88,
    domains: async () => DOMAINS,
    users: async () => USERS,
  };
  const call = vi.fn(async (_fn: string, _action: string, _fields?: Record<string, unknown>) => ({ ok: true, budgetId: 'b9' }));
  const root = mount(<BudgetsSection reads={reads} models={models} call={call} now={() => NOW} />);
  return { root, call, usageRead };
}

const COMPANY: Budget = {
  id: 'b1',
  scope: 'client',
  scopeId: null,
  dailyTokens: null,
  userDailyTokens: null,
  monthlyCostLimit: 1_000,
  currency: 'INR',
  alertPcts: [80, 100],
  action: 'block',
};

function choose(within: ParentNode, label: string, value: string): void {
  const select = field(within, label) as unknown as HTMLSelectElement;
  act(() => {
    select.value = value;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
}

function tick(within: ParentNode, label: string): void {
  const box = [...within.querySelectorAll('label.check-field')].find((l) => l.textContent === label)!.querySelector('input')!;
  act(() => box.click());
}

describe('the company budget', () => {
  it('reads the IST month and meters its spend in rupees', async () => {
    const { root, usageRead } = setUp([COMPANY]);
    await flush();
    expect(root.querySelector('[data-admin-section="A4"]')).not.toBeNull();
    expect(usageRead).toHaveBeenCalledWith('2026-12-01', '2026-12-15');
    // US$11.26 at 88 is ₹990.88 of ₹1,000.00.
    const meter = root.querySelector<HTMLElement>('.budgets-meter')!;
    expect(meter.dataset.meterLevel).toBe('high');
    expect(meter.textContent).toContain('₹990.88 of ₹1,000.00 (99%)');
  });

  it('refuses thresholds beyond four and saves rising ones with the currency and cap', async () => {
    const { root, call } = setUp([COMPANY]);
    await flush();
    const form = root.querySelector<HTMLElement>('.budgets-company')!;
    tick(form, '60%');
    tick(form, '50%');
    tick(form, '90%');
    press(form, 'Save company budget');
    await flush();
    expect(form.textContent).toContain('Choose 1 to 4 alert thresholds.');
    expect(call).not.toHaveBeenCalled();

    tick(form, '100%');
    tick(form, '50%');
    choose(form, 'Currency', 'USD');
    type(form, 'Monthly budget (US$)', '2,500.75');
    type(form, 'Company daily token cap (optional)', '5,000,000');
    choose(form, 'Action at the limit', 'notify');
    press(form, 'Save company budget');
    await flush();
    expect(call).toHaveBeenCalledWith('admin-settings', 'setBudget', {
      scope: 'client',
      scopeId: null,
      dailyTokens: 5_000_000,
      userDailyTokens: null,
      monthlyCostLimit: 2_500.75,
      currency: 'USD',
      alertPcts: [60, 80, 90],
      limitAction: 'notify',
    });
  });
});

describe('domain limits', () => {
  it('save a domain’s limits and reset them with a reason', async () => {
    const domainBudget: Budget = { ...COMPANY, id: 'b2', scope: 'domain', scopeId: 'CAN', monthlyCostLimit: null, userDailyTokens: 20_000 };
    const { root, call } = setUp([COMPANY, domainBudget]);
    await flush();
    const prd = root.querySelector<HTMLElement>('[data-domain-id="PRD"]')!;
    expect(field(prd, 'Default per user: Production & Operations').placeholder).toBe('150,000 (default)');
    expect(field(prd, 'Domain daily cap: Production & Operations').placeholder).toBe('No cap');
    expect(prd.textContent).not.toContain('Reset');
    type(prd, 'Default per user: Production & Operations', '200,000');
    press(prd, 'Save');
    await flush();
    expect(call).toHaveBeenCalledWith('admin-settings', 'setBudget', expect.objectContaining({
      scope: 'domain',
      scopeId: 'PRD',
      userDailyTokens: 200_000,
      dailyTokens: null,
    }));

    const can = root.querySelector<HTMLElement>('[data-domain-id="CAN"]')!;
    expect(field(can, 'Default per user: Canteen').value).toBe('20,000');
    press(can, 'Reset');
    const box = dialog('Reset limits for Canteen')!;
    expect(box.textContent).toContain('The domain falls back to the catalogue default per user and no domain cap.');
    type(box, 'Reason', 'Back to the catalogue');
    press(box, 'Reset');
    await flush();
    expect(call).toHaveBeenCalledWith('admin-settings', 'deleteBudget', { budgetId: 'b2', reason: 'Back to the catalogue' });
  });
});

describe('usage and estimated cost', () => {
  function lines(root: HTMLElement): string[][] {
    return [...root.querySelectorAll('.budgets-usage__table tbody tr, .budgets-usage__table tfoot tr')].map((tr) =>
      [...tr.children].map((cell) => cell.textContent ?? ''),
    );
  }

  it('shows today per user, then the month per model with the classifier and refusals', async () => {
    const { root } = setUp([]);
    await flush();
    expect(lines(root)).toEqual([
      ['asha', '4', '2', '2,200', '₹110.88', 'US$1.26'],
      ['Total', '4', '2', '2,200', '₹110.88', 'US$1.26'],
    ]);
    const panel = root.querySelector<HTMLElement>('.budgets-usage')!;
    choose(panel, 'Period', 'month');
    choose(panel, 'Group by', 'model');
    expect(lines(root)).toEqual([
      ['claude-sonnet', '2', '0', '12,000', '₹990.00', 'US$11.25'],
      ['claude-haiku (classifier)', '1', '0', '200', '₹0.88', 'US$0.01'],
      ['No model (refused before the AI)', '2', '2', '0', '₹0.00', 'US$0.00'],
      ['Total', '5', '2', '12,200', '₹990.88', 'US$11.26'],
    ]);
  });

  it('says when there is no usage yet', async () => {
    const { root } = setUp([], []);
    await flush();
    expect(root.querySelector('.budgets-usage')!.textContent).toContain('No AI usage in this period yet.');
    expect(root.textContent).toContain('No monthly budget is set.');
  });
});
