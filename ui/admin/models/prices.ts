// The price table (US$ per million tokens) and the US$ to ₹ rate.

import type { Tier } from '../../catalogue/catalogue';
import { decimalFieldText, parseDecimal, readDecimal } from '../budgets/decimal';
import { USD_INR_MAX, USD_INR_MIN } from '../budgets/meter';
import { PROVIDERS, type ProviderKind } from './keys';

/** A price row as `model_prices` holds it. */
export interface PriceRow {
  id: string;
  provider: ProviderKind;
  modelId: string | null;
  displayName: string;
  tier: Tier | null;
  classifier: boolean;
  inputPerMtok: number | null;
  cachedInputPerMtok: number | null;
  outputPerMtok: number | null;
  isExample: boolean;
}

export const PRICE = { min: 0, max: 99_999_999.9999, maxDecimals: 4 } as const;
export const RATE = { min: USD_INR_MIN, max: USD_INR_MAX, maxDecimals: 4 } as const;
export const NAME_MAX = 120;

export const PRICE_ERROR = 'Enter a price in US$ from 0 to 99,999,999.9999 with at most 4 decimals, or leave it empty.';
export const RATE_ERROR = 'Enter the rupees for 1 US$: a number from 1 to 1,000 with at most 4 decimals.';
export const DISPLAY_NAME_ERROR = 'Enter a name of 1 to 120 characters on one line.';
export const MODEL_ID_ERROR = 'Enter a model id of up to 120 characters on one line, or leave it empty.';
export const MODEL_ID_PLACEHOLDER = 'model id — enter at set-up';
export const RATE_HINT = 'Prices are in US$; costs and ₹ budgets use this rate.';
export const CACHED_PRICE_HINT = 'An empty cached price charges cached input at the input price.';

const CONTROL = /[\u0000-\u001f\u007f-\u009f\u2028\u2029]/;

/** Rows by provider (in the providers' order), then by display name. */
export function sortPrices(rows: readonly PriceRow[]): PriceRow[] {
  return [...rows].sort(
    (a, b) =>
      PROVIDERS.indexOf(a.provider) - PROVIDERS.indexOf(b.provider) ||
      a.displayName.localeCompare(b.displayName, 'en') ||
      a.id.localeCompare(b.id),
  );
}

/** The models a route of `provider` may pick: price rows with a model id. */
export function modelChoices(rows: readonly PriceRow[], provider: ProviderKind, classifier: boolean): PriceRow[] {
  return sortPrices(rows).filter((row) => row.provider === provider && row.modelId !== null && row.classifier === classifier);
}

/** A price row as its fields hold it. */
export interface PriceForm {
  id: string | null;
  provider: ProviderKind;
  modelId: string;
  displayName: string;
  tier: Tier | '';
  classifier: boolean;
  inputPerMtok: string;
  cachedInputPerMtok: string;
  outputPerMtok: string;
}

export type PriceFormErrors = Partial<Record<'modelId' | 'displayName' | 'inputPerMtok' | 'cachedInputPerMtok' | 'outputPerMtok', string>>;

export function priceForm(row: PriceRow): PriceForm {
  return {
    id: row.id,
    provider: row.provider,
    modelId: row.modelId ?? '',
    displayName: row.displayName,
    tier: row.tier ?? '',
    classifier: row.classifier,
    inputPerMtok: decimalFieldText(row.inputPerMtok, PRICE.maxDecimals),
    cachedInputPerMtok: decimalFieldText(row.cachedInputPerMtok, PRICE.maxDecimals),
    outputPerMtok: decimalFieldText(row.outputPerMtok, PRICE.maxDecimals),
  };
}

export function emptyPriceForm(provider: ProviderKind): PriceForm {
  return {
    id: null,
    provider,
    modelId: '',
    displayName: '',
    tier: '',
    classifier: false,
    inputPerMtok: '',
    cachedInputPerMtok: '',
    outputPerMtok: '',
  };
}

/** An empty price field is no price; anything else must be a price. */
function priceValue(text: string): number | null | undefined {
  if (text.trim() === '') return null;
  const value = parseDecimal(text, PRICE.maxDecimals);
  return value === null || value < PRICE.min || value > PRICE.max ? undefined : value;
}

export function priceFormErrors(form: PriceForm): PriceFormErrors {
  const errors: PriceFormErrors = {};
  const name = [...form.displayName.trim()].length;
  if (name < 1 || name > NAME_MAX || CONTROL.test(form.displayName)) errors.displayName = DISPLAY_NAME_ERROR;
  if ([...form.modelId.trim()].length > NAME_MAX || CONTROL.test(form.modelId)) errors.modelId = MODEL_ID_ERROR;
  for (const field of ['inputPerMtok', 'cachedInputPerMtok', 'outputPerMtok'] as const) {
    if (priceValue(form[field]) === undefined) errors[field] = PRICE_ERROR;
  }
  return errors;
}

/** The fields of `admin-settings` `setPrice` for a form without errors. */
export function setPriceFields(form: PriceForm): Record<string, unknown> {
  return {
    id: form.id ?? undefined,
    provider: form.provider,
    modelId: form.modelId.trim() === '' ? null : form.modelId.trim(),
    displayName: form.displayName.trim(),
    tier: form.tier === '' ? null : form.tier,
    classifier: form.classifier,
    inputPerMtok: priceValue(form.inputPerMtok) ?? null,
    cachedInputPerMtok: priceValue(form.cachedInputPerMtok) ?? null,
    outputPerMtok: priceValue(form.outputPerMtok) ?? null,
  };
}

export function priceSavedText(displayName: string): string {
  return `Price saved for ${displayName.trim()}.`;
}

/** The rate typed, or its error. */
export function readRate(text: string) {
  const read = readDecimal(text, RATE);
  return read.error === null ? read : { value: null, error: RATE_ERROR };
}
