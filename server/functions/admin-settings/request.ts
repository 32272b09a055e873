// The fields of admin-settings requests, checked before anything reaches the
// database (which checks them again). A broken rule is BAD_REQUEST with a
// message that names the field and never repeats its value. Optional fields
// may be left out or null; both mean "none".

import { badRequest } from "../../shared/errors.ts";
import { choice, DEVICE_ID, matching, onlyFields, oneLine, reason, UUID, type Body } from "../../shared/validate.ts";

const PROVIDERS = ["anthropic", "openai", "google", "azure_openai"] as const;
const TIERS = ["premium", "standard", "economy"] as const;
export const DOCUMENT_TYPES = ["pdf", "docx", "xlsx", "pptx", "txt", "csv", "png", "jpg"] as const;
export const ALERT_PCTS = [50, 60, 70, 75, 80, 90, 95, 100] as const;
const DOMAIN_ID = /^[A-Z][A-Z0-9_]{1,15}$/;

const given = (body: Body, name: string) => body[name] !== undefined && body[name] !== null;
const grouped = (n: number) => n.toLocaleString("en-US");

/** A whole number from min to max. */
export function integer(body: Body, name: string, min: number, max: number): number {
  const value = body[name];
  if (typeof value !== "number" || !Number.isSafeInteger(value) || value < min || value > max) {
    throw badRequest(`${name} must be a whole number from ${grouped(min)} to ${grouped(max)}.`);
  }
  return value;
}

export const optionalInteger = (body: Body, name: string, min: number, max: number): number | null =>
  given(body, name) ? integer(body, name, min, max) : null;

/**
 * A number from min to max with at most `places` decimals, as JSON writes it
 * (the shortest text that reads back as the same number).
 */
export function decimal(body: Body, name: string, min: number, max: number, places: number): number {
  const value = body[name];
  const text = typeof value === "number" && Number.isFinite(value) ? String(value) : "";
  const pattern = new RegExp(`^-?\\d+(?:\\.\\d{1,${places}})?$`);
  if (!pattern.test(text) || (value as number) < min || (value as number) > max) {
    throw badRequest(`${name} must be a number from ${grouped(min)} to ${grouped(max)} with at most ${places} decimals.`);
  }
  return value as number;
}

export const optionalDecimal = (body: Body, name: string, min: number, max: number, places: number): number | null =>
  given(body, name) ? decimal(body, name, min, max, places) : null;

export function flag(body: Body, name: string): boolean {
  if (typeof body[name] !== "boolean") throw badRequest(`${name} must be true or false.`);
  return body[name] as boolean;
}

const uuid = (body: Body, name: string) => matching(body, name, UUID, "a UUID");
const optionalUuid = (body: Body, name: string) => (given(body, name) ? uuid(body, name) : null);

/** A name as typed: 1 to max characters on one line, without spaces around it. */
function name(body: Body, field: string, max: number): string {
  const value = oneLine(body, field, 1, max);
  if (value !== value.trim()) throw badRequest(`${field} must not begin or end with spaces.`);
  return value;
}

// ---- Domains and security ---------------------------------------------------------

export function readDomainEnabled(body: Body) {
  onlyFields(body, ["action", "domainId", "enabled", "reason"]);
  const domainId = matching(body, "domainId", DOMAIN_ID, "a domain id");
  const enabled = flag(body, "enabled");
  // Switching off needs a reason; switching on may carry one.
  const why = !enabled || given(body, "reason") ? reason(body) : null;
  return { domainId, enabled, reason: why };
}

export const SECURITY_FIELDS = ["lockoutThreshold", "idleTimeoutMin", "sessionMaxHours", "allowCopy", "uploadMaxMb",
  "allowedTypes", "adminApprovedPcsOnly"] as const;

export function readSecurity(body: Body) {
  onlyFields(body, ["action", ...SECURITY_FIELDS, "reason"]);
  const lockoutThreshold = integer(body, "lockoutThreshold", 3, 20);
  const idleTimeoutMin = integer(body, "idleTimeoutMin", 1, 1440);
  const sessionMaxHours = integer(body, "sessionMaxHours", 1, 72);
  const allowCopy = flag(body, "allowCopy");
  const uploadMaxMb = integer(body, "uploadMaxMb", 1, 1024);
  const types = body.allowedTypes;
  if (!Array.isArray(types) || types.length === 0 || new Set(types).size !== types.length ||
      !types.every((t) => (DOCUMENT_TYPES as readonly unknown[]).includes(t))) {
    throw badRequest("Choose at least one file type.");
  }
  const adminApprovedPcsOnly = flag(body, "adminApprovedPcsOnly");
  if (idleTimeoutMin > sessionMaxHours * 60) {
    throw badRequest(`The idle timeout cannot be longer than the maximum session (${grouped(sessionMaxHours * 60)} minutes).`);
  }
  return {
    lockoutThreshold, idleTimeoutMin, sessionMaxHours, allowCopy, uploadMaxMb, allowedTypes: types as string[],
    adminApprovedPcsOnly, reason: reason(body),
  };
}

export function readAdminPc(body: Body) {
  onlyFields(body, ["action", "deviceId", "allowed", "reason"]);
  return {
    deviceId: matching(body, "deviceId", DEVICE_ID, "32 lower-case hexadecimal characters"),
    allowed: flag(body, "allowed"),
    reason: reason(body),
  };
}

