// admin-recovery: a new password with a recovery code, from the sign-in
// screen. Publishable key only. A code works once; the account is unlocked,
// every session ends and the Administrators are told.

import { callPrivate } from "../../shared/db.ts";
import { Refusal, internal } from "../../shared/errors.ts";
import { endpoint, readJsonObject, reply } from "../../shared/http.ts";
import { admin, requireApiKey } from "../../shared/auth.ts";
import { newPassword, onlyFields, oneLine } from "../../shared/validate.ts";

const MAX_BODY_BYTES = 4 * 1024;

/** A recovery code as codes are compared: upper case, no spaces or dashes, O as 0, I and L as 1. */
export function normaliseRecoveryCode(entry: string): string | null {
  const folded = entry.toUpperCase().replace(/[\s-]+/g, "").replace(/O/g, "0").replace(/[IL]/g, "1");
  return /^[0-9A-HJKMNP-TV-Z]{16}$/.test(folded) ? folded : null;
}

const wrongCode = () => new Refusal("INVALID_CREDENTIALS", "The username or recovery code is incorrect.");

Deno.serve(endpoint({
  name: "admin-recovery",
  methods: ["POST"],
  async handle(request) {
    requireApiKey(request);
    const body = await readJsonObject(request, MAX_BODY_BYTES);
    onlyFields(body, ["username", "code", "newPassword"]);
    const username = oneLine(body, "username", 1, 64).trim();
    if (!username) throw wrongCode();
    const code = normaliseRecoveryCode(oneLine(body, "code", 1, 64));
    const password = newPassword(body, "newPassword");
    if (!code) throw wrongCode();

    const taken = await callPrivate<{ userId: string; codesLeft: number }>("recovery_take", username, code, password);
    const { error } = await admin().auth.admin.updateUserById(taken.userId, { password });
    if (error) {
      await callPrivate("recovery_release", taken.userId, code);
      throw internal(`the auth service refused the new password (${error.status ?? "no status"})`);
    }
    await callPrivate("recovery_finished", taken.userId);
    return reply(200, { ok: true, codesLeft: taken.codesLeft });
  },
}));
