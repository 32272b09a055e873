// The company's monthly spend against its budget, and how amounts of money read.

export type Currency = 'INR' | 'USD';

/** Rupees for one US$ when the company has not set its own rate. */
export const USD_INR_DEFAULT = 88;
export const USD_INR_MIN = 1;
export const USD_INR_MAX = 1_000;

/** A meter's level: `high` from 80 %, `full` from 100 %. */
export type MeterLevel = 'normal' | 'high' | 'full';

export interface BudgetMeter {
  /** Whole percent of the limit spent; may pass 100 when the spend overran the limit. */
  percent: number;
  level: MeterLevel;
  /** Spent this month in the budget's currency, to the cent. */
  spent: number;
  limit: number;
  currency: Currency;
}

export interface MeterBudget {
  monthly_cost_limit: number | null;
  currency: Currency;
}

/**
 * The company's `usd_inr_rate` as stored, or the default when it is unset or
 * not a usable rate.
 */
export function usdInrRate(stored: unknown): number {
  const rate = typeof stored === 'string' && stored.trim() !== '' ? Number(stored) : stored;
  if (typeof rate !== 'number' || !Number.isFinite(rate) || rate < USD_INR_MIN || rate > USD_INR_MAX) {
    return USD_INR_DEFAULT;
  }
  return rate;
}

function toCents(amount: number): number {
  return Math.round(amount * 100);
}

/**
 * The month's estimated spend (US$) against a monthly budget: converted to ₹ at
 * `rate` when the budget is in ₹. None without a budget or a limit. A limit of 0
 * allows no spending at all, so it reads as full.
 */
export function budgetMeter(spentUsd: number, budget: MeterBudget | null, rate: number): BudgetMeter | null {
  if (budget === null || budget.monthly_cost_limit === null || !Number.isFinite(budget.monthly_cost_limit)) return null;
  const converted = budget.currency === 'INR' ? spentUsd * rate : spentUsd;
  const spentCents = Math.max(0, Number.isFinite(converted) ? toCents(converted) : 0);
  const limitCents = Math.max(0, toCents(budget.monthly_cost_limit));
  // Whole cents, divided exactly: 0.29 of 1.00 is 29 %, not the 28 % that
  // floating-point 0.29 × 100 would floor to.
  const percent = limitCents === 0 ? 100 : Number((BigInt(spentCents) * 100n) / BigInt(limitCents));
  const level: MeterLevel = percent >= 100 ? 'full' : percent >= 80 ? 'high' : 'normal';
  return { percent, level, spent: spentCents / 100, limit: limitCents / 100, currency: budget.currency };
}

const money = new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

export const CURRENCY_SYMBOL: Readonly<Record<Currency, string>> = { INR: '₹', USD: 'US$' };

/** "₹1,234.50" or "US$0.07": two decimals with comma thousands separators. */
export function formatMoney(amount: number, currency: Currency): string {
  const symbol = CURRENCY_SYMBOL[currency];
  if (!Number.isFinite(amount)) return `${symbol}—`;
  // Rounded to the cent first, so -0.004 reads as 0.00 and not as -0.00.
  const cents = Math.round(amount * 100);
  const sign = cents < 0 ? '-' : '';
  return `${sign}${symbol}${money.format(Math.abs(cents) / 100)}`;
}
