import { describe, expect, it } from 'vitest';

import {
  API_KEY_ERROR,
  AZURE_BASE_URL_ERROR,
  BASE_URL_NOT_FOR_PROVIDER,
  KEY_TEST_FAILED,
  KEY_WORKS,
  LABEL_ERROR,
  addKeyFields,
  apiKeyError,
  keyTestResult,
  maskedKey,
  missingTiersText,
  newKeyErrors,
  tierDefaultsAnswer,
  tierDefaultsText,
  type NewKeyForm,
} from './keys';

const GOOD_KEY = 'sk-ant-api03-abcdEFGH1234';

describe('API key rule', () => {
  it.each([
    ['8 visible characters', 'abcd1234', null],
    ['512 characters', 'k'.repeat(512), null],
    ['white space around a pasted key', `  ${GOOD_KEY}\n`, null],
    ['7 characters', 'abc1234', API_KEY_ERROR],
    ['513 characters', 'k'.repeat(513), API_KEY_ERROR],
    ['a space inside', 'sk-ant abcd1234', API_KEY_ERROR],
    ['two lines', 'sk-ant-abcd\n1234efgh', API_KEY_ERROR],
    ['a tab inside', 'sk-ant-a\tbcd1234', API_KEY_ERROR],
    ['non-ASCII characters', 'sk-ant-äbcd1234', API_KEY_ERROR],
    ['nothing', '', API_KEY_ERROR],
  ])('%s', (_name, key, error) => {
    expect(apiKeyError(key)).toBe(error);
  });
});

describe('a new key', () => {
  const form = (fields: Partial<NewKeyForm>): NewKeyForm => ({
    provider: 'openai',
    label: 'Main company key',
    apiKey: GOOD_KEY,
    baseUrl: '',
    ...fields,
  });

  it.each([
    ['an OpenAI key without a base URL', form({}), {}],
    ['an OpenAI key with a base URL', form({ baseUrl: 'https://acme.openai.azure.com/' }), { baseUrl: BASE_URL_NOT_FOR_PROVIDER }],
    ['an Azure key without a base URL', form({ provider: 'azure_openai' }), { baseUrl: AZURE_BASE_URL_ERROR }],
    ['an Azure key with its resource address', form({ provider: 'azure_openai', baseUrl: 'https://acme-eu1.openai.azure.com/' }), {}],
    ['an Azure address without the final slash', form({ provider: 'azure_openai', baseUrl: 'https://acme.openai.azure.com' }), {}],
    ['an Azure address with a path', form({ provider: 'azure_openai', baseUrl: 'https://acme.openai.azure.com/openai/' }), { baseUrl: AZURE_BASE_URL_ERROR }],
    ['an Azure address over http', form({ provider: 'azure_openai', baseUrl: 'http://acme.openai.azure.com/' }), { baseUrl: AZURE_BASE_URL_ERROR }],
    ['an Azure address of another domain', form({ provider: 'azure_openai', baseUrl: 'https://acme.openai.azure.com.evil.example/' }), { baseUrl: AZURE_BASE_URL_ERROR }],
    ['an Azure resource with capitals', form({ provider: 'azure_openai', baseUrl: 'https://Acme.openai.azure.com/' }), { baseUrl: AZURE_BASE_URL_ERROR }],
    ['an Azure resource ending in a dash', form({ provider: 'azure_openai', baseUrl: 'https://acme-.openai.azure.com/' }), { baseUrl: AZURE_BASE_URL_ERROR }],
    ['a blank label', form({ label: '   ' }), { label: LABEL_ERROR }],
    ['a label of 81 characters', form({ label: 'x'.repeat(81) }), { label: LABEL_ERROR }],
    ['a label on two lines', form({ label: 'Main\nkey' }), { label: LABEL_ERROR }],
  ])('%s', (_name, input, errors) => {
    expect(newKeyErrors(input)).toEqual(errors);
  });

  it('sends the base URL only for Azure, and the key without the white space around it', () => {
    expect(addKeyFields(form({ apiKey: ` ${GOOD_KEY} ` }))).toEqual({
      provider: 'openai',
      label: 'Main company key',
      apiKey: GOOD_KEY,
      baseUrl: undefined,
    });
    expect(addKeyFields(form({ provider: 'azure_openai', baseUrl: ' https://acme.openai.azure.com/ ' })).baseUrl).toBe(
      'https://acme.openai.azure.com/',
    );
  });
});

