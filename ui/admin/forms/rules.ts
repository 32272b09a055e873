// The form rules every section of Admin Settings shares: reasons, whole
// numbers typed with or without commas, and how counts are written.

export const REASON_MAX = 200;
export const REASON_HINT = 'Required. Saved in the admin audit log.';

/** Line breaks and control characters (a tab is allowed): a reason or a name is one line of text. */
export const NOT_ONE_LINE = /[\u0000-\u0008\u000a-\u001f\u007f\u0085\u2028\u2029]/;

const counts = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });

/** A whole number with thousands separators: 1,000,000. */
export function formatCount(n: number): string {
  return counts.format(n);
}

/** The error of a reason, or null: one line, not blank, `minLength` to 200 characters. */
export function reasonError(text: string, minLength = 1): string | null {
  const reason = text.trim();
  const length = [...reason].length;
  if (NOT_ONE_LINE.test(text) || length < Math.max(1, minLength) || length > REASON_MAX) {
    return minLength > 1
      ? `Please give a reason on one line (${minLength}–${REASON_MAX} characters).`
      : `Please give a reason on one line (up to ${REASON_MAX} characters).`;
  }
  return null;
}

/**
 * Digits, optionally grouped with commas in thousands (1,234,567) or lakhs
 * (12,34,567): the last group has three digits. "1,5" is refused rather than
 * read as 15, since it may be meant as one and a half.
 */
export const GROUPED_DIGITS = /^\d+(?:(?:,\d{2,3})*,\d{3})?$/;

/**
 * The whole number typed in a field: digits, optionally grouped with commas
 * (1,000,000 and 10,00,000 both read). Anything else, or a number too large
 * to hold exactly, is null.
 */
export function parseWholeNumber(text: string): number | null {
  const trimmed = text.trim();
  if (!GROUPED_DIGITS.test(trimmed)) return null;
  const value = Number(trimmed.replaceAll(',', ''));
  return Number.isSafeInteger(value) ? value : null;
}

export interface WholeNumberRange {
  min: number;
  max: number;
  /** "minutes", "hours": named in the error when given. */
  unit?: string;
}

/** "Enter a whole number of minutes from 1 to 1,440." */
export function wholeNumberMessage(range: WholeNumberRange): string {
  const unit = range.unit ? ` of ${range.unit}` : '';
  return `Enter a whole number${unit} from ${formatCount(range.min)} to ${formatCount(range.max)}.`;
}

/** The error of a whole-number field, or null when it holds a number within the range. */
export function wholeNumberError(text: string, range: WholeNumberRange): string | null {
  const value = parseWholeNumber(text);
  return value === null || value < range.min || value > range.max ? wholeNumberMessage(range) : null;
}
