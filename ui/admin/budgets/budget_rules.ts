// Budgets: the company's monthly budget and daily cap, and each domain's daily
// token limits.

import { formatCount, parseWholeNumber, wholeNumberError } from '../forms/rules';
import { decimalFieldText, parseDecimal } from './decimal';
import type { Currency } from './meter';

export type BudgetScope = 'client' | 'domain' | 'user';
export type LimitAction = 'block' | 'notify';

/** A budget as `budgets` holds it. */
export interface Budget {
  id: string;
  scope: BudgetScope;
  scopeId: string | null;
  dailyTokens: number | null;
  userDailyTokens: number | null;
  monthlyCostLimit: number | null;
  currency: Currency;
  alertPcts: number[];
  action: LimitAction;
}

export const ALERT_CHOICES: readonly number[] = [50, 60, 70, 75, 80, 90, 95, 100];
export const DEFAULT_ALERT_PCTS: readonly number[] = [80, 100];
export const TOKENS = { min: 1, max: 1_000_000_000, unit: 'tokens' } as const;
export const MONTHLY_LIMIT = { min: 0, max: 999_999_999_999.99, maxDecimals: 2 } as const;

export const ALERTS_ERROR = 'Choose 1 to 4 alert thresholds.';
export const MONTHLY_LIMIT_ERROR =
  'Enter an amount from 0 to 999,999,999,999.99 with at most 2 decimals, or leave it empty for no budget.';
export const CURRENCY_LABELS: Readonly<Record<Currency, string>> = { INR: '₹ Rupees', USD: 'US$ Dollars' };
export const ACTION_LABELS: Readonly<Record<LimitAction, string>> = {
  block: 'Block new questions',
  notify: 'Notify only',
};
export const DAILY_CAP_HINT = 'All users together per IST day. Leave empty for no cap.';
export const RESET_DOMAIN_TEXT = 'The domain falls back to the catalogue default per user and no domain cap.';
export const DOMAIN_LIMITS_EMPTY_ERROR =
  'Enter a default per user or a domain cap. To go back to the catalogue default, use Reset.';

/** 1 to 4 of the offered thresholds, each higher than the one before. */
export function alertPctsError(pcts: readonly number[]): string | null {
  if (pcts.length < 1 || pcts.length > 4) return ALERTS_ERROR;
  for (let index = 0; index < pcts.length; index++) {
    if (!ALERT_CHOICES.includes(pcts[index]!)) return ALERTS_ERROR;
    if (index > 0 && pcts[index]! <= pcts[index - 1]!) return ALERTS_ERROR;
  }
  return null;
}

/** The thresholds after ticking or unticking one: always in rising order. */
export function toggleAlertPct(pcts: readonly number[], pct: number): number[] {
  const next = pcts.includes(pct) ? pcts.filter((value) => value !== pct) : [...pcts, pct];
  return next.sort((a, b) => a - b);
}

/** "Monthly budget (₹)". */
export function monthlyBudgetLabel(currency: Currency): string {
  return `Monthly budget (${currency === 'INR' ? '₹' : 'US$'})`;
}

export interface CompanyBudgetForm {
  monthlyCostLimit: string;
  currency: Currency;
  alertPcts: number[];
  action: LimitAction;
  dailyTokens: string;
}

export type CompanyBudgetErrors = Partial<Record<'monthlyCostLimit' | 'alertPcts' | 'dailyTokens', string>>;

export function companyBudgetForm(budget: Budget | null): CompanyBudgetForm {
  return {
    monthlyCostLimit: decimalFieldText(budget?.monthlyCostLimit ?? null, MONTHLY_LIMIT.maxDecimals),
    currency: budget?.currency ?? 'INR',
    alertPcts: [...(budget?.alertPcts ?? DEFAULT_ALERT_PCTS)],
    action: budget?.action ?? 'block',
    dailyTokens: budget?.dailyTokens === null || budget === null ? '' : formatCount(budget.dailyTokens),
  };
}

