// admin-keys: the company's AI provider keys, for Administrators. Bearer.
// Adds a key (into Vault; only its last four characters are kept beside it),
// tests it against its provider, replaces or revokes it, and sets the routes
// of the tier defaults with it. Each change is in the admin audit log,
// never with the key.

import { callPrivate } from "../../shared/db.ts";
import { badRequest } from "../../shared/errors.ts";
import { endpoint, readJsonObject, reply } from "../../shared/http.ts";
import { requireCaller, type Caller } from "../../shared/auth.ts";
import type { ProviderFamily } from "../../shared/providers/mod.ts";
import { choice } from "../../shared/validate.ts";
import { readAdd, readProviderOnly, readReplace, readRevoke } from "./request.ts";
import { testKey } from "./key_test.ts";

const MAX_BODY_BYTES = 8 * 1024;
const ACTIONS = ["add", "test", "replace", "revoke", "applyTierDefaults"] as const;

interface TestTarget {
  providerId: string;
  secretId: string;
  family: ProviderFamily;
  baseUrl: string | null;
  model: string | null;
  apiKey: string;
}

const call = (name: string, caller: Caller, request: object) =>
  callPrivate(name, caller.userId, caller.sessionId, caller.aal, request);

async function test(caller: Caller, request: { providerId: string }) {
  const target = await call("admin_key_test_target", caller, request) as TestTarget;
  const outcome = await testKey(target);
  return await call("admin_key_test_result", caller, {
    providerId: target.providerId,
    secretId: target.secretId,
    status: outcome.status,
    message: outcome.message,
    model: outcome.model,
  });
}

Deno.serve(endpoint({
  name: "admin-keys",
  methods: ["POST"],
  async handle(request) {
    const caller = await requireCaller(request);
    const body = await readJsonObject(request, MAX_BODY_BYTES);
    const action = choice(body, "action", ACTIONS);
    switch (action) {
      case "add":
        return reply(200, await call("admin_key_add", caller, readAdd(body)));
      case "test":
        return reply(200, await test(caller, readProviderOnly(body)));
      case "replace":
        return reply(200, await call("admin_key_replace", caller, readReplace(body)));
      case "revoke":
        return reply(200, await call("admin_key_revoke", caller, readRevoke(body)));
      case "applyTierDefaults":
        return reply(200, await call("admin_key_apply_tier_defaults", caller, readProviderOnly(body)));
      default:
        throw badRequest("Unknown action.");
    }
  },
}));
