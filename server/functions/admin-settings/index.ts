// admin-settings: the company's settings, for Administrators. Bearer.
// Domains on and off, the security settings, PCs approved for Administrator
// sign-in, routes, the price table, the US$ to ₹ rate and budgets; retention
// and legal holds; which events notify, notices on Home, the branding and the
// approved application version. Each action is one database function, which
// checks the caller and the values again and records the change in the admin
// audit log; the logo's actions also speak to storage.

import { callPrivate } from "../../shared/db.ts";
import { badRequest } from "../../shared/errors.ts";
import { endpoint, readJsonObject, reply } from "../../shared/http.ts";
import { requireCaller, type Caller } from "../../shared/auth.ts";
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
import {
  readAddLegalHold,
  readAddNotice,
  readApplyBranding,
  readApproveVersion,
  readEndNotice,
  readNotificationRule,
  readPrepareLogo,
  readReleaseLegalHold,
  readRetention,
  readRevertBranding,
} from "./request_records.ts";
import { applyBranding, prepareLogoUpload } from "./logo.ts";

const MAX_BODY_BYTES = 16 * 1024;

/** Each action: its field rules, and its database function or the handler that calls it. */
// deno-lint-ignore no-explicit-any
const ACTIONS: Record<string, { read: (body: Body) => object; run: string | ((caller: Caller, fields: any) => Promise<object>) }> = {
  setDomainEnabled: { read: readDomainEnabled, run: "settings_set_domain_enabled" },
  setSecurity: { read: readSecurity, run: "settings_set_security" },
  setAdminPc: { read: readAdminPc, run: "settings_set_admin_pc" },
  setRoute: { read: readRoute, run: "settings_set_route" },
  deleteRoute: { read: readDeleteRoute, run: "settings_delete_route" },
  setPrice: { read: readPrice, run: "settings_set_price" },
  setUsdInrRate: { read: readUsdInrRate, run: "settings_set_usd_inr_rate" },
  setBudget: { read: readBudget, run: "settings_set_budget" },
  deleteBudget: { read: readDeleteBudget, run: "settings_delete_budget" },
  setRetention: { read: readRetention, run: "settings_set_retention" },
  addLegalHold: { read: readAddLegalHold, run: "settings_add_legal_hold" },
  releaseLegalHold: { read: readReleaseLegalHold, run: "settings_release_legal_hold" },
  setNotificationRule: { read: readNotificationRule, run: "settings_set_notification_rule" },
  addNotice: { read: readAddNotice, run: "settings_add_notice" },
  endNotice: { read: readEndNotice, run: "settings_end_notice" },
  prepareLogoUpload: { read: readPrepareLogo, run: prepareLogoUpload },
  applyBranding: { read: readApplyBranding, run: applyBranding },
  revertBranding: { read: readRevertBranding, run: "settings_revert_branding" },
  approveVersion: { read: readApproveVersion, run: "settings_approve_version" },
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
    if (typeof action.run !== "string") return reply(200, await action.run(caller, fields));
    return reply(200, await callPrivate(action.run, caller.userId, caller.sessionId, caller.aal, fields));
  },
}));
