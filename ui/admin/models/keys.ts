// The company's AI provider keys: names, the masked key, the rules of a new
// key and how a key test reads.

import type { Tier } from '../../catalogue/catalogue';

export type ProviderKind = 'anthropic' | 'openai' | 'google' | 'azure_openai';
export type KeyStatus = 'untested' | 'active' | 'error' | 'revoked';

export const PROVIDERS: readonly ProviderKind[] = ['anthropic', 'openai', 'google', 'azure_openai'];

export const PROVIDER_NAMES: Readonly<Record<ProviderKind, string>> = {
  anthropic: 'Anthropic',
  openai: 'OpenAI',
  google: 'Google Gemini',
  azure_openai: 'Azure OpenAI',
};

export const STATUS_LABELS: Readonly<Record<KeyStatus, string>> = {
  untested: 'Not tested',
  active: 'Key works',
  error: 'Key problem',
  revoked: 'Revoked',
};

export const TIER_LABELS: Readonly<Record<Tier, string>> = {
  premium: 'Premium',
  standard: 'Standard',
  economy: 'Economy',
};

export function isProviderKind(value: unknown): value is ProviderKind {
  return typeof value === 'string' && (PROVIDERS as readonly string[]).includes(value);
}

export function isTier(value: unknown): value is Tier {
  return value === 'premium' || value === 'standard' || value === 'economy';
}

/** A provider key record as `ai_providers` holds it. */
export interface ProviderKey {
  id: string;
  provider: ProviderKind;
  label: string;
  baseUrl: string | null;
  keyLast4: string | null;
  status: KeyStatus;
  createdAt: string;
}

export const NO_KEY_STORED = 'No key stored';

/** "••••1234", or "No key stored". */
export function maskedKey(key: Pick<ProviderKey, 'keyLast4'>): string {
  return key.keyLast4 === null ? NO_KEY_STORED : `••••${key.keyLast4}`;
}

/** A key that routes may use: one is stored and it is not revoked. */
export function hasUsableKey(key: Pick<ProviderKey, 'keyLast4' | 'status'>): boolean {
  return key.keyLast4 !== null && key.status !== 'revoked';
}

/** "Main company key (Anthropic)": how a key is named in routes. */
export function keyName(key: Pick<ProviderKey, 'label' | 'provider'>): string {
  return `${key.label} (${PROVIDER_NAMES[key.provider]})`;
}

// ---- Adding and replacing ----------------------------------------------------

export const LABEL_MAX = 80;
export const API_KEY_MIN = 8;
export const API_KEY_MAX = 512;

export const LABEL_ERROR = 'Enter a label of 1 to 80 characters on one line.';
export const API_KEY_ERROR = 'The API key must be one line of 8 to 512 characters.';
export const AZURE_ADDRESS_PATTERN = 'https://<resource>.openai.azure.com/';
export const AZURE_BASE_URL_ERROR = `Use the resource address, in the form ${AZURE_ADDRESS_PATTERN}.`;
export const BASE_URL_NOT_FOR_PROVIDER = 'Only Azure OpenAI keys have a base URL.';

const CONTROL = /[\u0000-\u001f\u007f-\u009f\u2028\u2029]/;
const VISIBLE_ASCII = /^[\u0021-\u007e]+$/;
const AZURE_BASE_URL = /^https:\/\/[a-z0-9](?:[a-z0-9-]{0,62}[a-z0-9])?\.openai\.azure\.com\/?$/;

export function labelError(label: string): string | null {
  const length = [...label.trim()].length;
  return length < 1 || length > LABEL_MAX || CONTROL.test(label) ? LABEL_ERROR : null;
}

/**
 * The error of an API key as pasted, or null. Spaces and line breaks around
 * a pasted key are not part of it (see `cleanApiKey`); inside, only visible
 * ASCII characters count.
 */
export function apiKeyError(apiKey: string): string | null {
  const key = cleanApiKey(apiKey);
  return key.length < API_KEY_MIN || key.length > API_KEY_MAX || !VISIBLE_ASCII.test(key) ? API_KEY_ERROR : null;
}

/** The key as sent: without the white space that copying often adds around it. */
export function cleanApiKey(apiKey: string): string {
  return apiKey.trim();
}

export function azureBaseUrlError(baseUrl: string): string | null {
  return AZURE_BASE_URL.test(baseUrl.trim()) ? null : AZURE_BASE_URL_ERROR;
}

export interface NewKeyForm {
  provider: ProviderKind;
  label: string;
  apiKey: string;
  baseUrl: string;
}

export interface NewKeyErrors {
  label?: string;
  apiKey?: string;
  baseUrl?: string;
}

