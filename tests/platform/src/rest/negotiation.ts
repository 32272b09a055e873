// What the request's headers ask for: the Prefer preferences, the
// representation (Accept), the schema (Accept-/Content-Profile) and the rows
// (Range with limit/offset).

import type { IncomingHttpHeaders } from "node:http";
import { pgrstError, RestError } from "./errors.ts";

export const EXPOSED_SCHEMA = "public";

export interface Preferences {
  return: "minimal" | "representation" | "headers-only" | null;
  count: "exact" | "planned" | "estimated" | null;
  resolution: "merge-duplicates" | "ignore-duplicates" | null;
  timezone: string | null;
}

const PREFERENCE_VALUES: Record<string, readonly string[]> = {
  return: ["minimal", "representation", "headers-only"],
  count: ["exact", "planned", "estimated"],
  resolution: ["merge-duplicates", "ignore-duplicates"],
};

/** Parses `Prefer` (several headers or comma-separated); unknown ones are ignored, as by default. */
export function parsePreferences(header: string | string[] | undefined): Preferences {
  const preferences: Preferences = { return: null, count: null, resolution: null, timezone: null };
  const parts = (Array.isArray(header) ? header.join(",") : (header ?? "")).split(",");
  for (const part of parts) {
    const [rawKey, ...rest] = part.trim().split("=");
    const key = rawKey?.trim() ?? "";
    const value = rest.join("=").trim();
    if (key === "timezone" && value !== "") preferences.timezone = value;
    else if (PREFERENCE_VALUES[key]?.includes(value)) (preferences as unknown as Record<string, string>)[key] = value;
  }
  return preferences;
}

export interface Representation {
  /** One object (vnd.pgrst.object) or an array. */
  singular: boolean;
  stripNulls: boolean;
  contentType: string;
}

/** The first media type of `Accept` that the Data API can produce. */
export function negotiateRepresentation(accept: string | undefined): Representation {
  const offered = (accept ?? "").split(",").map((item) => item.trim()).filter((item) => item !== "");
  if (offered.length === 0) offered.push("application/json");
  for (const item of offered) {
    const [type = "", ...params] = item.split(";").map((piece) => piece.trim().toLowerCase());
    const stripNulls = params.includes("nulls=stripped");
    if (type === "application/json" || type === "*/*" || type === "application/*") {
      return { singular: false, stripNulls: false, contentType: "application/json; charset=utf-8" };
    }
    if (type === "application/vnd.pgrst.object+json" || type === "application/vnd.pgrst.object") {
      const suffix = stripNulls ? ";nulls=stripped" : "";
      return { singular: true, stripNulls, contentType: `application/vnd.pgrst.object+json${suffix}; charset=utf-8` };
    }
    if (type === "application/vnd.pgrst.array+json" || type === "application/vnd.pgrst.array") {
      const suffix = stripNulls ? ";nulls=stripped" : "";
      return { singular: false, stripNulls, contentType: `application/vnd.pgrst.array+json${suffix}; charset=utf-8` };
    }
  }
  throw new RestError(406, { code: "PGRST107", message: `None of these media types are available: ${offered.join(", ")}` });
}

/** Refuses a schema other than the exposed one, named by the profile headers. */
export function checkSchema(method: string, headers: IncomingHttpHeaders): void {
  const header = method === "GET" || method === "HEAD" ? headers["accept-profile"] : headers["content-profile"];
  if (header === undefined) return;
  const schema = String(header).trim();
  if (schema !== EXPOSED_SCHEMA) {
    throw pgrstError("PGRST106", `The schema must be one of the following: ${EXPOSED_SCHEMA}`);
  }
}

/** Rows to answer: an offset and an optional limit. */
export interface PageWindow {
  offset: number;
  limit: number | null;
}

function parseCount(name: string, value: string | null): number | null {
  if (value === null) return null;
  if (!/^[0-9]{1,15}$/.test(value)) {
    throw pgrstError("PGRST100", `"failed to parse ${name} parameter (${value})" (line 1, column 1)`, "expecting a non-negative integer");
  }
  return Number(value);
}

/**
 * The rows asked for by the `Range` header (GET and HEAD only) intersected
 * with `offset`/`limit`. An unparsable Range is ignored, an inverted one
 * cannot be satisfied.
 */
export function pageWindow(rangeHeader: string | undefined, limitParam: string | null, offsetParam: string | null): PageWindow {
  const limit = parseCount("limit", limitParam);
  const offset = parseCount("offset", offsetParam);
  let lower = 0;
  let upper = Number.POSITIVE_INFINITY;
  const range = rangeHeader === undefined ? null : /^\s*([0-9]{1,15})-([0-9]{0,15})\s*$/.exec(rangeHeader);
  if (range) {
    lower = Number(range[1]);
    if (range[2] !== "") upper = Number(range[2]);
    if (upper < lower) {
      throw pgrstError("PGRST103", "Requested range not satisfiable", `The range ${lower}-${upper} ends before it starts.`);
    }
  }
  if (offset !== null) lower = Math.max(lower, offset);
  if (limit !== null) upper = Math.min(upper, lower + limit - 1);
  return { offset: lower, limit: upper === Number.POSITIVE_INFINITY ? null : Math.max(0, upper - lower + 1) };
}

/** `Content-Range` of an answer: `0-24/250`, `*\/0`, `0-9/*`. */
export function contentRange(offset: number, rows: number, total: number | null): string {
  const size = total === null ? "*" : String(total);
  return rows > 0 ? `${offset}-${offset + rows - 1}/${size}` : `*/${size}`;
}
