// What the hosting platform gives every function in its environment. The
// newer names come first (named-key dictionaries), the legacy ones after.

import { internal } from "./errors.ts";

function keysOf(dictionaryName: string, ...singleNames: string[]): string[] {
  const keys: string[] = [];
  const dictionary = Deno.env.get(dictionaryName);
  if (dictionary) {
    try {
      const parsed = JSON.parse(dictionary);
      if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) {
        const named = parsed as Record<string, unknown>;
        // "default" first: the key the platform means for general use.
        for (const name of ["default", ...Object.keys(named)]) {
          const value = named[name];
          if (typeof value === "string" && value && !keys.includes(value)) keys.push(value);
        }
      }
    } catch {
      // An unreadable dictionary leaves the single variables.
    }
  }
  for (const name of singleNames) {
    const value = Deno.env.get(name);
    if (value && !keys.includes(value)) keys.push(value);
  }
  return keys;
}

export const publishableKeys = () => keysOf("SUPABASE_PUBLISHABLE_KEYS", "SUPABASE_PUBLISHABLE_KEY", "SUPABASE_ANON_KEY");
export const secretKeys = () => keysOf("SUPABASE_SECRET_KEYS", "SUPABASE_SECRET_KEY", "SUPABASE_SERVICE_ROLE_KEY");

export function secretKey(): string {
  const key = secretKeys()[0];
  if (!key) throw internal("no secret key in the environment");
  return key;
}

export function publishableKey(): string {
  const key = publishableKeys()[0];
  if (!key) throw internal("no publishable key in the environment");
  return key;
}

/** The platform's own address for its services, without a trailing slash. */
export function platformUrl(): string {
  const url = Deno.env.get("SUPABASE_URL");
  if (!url) throw internal("SUPABASE_URL is not set");
  return url.replace(/\/+$/, "");
}

export function databaseUrl(): string {
  const url = Deno.env.get("SUPABASE_DB_URL");
  if (!url) throw internal("SUPABASE_DB_URL is not set");
  return url;
}
