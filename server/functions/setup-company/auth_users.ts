// The first Administrator's auth user: made with the auth service's admin
// endpoints, marked as the set-up's own, and removed again when the set-up's
// database step does not happen.

import { createConfirmedUser, removeAuthUser } from "../../shared/auth_users.ts";
import { callPrivate } from "../../shared/db.ts";
import { UUID } from "../../shared/validate.ts";

export { removeAuthUser };

/** Marks auth users made by the set-up, so one left behind by a failed call can be found again. */
const SETUP_ORIGIN = "setup";

/**
 * Creates the confirmed auth user of the first Administrator and answers its
 * id. An auth user of that address that an earlier failed createAdmin left
 * behind is removed and the creation tried once more; one the set-up did not
 * make is left alone.
 */
export function createSetupUser(email: string, password: string, secretSha256: string): Promise<string> {
  return createConfirmedUser(email, password, SETUP_ORIGIN, async () => {
    const stray = await callPrivate<string | null>("setup_company_stray_user", secretSha256, email);
    if (typeof stray !== "string" || !UUID.test(stray)) return false;
    await removeAuthUser(stray);
    return true;
  });
}
