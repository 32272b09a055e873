// Amounts typed with decimals: prices, budgets, the exchange rate and the
// temperature. Digits may be grouped with commas, as in whole-number fields.

import { GROUPED_DIGITS, formatCount } from '../forms/rules';

// The whole part grouped as in whole-number fields, then the decimals.
const DECIMAL = new RegExp(`^(${GROUPED_DIGITS.source.slice(1, -1)})(?:\\.(\\d+))?$`);

/**
 * The number typed in a field, with at most `maxDecimals` decimals, or null for
 * anything else (signs, exponents, more decimals, an empty field). Trailing
 * zeros count as decimals only when they are not zeros: "0.50" has 1.
 */
export function parseDecimal(text: string, maxDecimals: number): number | null {
  const match = DECIMAL.exec(text.trim());
  if (!match) return null;
  const fraction = (match[2] ?? '').replace(/0+$/, '');
  if (fraction.length > maxDecimals) return null;
  const value = Number(`${match[1]!.replaceAll(',', '')}.${fraction || '0'}`);
  return Number.isFinite(value) ? value : null;
}

export interface DecimalRange {
  min: number;
  max: number;
  maxDecimals: number;
}

/** "1,234.5": thousands separators and only the decimals a number has. */
export function formatDecimal(value: number, maxDecimals: number): string {
  const whole = Math.trunc(value);
  const fraction = value.toFixed(maxDecimals).split('.')[1]?.replace(/0+$/, '') ?? '';
  return fraction ? `${formatCount(whole)}.${fraction}` : formatCount(Math.round(value));
}

function decimalsText(maxDecimals: number): string {
  return maxDecimals === 1 ? '1 decimal' : `${maxDecimals} decimals`;
}

/** "Enter a number from 0 to 2 with at most 2 decimals." */
export function decimalMessage(range: DecimalRange, what = 'a number'): string {
  return `Enter ${what} from ${formatDecimal(range.min, range.maxDecimals)} to ${formatDecimal(range.max, range.maxDecimals)} with at most ${decimalsText(range.maxDecimals)}.`;
}

/** The value of a decimal field within its range, or the error to show. */
export function readDecimal(
  text: string,
  range: DecimalRange,
  what?: string,
): { value: number; error: null } | { value: null; error: string } {
  const value = parseDecimal(text, range.maxDecimals);
  if (value === null || value < range.min || value > range.max) return { value: null, error: decimalMessage(range, what) };
  return { value, error: null };
}

/** A decimal as it goes into a field: no separators, as few decimals as it has. */
export function decimalFieldText(value: number | null, maxDecimals: number): string {
  if (value === null) return '';
  const text = value.toFixed(maxDecimals);
  return text.includes('.') ? text.replace(/0+$/, '').replace(/\.$/, '') : text;
}
