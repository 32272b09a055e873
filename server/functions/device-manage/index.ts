// device-manage: the company's PCs, for Administrators. Bearer. Shows or
// rotates the PC connection code's secret (with the Level-2 password), and
// releases or removes a PC (its sessions end at once and its channel is told).

import { callPrivate } from "../../shared/db.ts";
import { badRequest } from "../../shared/errors.ts";
import { endpoint, readJsonObject, reply } from "../../shared/http.ts";
import { requireCaller } from "../../shared/auth.ts";
import { DEVICE_ID, choice, matching, onlyFields, password, reason } from "../../shared/validate.ts";

const MAX_BODY_BYTES = 8 * 1024;
const ACTIONS = ["connectionCodeShow", "connectionCodeRotate", "release", "remove"] as const;

Deno.serve(endpoint({
  name: "device-manage",
  methods: ["POST"],
  async handle(request) {
    const caller = await requireCaller(request);
    const body = await readJsonObject(request, MAX_BODY_BYTES);
    const action = choice(body, "action", ACTIONS);
    switch (action) {
      case "connectionCodeShow":
      case "connectionCodeRotate": {
        onlyFields(body, ["action", "level2Password"]);
        const level2 = password(body, "level2Password", 1, 72);
        return reply(200, await callPrivate("connection_code_secret", caller.userId, caller.sessionId, caller.aal, level2,
          action === "connectionCodeRotate"));
      }
      case "release":
      case "remove": {
        onlyFields(body, ["action", "deviceId", "reason"]);
        const deviceId = matching(body, "deviceId", DEVICE_ID, "32 lower-case hexadecimal characters");
        const why = reason(body);
        return reply(200, await callPrivate("release_device", caller.userId, caller.sessionId, caller.aal, deviceId, why,
          action === "remove"));
      }
      default:
        throw badRequest("Unknown action.");
    }
  },
}));
