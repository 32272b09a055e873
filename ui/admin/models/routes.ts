// Routes: which key and model answer by default, in a domain or for one user;
// the rules of the route dialog and how a route reads.

import { parseDecimal } from '../budgets/decimal';
import { parseWholeNumber, wholeNumberError } from '../forms/rules';
import { keyName, type ProviderKey } from './keys';

export type RouteScope = 'default' | 'domain' | 'user';

/** A route as `ai_routes` holds it. */
export interface Route {
  id: string;
  scope: RouteScope;
  scopeId: string | null;
  providerId: string;
  model: string;
  classifierProviderId: string | null;
  classifierModel: string | null;
  maxOutputTokens: number | null;
  temperature: number | null;
}

export const MODEL_MAX = 120;
export const MAX_OUTPUT_TOKENS = { min: 1, max: 64_000 } as const;
export const TEMPERATURE = { min: 0, max: 2, maxDecimals: 2 } as const;

export const ROUTES_INTRO = 'A user override wins over the domain route, and a domain route wins over the default route.';
export const NO_DEFAULT_ROUTE = 'Not set yet — AI answers need a default route.';
export const USES_DEFAULT_ROUTE = 'Uses the default route';
export const NO_USER_OVERRIDES = 'No user overrides.';
export const REMOVE_ROUTE_TEXT = 'The default (or domain) route applies again from the next question.';
export const NO_KEY_FOR_ROUTE = 'Add an API key first: a route needs a provider with a key.';
export const OTHER_MODEL = 'Other model id…';
export const NO_CLASSIFIER = 'None (rules only)';

export const MODEL_ERROR = 'Enter the model id: 1 to 120 characters on one line.';
export const CHOOSE_KEY_ERROR = 'Choose the provider key.';
export const CHOOSE_USER_ERROR = 'Choose the user.';
export const CLASSIFIER_KEY_ERROR = 'Choose the classifier provider key for this classifier model, or remove the model.';
export const CLASSIFIER_MODEL_ERROR = 'Choose the classifier model, or choose “None (rules only)”.';
export const TEMPERATURE_ERROR = 'Enter a temperature from 0 to 2 with at most 2 decimals.';

const CONTROL = /[\u0000-\u001f\u007f-\u009f\u2028\u2029]/;

/** What the route dialog holds: texts as typed, keys as chosen ("" for none). */
export interface RouteForm {
  scope: RouteScope;
  scopeId: string;
  providerId: string;
  model: string;
  classifierProviderId: string;
  classifierModel: string;
  maxOutputTokens: string;
  temperature: string;
}

export interface RouteFormErrors {
  scopeId?: string;
  providerId?: string;
  model?: string;
  classifierProviderId?: string;
  classifierModel?: string;
  maxOutputTokens?: string;
  temperature?: string;
}

function modelError(model: string): string | null {
  const length = [...model.trim()].length;
  return length < 1 || length > MODEL_MAX || CONTROL.test(model) ? MODEL_ERROR : null;
}

/** The errors of a route before it is sent. The classifier's key and model come as a pair. */
export function routeFormErrors(form: RouteForm): RouteFormErrors {
  const errors: RouteFormErrors = {};
  if (form.scope !== 'default' && form.scopeId === '') errors.scopeId = CHOOSE_USER_ERROR;
  if (form.providerId === '') errors.providerId = CHOOSE_KEY_ERROR;
  const model = modelError(form.model);
  if (model) errors.model = model;
  const hasClassifierKey = form.classifierProviderId !== '';
  const hasClassifierModel = form.classifierModel.trim() !== '';
  if (hasClassifierModel && !hasClassifierKey) errors.classifierProviderId = CLASSIFIER_KEY_ERROR;
  if (hasClassifierKey && !hasClassifierModel) errors.classifierModel = CLASSIFIER_MODEL_ERROR;
  if (hasClassifierKey && hasClassifierModel) {
    const classifier = modelError(form.classifierModel);
    if (classifier) errors.classifierModel = classifier;
  }
  if (form.maxOutputTokens.trim() !== '') {
    const tokens = wholeNumberError(form.maxOutputTokens, MAX_OUTPUT_TOKENS);
    if (tokens) errors.maxOutputTokens = tokens;
  }
  if (form.temperature.trim() !== '') {
    const value = parseDecimal(form.temperature, TEMPERATURE.maxDecimals);
    if (value === null || value < TEMPERATURE.min || value > TEMPERATURE.max) errors.temperature = TEMPERATURE_ERROR;
  }
  return errors;
}

/** The fields of `admin-settings` `setRoute` for a form without errors. */
export function setRouteFields(form: RouteForm): Record<string, unknown> {
  const classifier = form.classifierProviderId !== '';
  return {
    scope: form.scope,
    scopeId: form.scope === 'default' ? null : form.scopeId,
    providerId: form.providerId,
    model: form.model.trim(),
    classifierProviderId: classifier ? form.classifierProviderId : null,
    classifierModel: classifier ? form.classifierModel.trim() : null,
    maxOutputTokens: form.maxOutputTokens.trim() === '' ? null : parseWholeNumber(form.maxOutputTokens),
    temperature: form.temperature.trim() === '' ? null : parseDecimal(form.temperature, TEMPERATURE.maxDecimals),
  };
}

/** The dialog's starting values: the route's own, or a new route of `scope`. */
export function routeForm(scope: RouteScope, scopeId: string | null, route: Route | null): RouteForm {
  return {
    scope,
    scopeId: scopeId ?? '',
    providerId: route?.providerId ?? '',
    model: route?.model ?? '',
    classifierProviderId: route?.classifierProviderId ?? '',
    classifierModel: route?.classifierModel ?? '',
    maxOutputTokens: route?.maxOutputTokens === null || route === null ? '' : String(route.maxOutputTokens),
    temperature: route?.temperature === null || route === null ? '' : String(route.temperature),
  };
}

/** The key part of a summary: "Main company key (Anthropic)", or a removed key. */
function keyPart(providerId: string, keys: readonly ProviderKey[]): string {
  const key = keys.find((candidate) => candidate.id === providerId);
  return key ? keyName(key) : 'Key removed';
}

/**
 * "Default route · Main company key (Anthropic) · claude-sonnet-5-5": the
 * scope (`scopeName`: the domain's name, or the user for an override), the key
 * and the model.
 */
export function routeSummary(route: Route, keys: readonly ProviderKey[], scopeName: string): string {
  const scope =
    route.scope === 'default' ? 'Default route' : route.scope === 'user' ? `Override for ${scopeName}` : scopeName;
  return `${scope} · ${keyPart(route.providerId, keys)} · ${route.model}`;
}
