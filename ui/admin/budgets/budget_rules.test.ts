import { describe, expect, it } from 'vitest';

import {
  ALERTS_ERROR,
  DOMAIN_LIMITS_EMPTY_ERROR,
  MONTHLY_LIMIT_ERROR,
  alertPctsError,
  companyBudgetErrors,
  companyBudgetFields,
  companyBudgetForm,
  domainLimitsErrors,
  domainLimitsFields,
  monthlyBudgetLabel,
  toggleAlertPct,
  type Budget,
} from './budget_rules';
import { formatDecimal, parseDecimal } from './decimal';

describe('alert thresholds', () => {
  it.each([
    [[60, 80], null],
    [[80], null],
    [[50, 75, 95, 100], null],
    [[80, 60], ALERTS_ERROR],
    [[80, 80], ALERTS_ERROR],
    [[50, 60, 70, 80, 90], ALERTS_ERROR],
    [[], ALERTS_ERROR],
    [[85], ALERTS_ERROR],
  ])('%j', (pcts, error) => {
    expect(alertPctsError(pcts)).toBe(error);
  });

  it('keep rising order whatever order they are ticked in', () => {
    expect(toggleAlertPct(toggleAlertPct([90], 60), 75)).toEqual([60, 75, 90]);
    expect(toggleAlertPct([60, 75, 90], 75)).toEqual([60, 90]);
  });
});

describe('company budget', () => {
  const stored: Budget = {
    id: 'b1',
    scope: 'client',
    scopeId: null,
    dailyTokens: 2_000_000,
    userDailyTokens: null,
    monthlyCostLimit: 50_000.5,
    currency: 'INR',
    alertPcts: [75, 90],
    action: 'notify',
  };

  it.each([
    ['', undefined],
    ['0', undefined],
    ['50,000.50', undefined],
    ['999999999999.99', undefined],
    ['1000000000000', MONTHLY_LIMIT_ERROR],
    ['12.345', MONTHLY_LIMIT_ERROR],
    ['-5', MONTHLY_LIMIT_ERROR],
  ])('monthly budget %j', (monthlyCostLimit, error) => {
    expect(companyBudgetErrors({ ...companyBudgetForm(null), monthlyCostLimit }).monthlyCostLimit).toBe(error);
  });

  it('refuses a daily cap outside 1 to 1,000,000,000 tokens', () => {
    const form = companyBudgetForm(null);
    expect(companyBudgetErrors({ ...form, dailyTokens: '0' }).dailyTokens).toBe(
      'Enter a whole number of tokens from 1 to 1,000,000,000.',
    );
    expect(companyBudgetErrors({ ...form, dailyTokens: '1,000,000,000' })).toEqual({});
  });

  it('starts from the stored budget and sends it back as it was', () => {
    const form = companyBudgetForm(stored);
    expect(form.monthlyCostLimit).toBe('50000.5');
    expect(companyBudgetFields(form)).toEqual({
      scope: 'client',
      scopeId: null,
      dailyTokens: 2_000_000,
      userDailyTokens: null,
      monthlyCostLimit: 50_000.5,
      currency: 'INR',
      alertPcts: [75, 90],
      limitAction: 'notify',
    });
  });

  it('without a budget: no limit, ₹, 80 and 100, blocking', () => {
    expect(companyBudgetFields(companyBudgetForm(null))).toMatchObject({
      monthlyCostLimit: null,
      dailyTokens: null,
      currency: 'INR',
      alertPcts: [80, 100],
      limitAction: 'block',
    });
    expect(monthlyBudgetLabel('INR')).toBe('Monthly budget (₹)');
    expect(monthlyBudgetLabel('USD')).toBe('Monthly budget (US$)');
  });
});

describe('domain limits', () => {
  it('need at least one limit, each a whole number of tokens', () => {
    expect(domainLimitsErrors({ userDailyTokens: '', dailyTokens: '' })).toEqual({ form: DOMAIN_LIMITS_EMPTY_ERROR });
    expect(domainLimitsErrors({ userDailyTokens: '120,000', dailyTokens: '' })).toEqual({});
    expect(domainLimitsErrors({ userDailyTokens: '1.5', dailyTokens: '2000000001' })).toEqual({
      userDailyTokens: 'Enter a whole number of tokens from 1 to 1,000,000,000.',
      dailyTokens: 'Enter a whole number of tokens from 1 to 1,000,000,000.',
    });
  });

  it('keep the rest of the domain budget when saved', () => {
    const budget: Budget = {
      id: 'b2',
      scope: 'domain',
      scopeId: 'PRD',
      dailyTokens: null,
      userDailyTokens: 100,
      monthlyCostLimit: 900,
      currency: 'USD',
      alertPcts: [90],
      action: 'notify',
    };
    expect(domainLimitsFields('PRD', { userDailyTokens: '200,000', dailyTokens: '3,000,000' }, budget)).toEqual({
      scope: 'domain',
      scopeId: 'PRD',
      dailyTokens: 3_000_000,
      userDailyTokens: 200_000,
      monthlyCostLimit: 900,
      currency: 'USD',
      alertPcts: [90],
      limitAction: 'notify',
    });
  });
});

describe('decimals', () => {
  it.each([
    ['1,234.50', 2, 1_234.5],
    ['0.10', 1, 0.1], // a trailing zero is not a decimal of its own
    ['0.555', 2, null],
    ['1e3', 2, null],
    [' 7 ', 0, 7],
    ['7.', 2, null],
    ['1,,0', 2, null],
    ['1,50', 2, null],
    ['10,00,000.25', 2, 1_000_000.25],
  ])('%j with at most %s decimals reads %s', (text, decimals, value) => {
    expect(parseDecimal(text, decimals)).toBe(value);
  });

  it('write thousands separators and only the decimals a number has', () => {
    expect(formatDecimal(999_999_999_999.99, 2)).toBe('999,999,999,999.99');
    expect(formatDecimal(1_000, 4)).toBe('1,000');
    expect(formatDecimal(99_999_999.9999, 4)).toBe('99,999,999.9999');
  });
});
