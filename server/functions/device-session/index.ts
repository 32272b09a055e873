// device-session: confirms a stored session on this PC at start. Bearer. The
// session must be one the sign-in function issued on this PC, still live, for
// an account that may still sign in. Answers the sign-in answer without the
// session.

import { callPrivate } from "../../shared/db.ts";
import { endpoint, readJsonObject, reply } from "../../shared/http.ts";
import { hasVerifiedTotp, requireCaller } from "../../shared/auth.ts";
import { DEVICE_ID, matching, onlyFields } from "../../shared/validate.ts";

const MAX_BODY_BYTES = 4 * 1024;

Deno.serve(endpoint({
  name: "device-session",
  methods: ["POST"],
  async handle(request) {
    const caller = await requireCaller(request);
    const body = await readJsonObject(request, MAX_BODY_BYTES);
    onlyFields(body, ["deviceId"]);
    const deviceId = matching(body, "deviceId", DEVICE_ID, "32 lower-case hexadecimal characters");
    const outcome = await callPrivate<Record<string, unknown>>("session_outcome", caller.userId, caller.sessionId, deviceId);
    const enrolled = await hasVerifiedTotp(caller.userId);
    return reply(200, { ok: true, ...outcome, mfa: { enrolled, required: enrolled } });
  },
}));