// ---- Routes -------------------------------------------------------------------------

export function readRoute(body: Body) {
  onlyFields(body, ["action", "id", "scope", "scopeId", "providerId", "model", "classifierProviderId", "classifierModel",
    "maxOutputTokens", "temperature"]);
  const id = optionalUuid(body, "id");
  let scope: string | null = null;
  let scopeId: string | null = null;
  if (id === null || given(body, "scope")) {
    scope = choice(body, "scope", ["default", "domain", "user"] as const);
    if (scope === "domain") scopeId = matching(body, "scopeId", DOMAIN_ID, "a domain id");
    else if (scope === "user") scopeId = uuid(body, "scopeId");
    else if (given(body, "scopeId")) throw badRequest("The default route has no scopeId.");
  } else if (given(body, "scopeId")) {
    throw badRequest("scopeId goes with scope.");
  }
  const classifierProviderId = optionalUuid(body, "classifierProviderId");
  const classifierModel = given(body, "classifierModel") ? name(body, "classifierModel", 120) : null;
  if ((classifierProviderId === null) !== (classifierModel === null)) {
    throw badRequest("A classifier needs both its provider key and its model.");
  }
  return {
    ...(id !== null ? { id } : {}),
    ...(scope !== null ? { scope, scopeId } : {}),
    providerId: uuid(body, "providerId"),
    model: name(body, "model", 120),
    classifierProviderId,
    classifierModel,
    maxOutputTokens: optionalInteger(body, "maxOutputTokens", 1, 64_000),
    temperature: optionalDecimal(body, "temperature", 0, 2, 2),
  };
}

export function readDeleteRoute(body: Body) {
  onlyFields(body, ["action", "routeId", "reason"]);
  return { routeId: uuid(body, "routeId"), reason: reason(body) };
}

// ---- Prices and the exchange rate -------------------------------------------------------

const MAX_PRICE = 99_999_999.9999;

export function readPrice(body: Body) {
  onlyFields(body, ["action", "id", "provider", "modelId", "displayName", "tier", "classifier", "inputPerMtok",
    "cachedInputPerMtok", "outputPerMtok"]);
  return {
    ...(given(body, "id") ? { id: uuid(body, "id") } : {}),
    provider: choice(body, "provider", PROVIDERS),
    modelId: given(body, "modelId") ? name(body, "modelId", 120) : null,
    displayName: name(body, "displayName", 120),
    // A row without a tier prices a model that no tier default uses.
    tier: given(body, "tier") ? choice(body, "tier", TIERS) : null,
    classifier: flag(body, "classifier"),
    inputPerMtok: optionalDecimal(body, "inputPerMtok", 0, MAX_PRICE, 4),
    cachedInputPerMtok: optionalDecimal(body, "cachedInputPerMtok", 0, MAX_PRICE, 4),
    outputPerMtok: optionalDecimal(body, "outputPerMtok", 0, MAX_PRICE, 4),
  };
}

export function readUsdInrRate(body: Body) {
  onlyFields(body, ["action", "rate"]);
  return { rate: decimal(body, "rate", 1, 1000, 4) };
}

// ---- Budgets ------------------------------------------------------------------------------

export function readBudget(body: Body) {
  onlyFields(body, ["action", "scope", "scopeId", "dailyTokens", "userDailyTokens", "monthlyCostLimit", "currency",
    "alertPcts", "limitAction"]);
  const scope = choice(body, "scope", ["client", "domain", "user"] as const);
  let scopeId: string | null = null;
  if (scope === "domain") scopeId = matching(body, "scopeId", DOMAIN_ID, "a domain id");
  else if (scope === "user") scopeId = uuid(body, "scopeId");
  else if (given(body, "scopeId")) throw badRequest("The company budget has no scopeId.");
  if (scope !== "domain" && given(body, "userDailyTokens")) throw badRequest("userDailyTokens is only for domain budgets.");
  const request: Record<string, unknown> = {
    scope,
    scopeId,
    dailyTokens: optionalInteger(body, "dailyTokens", 1, 1_000_000_000),
    userDailyTokens: optionalInteger(body, "userDailyTokens", 1, 1_000_000_000),
    monthlyCostLimit: optionalDecimal(body, "monthlyCostLimit", 0, 999_999_999_999.99, 2),
  };
  if (given(body, "currency")) request.currency = choice(body, "currency", ["INR", "USD"] as const);
  if (given(body, "alertPcts")) {
    const pcts = body.alertPcts;
    if (!Array.isArray(pcts) || pcts.length < 1 || pcts.length > 4 ||
        !pcts.every((p, i) => (ALERT_PCTS as readonly unknown[]).includes(p) && (i === 0 || p > pcts[i - 1]))) {
      throw badRequest("Choose 1 to 4 alert thresholds.");
    }
    request.alertPcts = pcts;
  }
  if (given(body, "limitAction")) request.limitAction = choice(body, "limitAction", ["block", "notify"] as const);
  return request;
}

export function readDeleteBudget(body: Body) {
  onlyFields(body, ["action", "budgetId", "reason"]);
  return { budgetId: uuid(body, "budgetId"), reason: reason(body) };
}
