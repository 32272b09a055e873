// The fields of admin-keys requests, checked before anything reaches the
// database. A broken rule is BAD_REQUEST; no message repeats a value, and
// never the key.

import { badRequest } from "../../shared/errors.ts";
import { choice, matching, onlyFields, reason, trimmedLine, UUID, type Body } from "../../shared/validate.ts";

export const PROVIDERS = ["anthropic", "openai", "google", "azure_openai"] as const;
export type Provider = (typeof PROVIDERS)[number];

/** 8 to 512 visible ASCII characters: what the providers issue as keys. */
const API_KEY = /^[\x21-\x7e]{8,512}$/;
/** An Azure OpenAI resource: https, the resource name, the service's fixed domain, an optional final slash. */
export const AZURE_BASE_URL = /^https:\/\/[a-z0-9](?:[a-z0-9-]{0,62}[a-z0-9])?\.openai\.azure\.com\/?$/;

export const API_KEY_RULE = "The API key must be one line of 8 to 512 characters.";
export const BASE_URL_RULE = "Use the resource address, in the form https://<resource>.openai.azure.com/.";

function apiKey(body: Body): string {
  const value = body.apiKey;
  if (typeof value !== "string" || !API_KEY.test(value)) throw badRequest(API_KEY_RULE);
  return value;
}

function providerId(body: Body): string {
  return matching(body, "providerId", UUID, "a UUID");
}

export interface AddRequest {
  provider: Provider;
  label: string;
  apiKey: string;
  baseUrl: string | null;
}

export function readAdd(body: Body): AddRequest {
  onlyFields(body, ["action", "provider", "label", "apiKey", "baseUrl"]);
  const provider = choice(body, "provider", PROVIDERS);
  const label = trimmedLine(body, "label", 1, 80);
  const key = apiKey(body);
  const baseUrl = body.baseUrl ?? null;
  if (provider === "azure_openai") {
    if (typeof baseUrl !== "string" || !AZURE_BASE_URL.test(baseUrl)) throw badRequest(BASE_URL_RULE);
  } else if (baseUrl !== null) {
    throw badRequest("Only Azure OpenAI keys take a base URL.");
  }
  return { provider, label, apiKey: key, baseUrl };
}

export function readProviderOnly(body: Body): { providerId: string } {
  onlyFields(body, ["action", "providerId"]);
  return { providerId: providerId(body) };
}

export function readReplace(body: Body): { providerId: string; apiKey: string } {
  onlyFields(body, ["action", "providerId", "apiKey"]);
  return { providerId: providerId(body), apiKey: apiKey(body) };
}

export function readRevoke(body: Body): { providerId: string; reason: string } {
  onlyFields(body, ["action", "providerId", "reason"]);
  return { providerId: providerId(body), reason: reason(body) };
}
