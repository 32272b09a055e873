// The first Administrator's auth user: made with the auth service's admin
// endpoints, marked as the set-up's own, and removed again when the set-up's
// database step does not happen.

import { admin } from "../../shared/auth.ts";
import { callPrivate } from "../../shared/db.ts";
import { Refusal, badRequest, internal } from "../../shared/errors.ts";
import { UUID } from "../../shared/validate.ts";

/** Marks auth users made by the set-up, so one left behind by a failed call can be found again. */
const SETUP_ORIGIN = "setup";

interface AuthFailure {
  status?: number;
  code?: string;
  message?: string;
}

const alreadyRegistered = (error: AuthFailure) =>
  error.code === "email_exists" || error.code === "user_already_exists" ||
  /already (been )?registered/i.test(error.message ?? "");

/** Removes an auth user; one that is already gone counts as removed. */
export async function removeAuthUser(userId: string): Promise<void> {
  if (!UUID.test(userId)) throw internal("not a user id");
  let error: AuthFailure | null;
  try {
    ({ error } = await admin().auth.admin.deleteUser(userId));
  } catch {
    throw internal("deleting an auth user failed");
  }
  if (error && error.status !== 404) throw internal(`deleting an auth user answered ${error.status ?? "nothing"}`);
}

/**
 * Creates the confirmed auth user of the first Administrator and answers its
 * id. An auth user of that address that an earlier failed createAdmin left
 * behind is removed and the creation tried once more; one the set-up did not
 * make is left alone.
 */
export async function createSetupUser(email: string, password: string, secretSha256: string): Promise<string> {
  for (let attempt = 0; attempt < 2; attempt += 1) {
    let answer;
    try {
      answer = await admin().auth.admin.createUser({
        email,
        password,
        email_confirm: true,
        app_metadata: { corvane_origin: SETUP_ORIGIN },
      });
    } catch {
      throw internal("creating the auth user failed");
    }
    const { data, error } = answer;
    if (!error) {
      const id = data.user?.id;
      if (typeof id !== "string" || !UUID.test(id)) throw internal("the new auth user has no id");
      return id;
    }
    if (alreadyRegistered(error) && attempt === 0) {
      const stray = await callPrivate<string | null>("setup_company_stray_user", secretSha256, email);
      if (typeof stray !== "string" || !UUID.test(stray)) throw badRequest("This username is already in use.");
      await removeAuthUser(stray);
      continue;
    }
    if (error.status === 429) throw new Refusal("RATE_LIMITED", "Too many requests. Please try again later.");
    if (error.code === "weak_password") throw badRequest("The server's password rules do not accept this password.");
    throw internal(`creating the auth user answered ${error.status ?? "nothing"}`);
  }
  throw internal("the auth user could not be created");
}
