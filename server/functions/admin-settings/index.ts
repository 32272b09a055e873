// admin-settings: the company's settings, for Administrators. Bearer.
// Domains on and off, the security settings, PCs approved for Administrator
// sign-in, routes, the price table, the US$ to ₹ rate and budgets. Each action
// is one database function, which checks the caller and the values again and
// records the change in the admin audit log.

import { callPrivate } from "../../shared/db.ts";
import { badRequest } from "../../shared/errors.ts";
import { endpoint, readJsonObject, reply } from "../../shared/http.ts";
import { requireCaller } from "../../shared/auth.ts";
import { choice, type Body } from "../../shared/validate.ts";
import {
  readAdminPc,
  readBudget,
  readDeleteBudget,
  readDeleteRoute,
  readDomainEnabled,
  readPrice,
  readRoute,
  readSecurity,
  readUsdInrRate,
} from "./request.ts";

const MAX_BODY_BYTES = 16 * 1024;

/** Each action: its field rules and its database function. */
const ACTIONS: Record<string, { read: (body: Body) => object; run: string }> = {
  setDomainEnabled: { read: readDomainEnabled, run: "settings_set_domain_enabled" },
  setSecurity: { read: readSecurity, run: "settings_set_security" },
  setAdminPc: { read: readAdminPc, run: "settings_set_admin_pc" },
  setRoute: { read: readRoute, run: "settings_set_route" },
  deleteRoute: { read: readDeleteRoute, run: "settings_delete_route" },
  setPrice: { read: readPrice, run: "settings_set_price" },
  setUsdInrRate: { read: readUsdInrRate, run: "settings_set_usd_inr_rate" },
  setBudget: { read: readBudget, run: "settings_set_budget" },
  deleteBudget: { read: readDeleteBudget, run: "settings_delete_budget" },
};
const ACTION_NAMES = Object.keys(ACTIONS);

Deno.serve(endpoint({
  name: "admin-settings",
  methods: ["POST"],
  async handle(request) {
    const caller = await requireCaller(request);
    const body = await readJsonObject(request, MAX_BODY_BYTES);
    const action = ACTIONS[choice(body, "action", ACTION_NAMES)];
    if (!action) throw badRequest("Unknown action.");
    const fields = action.read(body);
    return reply(200, await callPrivate(action.run, caller.userId, caller.sessionId, caller.aal, fields));
  },
}));
