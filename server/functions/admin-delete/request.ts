// The fields of admin-delete requests, checked before anything reaches the
// database (which checks them again).

import { badRequest } from "../../shared/errors.ts";
import { choice, DOMAIN_ID, matching, onlyFields, password, reason, UUID, type Body } from "../../shared/validate.ts";

export const DELETABLE_TABLES = ["login_events", "prompt_log", "upload_log", "export_log", "usage_daily", "notifications",
  "answer_store"] as const;
export type DeletableTable = (typeof DELETABLE_TABLES)[number];

const MOMENT = /^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}(:[0-9]{2}(\.[0-9]{1,6})?)?(Z|[+-][0-9]{2}:[0-9]{2})$/;
const MAX_IDS = 1_000;
const FILTER_RULE =
  "The filter needs at least one of before, after, userId, domainId and ids (1 to 1,000 UUIDs), with after earlier than before.";
const NOTIFICATIONS_RULE = "Notifications can be filtered by date only.";

const instant = (value: unknown) => (typeof value === "string" && MOMENT.test(value) ? Date.parse(value) : NaN);

/** A deletion filter: at least one of before, after, userId, domainId, ids; notifications only by date and ids. */
export function deletionFilter(table: DeletableTable, value: unknown): Record<string, unknown> {
  if (typeof value !== "object" || value === null || Array.isArray(value)) throw badRequest(FILTER_RULE);
  const filter = value as Body;
  const allowed = table === "notifications" ? ["before", "after", "ids"] : ["before", "after", "userId", "domainId", "ids"];
  if (Object.keys(filter).some((key) => !allowed.includes(key))) {
    throw badRequest(table === "notifications" ? NOTIFICATIONS_RULE : FILTER_RULE);
  }
  if (Object.keys(filter).length === 0) throw badRequest(FILTER_RULE);
  const out: Record<string, unknown> = {};
  for (const edge of ["before", "after"] as const) {
    if (filter[edge] === undefined) continue;
    if (Number.isNaN(instant(filter[edge]))) throw badRequest(FILTER_RULE);
    out[edge] = filter[edge];
  }
  if (out.before !== undefined && out.after !== undefined && instant(out.after) >= instant(out.before)) {
    throw badRequest(FILTER_RULE);
  }
  if (filter.userId !== undefined) out.userId = matching(filter, "userId", UUID, "a UUID");
  if (filter.domainId !== undefined) out.domainId = matching(filter, "domainId", DOMAIN_ID, "a domain id");
  if (filter.ids !== undefined) {
    const ids = filter.ids;
    if (!Array.isArray(ids) || ids.length < 1 || ids.length > MAX_IDS ||
        !ids.every((id) => typeof id === "string" && UUID.test(id))) {
      throw badRequest(FILTER_RULE);
    }
    out.ids = ids;
  }
  return out;
}

export function readPreview(body: Body) {
  onlyFields(body, ["action", "table", "filter"]);
  const table = choice(body, "table", DELETABLE_TABLES);
  return { table, filter: deletionFilter(table, body.filter) };
}

export function readDelete(body: Body) {
  onlyFields(body, ["action", "table", "filter", "reason", "password"]);
  const table = choice(body, "table", DELETABLE_TABLES);
  return {
    fields: { table, filter: deletionFilter(table, body.filter), reason: reason(body) },
    password: password(body, "password", 1, 256),
  };
}