function monthlyLimitValue(text: string): number | null | undefined {
  if (text.trim() === '') return null;
  const value = parseDecimal(text, MONTHLY_LIMIT.maxDecimals);
  return value === null || value < MONTHLY_LIMIT.min || value > MONTHLY_LIMIT.max ? undefined : value;
}

function optionalTokens(text: string): number | null {
  return text.trim() === '' ? null : parseWholeNumber(text);
}

function optionalTokensError(text: string): string | null {
  return text.trim() === '' ? null : wholeNumberError(text, TOKENS);
}

export function companyBudgetErrors(form: CompanyBudgetForm): CompanyBudgetErrors {
  const errors: CompanyBudgetErrors = {};
  if (monthlyLimitValue(form.monthlyCostLimit) === undefined) errors.monthlyCostLimit = MONTHLY_LIMIT_ERROR;
  const alerts = alertPctsError(form.alertPcts);
  if (alerts) errors.alertPcts = alerts;
  const daily = optionalTokensError(form.dailyTokens);
  if (daily) errors.dailyTokens = daily;
  return errors;
}

/** The fields of `admin-settings` `setBudget` for the company budget. */
export function companyBudgetFields(form: CompanyBudgetForm): Record<string, unknown> {
  return {
    scope: 'client',
    scopeId: null,
    dailyTokens: optionalTokens(form.dailyTokens),
    userDailyTokens: null,
    monthlyCostLimit: monthlyLimitValue(form.monthlyCostLimit) ?? null,
    currency: form.currency,
    alertPcts: [...form.alertPcts],
    limitAction: form.action,
  };
}

export interface DomainLimitsForm {
  userDailyTokens: string;
  dailyTokens: string;
}

export type DomainLimitsErrors = Partial<Record<'userDailyTokens' | 'dailyTokens' | 'form', string>>;

export function domainLimitsForm(budget: Budget | null): DomainLimitsForm {
  return {
    userDailyTokens: budget?.userDailyTokens == null ? '' : formatCount(budget.userDailyTokens),
    dailyTokens: budget?.dailyTokens == null ? '' : formatCount(budget.dailyTokens),
  };
}

export function domainLimitsErrors(form: DomainLimitsForm): DomainLimitsErrors {
  const errors: DomainLimitsErrors = {};
  const perUser = optionalTokensError(form.userDailyTokens);
  if (perUser) errors.userDailyTokens = perUser;
  const cap = optionalTokensError(form.dailyTokens);
  if (cap) errors.dailyTokens = cap;
  if (form.userDailyTokens.trim() === '' && form.dailyTokens.trim() === '') errors.form = DOMAIN_LIMITS_EMPTY_ERROR;
  return errors;
}

/**
 * The fields of `setBudget` for a domain's limits. The rest of an existing
 * domain budget (its monthly limit, currency, thresholds and action) is sent
 * as it is, so saving the limits keeps it.
 */
export function domainLimitsFields(domainId: string, form: DomainLimitsForm, budget: Budget | null): Record<string, unknown> {
  return {
    scope: 'domain',
    scopeId: domainId,
    dailyTokens: optionalTokens(form.dailyTokens),
    userDailyTokens: optionalTokens(form.userDailyTokens),
    monthlyCostLimit: budget?.monthlyCostLimit ?? null,
    currency: budget?.currency ?? 'INR',
    alertPcts: [...(budget?.alertPcts ?? DEFAULT_ALERT_PCTS)],
    limitAction: budget?.action ?? 'block',
  };
}

/** "150,000 (default)": the placeholder of a domain's default per user. */
export function defaultPerUserPlaceholder(defaultDailyTokens: number): string {
  return `${formatCount(defaultDailyTokens)} (default)`;
}

export function limitsSavedText(domainName: string): string {
  return `Limits saved for ${domainName}.`;
}
