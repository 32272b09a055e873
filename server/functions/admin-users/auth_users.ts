// The auth users behind the company's people, through the auth service's admin
// endpoints with the secret key. The auth service owns sign-in passwords and
// knows each person by the address of the username (emailOf); the database
// owns everything else about them.

import { admin, emailOf } from "../../shared/auth.ts";
import {
  alreadyRegistered,
  createConfirmedUser,
  refusalOf,
  removeAuthUser,
  usernameTaken,
  type AuthFailure,
} from "../../shared/auth_users.ts";
import { callPrivate } from "../../shared/db.ts";
import { internal } from "../../shared/errors.ts";
import { UUID } from "../../shared/validate.ts";

export { removeAuthUser };

/** Marks auth users made here, so one left behind by a failed create can be found again. */
const ORIGIN = "admin-users";

/**
 * Removes the auth user of `email` that an earlier create left without a
 * profile. False when the address belongs to anyone else.
 */
async function removedStray(email: string): Promise<boolean> {
  const stray = await callPrivate<string | null>("admin_users_stray_user", email);
  if (typeof stray !== "string" || !UUID.test(stray)) return false;
  await removeAuthUser(stray);
  return true;
}

/** Makes the confirmed auth user of a new person; answers its id. */
export function createAuthUser(username: string, password: string): Promise<string> {
  return createConfirmedUser(emailOf(username), password, ORIGIN, removedStray);
}

/** Moves a person's auth user to the address of `username`. */
export async function setAuthUsername(userId: string, username: string): Promise<void> {
  const email = emailOf(username);
  for (let attempt = 0; attempt < 2; attempt += 1) {
    let error: AuthFailure | null;
    try {
      ({ error } = await admin().auth.admin.updateUserById(userId, { email, email_confirm: true }));
    } catch {
      throw internal("renaming the auth user failed");
    }
    if (!error) return;
    if (!alreadyRegistered(error)) throw refusalOf(error, "renaming the auth user");
    if (attempt > 0 || !(await removedStray(email))) throw usernameTaken();
  }
  throw usernameTaken();
}

/** Sets a person's sign-in password. */
export async function setAuthPassword(userId: string, password: string): Promise<void> {
  let error: AuthFailure | null;
  try {
    ({ error } = await admin().auth.admin.updateUserById(userId, { password }));
  } catch {
    throw internal("setting the password failed");
  }
  if (error) throw refusalOf(error, "setting the password");
}
