// Where each family's API lives. Production uses the SDKs' own addresses and,
// for Azure OpenAI, the resource address of the provider's row. Tests point
// the families at loopback doubles with CORVANE_PROVIDER_BASE_URLS, a JSON
// object such as {"anthropic":"https://127.0.0.1:4431"}; each address must be
// https, or http to a loopback address only.

import { ProviderError } from "./errors.ts";
import { PROVIDER_FAMILIES, type ProviderFamily } from "./types.ts";

export const BASE_URLS_VARIABLE = "CORVANE_PROVIDER_BASE_URLS";

let overrides: Partial<Record<ProviderFamily, string>> | null = null;

function misconfigured(detail: string): ProviderError {
  return new ProviderError("INTERNAL", `${BASE_URLS_VARIABLE} is not valid: ${detail}`);
}

function isLoopback(hostname: string): boolean {
  const host = hostname.replace(/^\[|\]$/g, "");
  return host === "localhost" || host === "::1" || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
}

/** The address without a trailing slash; refuses anything but https, or http to loopback. */
export function checkedBaseUrl(text: string, what: string, allowLoopbackHttp: boolean): string {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    throw misconfiguredOr(what, "not an address");
  }
  const plainAllowed = allowLoopbackHttp && url.protocol === "http:" && isLoopback(url.hostname);
  if (url.protocol !== "https:" && !plainAllowed) {
    throw misconfiguredOr(what, allowLoopbackHttp ? "must be https, or http to a loopback address" : "must be https");
  }
  if (url.username || url.password || url.search || url.hash) {
    throw misconfiguredOr(what, "must not carry credentials, a query or a fragment");
  }
  return url.href.replace(/\/+$/, "");
}

function misconfiguredOr(what: string, detail: string): ProviderError {
  return what === BASE_URLS_VARIABLE ? misconfigured(detail) : new ProviderError("INTERNAL", `${what} ${detail}`);
}

function readOverrides(): Partial<Record<ProviderFamily, string>> {
  if (overrides) return overrides;
  const text = Deno.env.get(BASE_URLS_VARIABLE);
  const read: Partial<Record<ProviderFamily, string>> = {};
  if (text) {
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      throw misconfigured("not JSON");
    }
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) throw misconfigured("not a JSON object");
    for (const [family, value] of Object.entries(parsed as Record<string, unknown>)) {
      if (!PROVIDER_FAMILIES.includes(family as ProviderFamily)) throw misconfigured(`unknown family "${family.slice(0, 40)}"`);
      if (typeof value !== "string") throw misconfigured(`the address of ${family} is not a string`);
      read[family as ProviderFamily] = checkedBaseUrl(value, BASE_URLS_VARIABLE, true);
    }
  }
  overrides = read;
  return read;
}

/** The address a test run put in place of the family's own, if any. */
export function overrideFor(family: ProviderFamily): string | null {
  return readOverrides()[family] ?? null;
}