/** The errors of a new key: an Azure key needs its base URL, other keys have none. */
export function newKeyErrors(form: NewKeyForm): NewKeyErrors {
  const errors: NewKeyErrors = {};
  const label = labelError(form.label);
  if (label) errors.label = label;
  const apiKey = apiKeyError(form.apiKey);
  if (apiKey) errors.apiKey = apiKey;
  if (form.provider === 'azure_openai') {
    const baseUrl = azureBaseUrlError(form.baseUrl);
    if (baseUrl) errors.baseUrl = baseUrl;
  } else if (form.baseUrl.trim() !== '') {
    errors.baseUrl = BASE_URL_NOT_FOR_PROVIDER;
  }
  return errors;
}

/** The fields of `admin-keys` `add` for a form without errors. */
export function addKeyFields(form: NewKeyForm): Record<string, unknown> {
  return {
    provider: form.provider,
    label: form.label.trim(),
    apiKey: cleanApiKey(form.apiKey),
    baseUrl: form.provider === 'azure_openai' ? form.baseUrl.trim() : undefined,
  };
}

// ---- Key tests ---------------------------------------------------------------

export const KEY_WORKS = 'Key works.';
export const KEY_TEST_FAILED = 'The key test did not succeed.';
const FAILURE_TEXTS: ReadonlySet<string> = new Set([
  'Key rejected by provider.',
  'Provider not reachable — check the internet connection and try again.',
]);
const PROVIDER_ERROR = /^Provider error \([1-5]\d\d\)\.$/;

export interface KeyTestResult {
  status: 'active' | 'error';
  text: string;
}

/**
 * How the answer of `test` reads. A key that works reads "Key works."; a
 * failed test shows the server's message when it is one of the known failure
 * texts (or names the provider's HTTP status), else a general sentence, so a
 * failed test never reads as a working key.
 */
export function keyTestResult(answer: Record<string, unknown>): KeyTestResult | null {
  const { status, message } = answer;
  if (status === 'active') return { status, text: KEY_WORKS };
  if (status !== 'error') return null;
  const known = typeof message === 'string' && (FAILURE_TEXTS.has(message) || PROVIDER_ERROR.test(message));
  return { status, text: known ? message : KEY_TEST_FAILED };
}

export const NOT_PASSED_TITLE = 'This key has not passed Test key yet.';
export const NOT_PASSED_TEXT = 'Routes that use this key answer “AI is not set up” until the key passes Test key.';
export const REVOKE_TEXT =
  'The key is deleted from the Vault at once. Routes that use it answer “no route” until a key is added again.';

/** A stored key that has not passed a test yet. */
export function needsTest(key: Pick<ProviderKey, 'keyLast4' | 'status'>): boolean {
  return key.keyLast4 !== null && (key.status === 'untested' || key.status === 'error');
}

export function replacedText(label: string): string {
  return `Key replaced for ${label}. Testing the new key…`;
}

export function addedText(label: string): string {
  return `Key saved for ${label}. Testing the key…`;
}

// ---- Tier defaults -----------------------------------------------------------

/** What "Apply tier defaults" does with the domains of each tier, named. */
export function tierDefaultsText(
  key: Pick<ProviderKey, 'label' | 'provider'>,
  domains: ReadonlyArray<{ name: string; tier: Tier }>,
): string {
  const names = (tier: Tier) =>
    domains
      .filter((domain) => domain.tier === tier)
      .map((domain) => domain.name)
      .join(', ');
  return (
    `Sets the default route (Standard tier), one route for every domain by its tier (Premium: ${names('premium')}` +
    `; Economy: ${names('economy')}; Standard: all others) and the classifier, using the ${PROVIDER_NAMES[key.provider]}` +
    ` models of the price table with key “${key.label}”.`
  );
}

export interface TierDefaultsAnswer {
  routesSet: number;
  missingTiers: Tier[];
}

export function tierDefaultsAnswer(answer: Record<string, unknown>): TierDefaultsAnswer | null {
  const { routesSet, missingTiers } = answer;
  if (typeof routesSet !== 'number' || !Number.isSafeInteger(routesSet) || routesSet < 0) return null;
  if (!Array.isArray(missingTiers) || !missingTiers.every(isTier)) return null;
  const order: Tier[] = ['premium', 'standard', 'economy'];
  return { routesSet, missingTiers: order.filter((tier) => missingTiers.includes(tier)) };
}

/** The report of tiers that had no model id, or null when every tier had one. */
export function missingTiersText(missing: readonly Tier[]): string | null {
  if (missing.length === 0) return null;
  return (
    `No model id for: ${missing.map((tier) => TIER_LABELS[tier]).join(', ')}. ` +
    'The domains of these tiers were skipped. ' +
    'Enter the model id in the price table first, then apply the tier defaults again.'
  );
}

export function routesSetText(count: number): string {
  return count === 1 ? 'Tier defaults applied: 1 route set.' : `Tier defaults applied: ${count} routes set.`;
}
