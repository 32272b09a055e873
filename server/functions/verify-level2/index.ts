// verify-level2: the Level-2 password before an upload. Bearer. A right
// password answers an upload token (32 random bytes, base64url) that
// register-upload's prepare takes once within ten minutes; the server keeps
// only its SHA-256. Five wrong passwords lock uploads until an Administrator
// resets the Level-2 password.

import { callPrivate } from "../../shared/db.ts";
import { Refusal } from "../../shared/errors.ts";
import { endpoint, readJsonObject, reply } from "../../shared/http.ts";
import { requireCaller } from "../../shared/auth.ts";
import { sha256Hex, toBase64Url } from "../../shared/encoding.ts";
import { onlyFields, password } from "../../shared/validate.ts";

const MAX_BODY_BYTES = 4 * 1024;

/** The standard messages of the Level-2 refusals, as the interface shows them. */
const MESSAGES: Record<string, string> = {
  LEVEL2_INVALID: "The Level-2 password is incorrect.",
  LEVEL2_LOCKED: "Uploads are locked after 5 wrong Level-2 passwords. Please contact your Administrator.",
  LEVEL2_MISSING: "Your Administrator has not set a Level-2 password for you yet.",
};

type Outcome =
  | { ok: true; expiresAt: number }
  | { ok: false; error: { code: string; attemptsLeft?: number } };

Deno.serve(endpoint({
  name: "verify-level2",
  methods: ["POST"],
  async handle(request) {
    const caller = await requireCaller(request);
    const body = await readJsonObject(request, MAX_BODY_BYTES);
    onlyFields(body, ["password"]);
    const level2 = password(body, "password", 1, 72);

    const token = toBase64Url(crypto.getRandomValues(new Uint8Array(32)));
    const outcome = await callPrivate<Outcome>("upload_level2", caller.userId, caller.sessionId, caller.aal, level2,
      await sha256Hex(token));
    if (outcome.ok) return reply(200, { ok: true, uploadToken: token, expiresAt: outcome.expiresAt });

    const { code, attemptsLeft } = outcome.error;
    if (code === "LEVEL2_INVALID") {
      return reply(400, { ok: false, error: { code, message: MESSAGES.LEVEL2_INVALID, attemptsLeft } });
    }
    throw new Refusal(code, MESSAGES[code] ?? "The request was refused.");
  },
}));
