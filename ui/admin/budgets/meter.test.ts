import { describe, expect, it } from 'vitest';

import { budgetMeter, formatMoney, USD_INR_DEFAULT, usdInrRate } from './meter';

describe('budgetMeter', () => {
  it('has no meter without a budget or without a monthly limit', () => {
    expect(budgetMeter(10, null, 88)).toBeNull();
    expect(budgetMeter(10, { monthly_cost_limit: null, currency: 'USD' }, 88)).toBeNull();
  });

  it('converts the US$ spend to rupees at the rate for a ₹ budget only', () => {
    expect(budgetMeter(10, { monthly_cost_limit: 1_000, currency: 'INR' }, 88)).toEqual({
      percent: 88,
      level: 'high',
      spent: 880,
      limit: 1_000,
      currency: 'INR',
    });
    expect(budgetMeter(10, { monthly_cost_limit: 1_000, currency: 'USD' }, 88)).toEqual({
      percent: 1,
      level: 'normal',
      spent: 10,
      limit: 1_000,
      currency: 'USD',
    });
  });

  it.each([
    [0, 'normal', 0],
    [79.99, 'normal', 79],
    [80, 'high', 80],
    [99.999, 'full', 100], // the spend rounds to the cent first: 100.00 of 100.00
    [99.99, 'high', 99],
    [100, 'full', 100],
    [250, 'full', 250],
  ] as const)('spent US$%s of US$100 reads %s at %s %%', (spent, level, percent) => {
    const meter = budgetMeter(spent, { monthly_cost_limit: 100, currency: 'USD' }, 88);
    expect(meter?.level).toBe(level);
    expect(meter?.percent).toBe(percent);
  });

  it('floors exact cents, not floating-point products', () => {
    // 0.29 × 100 is 28.999… in floating point.
    expect(budgetMeter(0.29, { monthly_cost_limit: 1, currency: 'USD' }, 88)?.percent).toBe(29);
    expect(budgetMeter(0.57, { monthly_cost_limit: 1, currency: 'USD' }, 88)?.percent).toBe(57);
  });

  it('reads a limit of 0 as full, spent or not', () => {
    expect(budgetMeter(0, { monthly_cost_limit: 0, currency: 'INR' }, 88)).toMatchObject({ percent: 100, level: 'full' });
    expect(budgetMeter(3, { monthly_cost_limit: 0, currency: 'USD' }, 88)).toMatchObject({ percent: 100, level: 'full' });
  });

  it('stays exact for the largest budgets', () => {
    const meter = budgetMeter(999_999_999_999.98, { monthly_cost_limit: 999_999_999_999.99, currency: 'USD' }, 88);
    expect(meter?.percent).toBe(99);
  });
});

describe('usdInrRate', () => {
  it.each([
    [83.1234, 83.1234],
    ['91.5', 91.5],
    [1, 1],
    [1_000, 1_000],
    [null, USD_INR_DEFAULT],
    [undefined, USD_INR_DEFAULT],
    ['', USD_INR_DEFAULT],
    ['abc', USD_INR_DEFAULT],
    [0, USD_INR_DEFAULT],
    [1_000.5, USD_INR_DEFAULT],
    [Number.NaN, USD_INR_DEFAULT],
  ])('%j gives %s', (stored, rate) => {
    expect(usdInrRate(stored)).toBe(rate);
  });
});

describe('formatMoney', () => {
  it.each([
    [0, 'INR', '₹0.00'],
    [1_234_567.891, 'INR', '₹1,234,567.89'],
    [0.005, 'USD', 'US$0.01'],
    [999.999, 'USD', 'US$1,000.00'],
    [-0.004, 'USD', 'US$0.00'],
    [-12.5, 'INR', '-₹12.50'],
    [Number.NaN, 'USD', 'US$—'],
  ] as const)('%s %s reads %s', (amount, currency, text) => {
    expect(formatMoney(amount, currency)).toBe(text);
  });
});
