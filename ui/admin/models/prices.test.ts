import { describe, expect, it } from 'vitest';

import {
  DISPLAY_NAME_ERROR,
  PRICE_ERROR,
  RATE_ERROR,
  emptyPriceForm,
  modelChoices,
  priceForm,
  priceFormErrors,
  readRate,
  setPriceFields,
  sortPrices,
  type PriceRow,
} from './prices';

function row(fields: Partial<PriceRow>): PriceRow {
  return {
    id: fields.displayName ?? 'id',
    provider: 'anthropic',
    modelId: 'model-x',
    displayName: 'Model X',
    tier: 'standard',
    classifier: false,
    inputPerMtok: 3,
    cachedInputPerMtok: 0.3,
    outputPerMtok: 15,
    isExample: true,
    ...fields,
  };
}

describe('price fields', () => {
  it.each([
    ['0', true],
    ['99,999,999.9999', true],
    ['99999999.9999', true],
    ['0.1250', true],
    ['', true],
    ['1.23456', false],
    ['100000000', false],
    ['-1', false],
    ['1,5', false], // may be meant as 1.5: refused, not read as 15
    ['12,34,567.5', true],
    ['1.2.3', false],
    ['US$3', false],
  ])('input price %j is accepted: %s', (input, accepted) => {
    const form = { ...emptyPriceForm('openai'), displayName: 'OpenAI standard model', inputPerMtok: input };
    expect(priceFormErrors(form).inputPerMtok).toBe(accepted ? undefined : PRICE_ERROR);
  });

  it('needs a display name and sends empty prices and model ids as null', () => {
    const form = emptyPriceForm('google');
    expect(priceFormErrors(form)).toEqual({ displayName: DISPLAY_NAME_ERROR });
    expect(setPriceFields({ ...form, displayName: ' Gemini standard ', outputPerMtok: '10.5' })).toEqual({
      id: undefined,
      provider: 'google',
      modelId: null,
      displayName: 'Gemini standard',
      tier: null,
      classifier: false,
      inputPerMtok: null,
      cachedInputPerMtok: null,
      outputPerMtok: 10.5,
    });
  });

  it('shows a stored row without trailing zeros and sends it back unchanged', () => {
    const stored = row({ id: 'p1', inputPerMtok: 1.25, cachedInputPerMtok: null, outputPerMtok: 99_999_999.9999 });
    const form = priceForm(stored);
    expect([form.inputPerMtok, form.cachedInputPerMtok, form.outputPerMtok]).toEqual(['1.25', '', '99999999.9999']);
    expect(setPriceFields(form)).toMatchObject({ id: 'p1', inputPerMtok: 1.25, cachedInputPerMtok: null, outputPerMtok: 99_999_999.9999 });
  });
});

describe('price rows', () => {
  const rows = [
    row({ provider: 'google', displayName: 'Gemini economy model', modelId: null }),
    row({ provider: 'anthropic', displayName: 'Claude Sonnet 5.5', modelId: 'claude-sonnet-5-5' }),
    row({ provider: 'anthropic', displayName: 'Claude Haiku 4.5 (classifier)', modelId: 'claude-haiku', classifier: true }),
    row({ provider: 'anthropic', displayName: 'Claude Haiku 4.5', modelId: 'claude-haiku' }),
  ];

  it('sort by provider, then display name', () => {
    expect(sortPrices(rows).map((r) => r.displayName)).toEqual([
      'Claude Haiku 4.5',
      'Claude Haiku 4.5 (classifier)',
      'Claude Sonnet 5.5',
      'Gemini economy model',
    ]);
  });

  it('offer a route only the models of its provider that have a model id', () => {
    expect(modelChoices(rows, 'anthropic', false).map((r) => r.displayName)).toEqual(['Claude Haiku 4.5', 'Claude Sonnet 5.5']);
    expect(modelChoices(rows, 'anthropic', true).map((r) => r.displayName)).toEqual(['Claude Haiku 4.5 (classifier)']);
    expect(modelChoices(rows, 'google', false)).toEqual([]);
  });
});

describe('readRate', () => {
  it.each([
    ['1', 1],
    ['1,000', 1_000],
    ['88.1234', 88.1234],
    ['0.9999', null],
    ['1000.0001', null],
    ['88.12345', null],
    ['', null],
  ])('%j reads %s', (text, value) => {
    expect(readRate(text)).toEqual(value === null ? { value: null, error: RATE_ERROR } : { value, error: null });
  });
});