describe('maskedKey', () => {
  it('shows four dots and the last four characters, or that there is no key', () => {
    expect(maskedKey({ keyLast4: 'Wx9z' })).toBe('••••Wx9z');
    expect(maskedKey({ keyLast4: null })).toBe('No key stored');
  });
});

describe('keyTestResult', () => {
  it.each([
    [{ status: 'active', message: 'Key works.' }, 'active', KEY_WORKS],
    [{ status: 'active', message: 'Connected in 120 ms' }, 'active', KEY_WORKS],
    [{ status: 'error', message: 'Key rejected by provider.' }, 'error', 'Key rejected by provider.'],
    [
      { status: 'error', message: 'Provider not reachable — check the internet connection and try again.' },
      'error',
      'Provider not reachable — check the internet connection and try again.',
    ],
    [{ status: 'error', message: 'Provider error (503).' }, 'error', 'Provider error (503).'],
    [{ status: 'error', message: 'Provider error (42).' }, 'error', KEY_TEST_FAILED],
    [{ status: 'error', message: 'Provider error (503): overloaded' }, 'error', KEY_TEST_FAILED],
    [{ status: 'error', message: '<b>boom</b>' }, 'error', KEY_TEST_FAILED],
    // A failed test never reads as a working key.
    [{ status: 'error', message: 'Key works.' }, 'error', KEY_TEST_FAILED],
    [{ status: 'error' }, 'error', KEY_TEST_FAILED],
  ])('%j reads %s: %s', (answer, status, text) => {
    expect(keyTestResult(answer)).toEqual({ status, text });
  });

  it('has no result for an answer without a known status', () => {
    expect(keyTestResult({ status: 'untested', message: 'Key works.' })).toBeNull();
    expect(keyTestResult({ message: 'Key works.' })).toBeNull();
  });
});

describe('tier defaults', () => {
  it('names the premium and economy domains, the provider and the key', () => {
    const text = tierDefaultsText({ label: 'Main company key', provider: 'anthropic' }, [
      { name: 'Production & Operations', tier: 'premium' },
      { name: 'Finance & Accounts', tier: 'standard' },
      { name: 'Security', tier: 'economy' },
      { name: 'Research & Development', tier: 'premium' },
      { name: 'Canteen', tier: 'economy' },
    ]);
    expect(text).toBe(
      'Sets the default route (Standard tier), one route for every domain by its tier (Premium: Production & Operations, ' +
        'Research & Development; Economy: Security, Canteen; Standard: all others) and the classifier, using the ' +
        'Anthropic models of the price table with key “Main company key”.',
    );
  });

  it('reports the tiers without a model id in tier order', () => {
    const answer = tierDefaultsAnswer({ ok: true, routesSet: 6, missingTiers: ['economy', 'premium'] });
    expect(answer).toEqual({ routesSet: 6, missingTiers: ['premium', 'economy'] });
    expect(missingTiersText(answer!.missingTiers)).toBe(
      'No model id for: Premium, Economy. The domains of these tiers were skipped. ' +
        'Enter the model id in the price table first, then apply the tier defaults again.',
    );
    expect(missingTiersText([])).toBeNull();
  });

  it.each([
    [{ routesSet: 2 }],
    [{ routesSet: -1, missingTiers: [] }],
    [{ routesSet: 1.5, missingTiers: [] }],
    [{ routesSet: 3, missingTiers: ['gold'] }],
  ])('refuses the answer %j', (answer) => {
    expect(tierDefaultsAnswer(answer)).toBeNull();
  });
});
