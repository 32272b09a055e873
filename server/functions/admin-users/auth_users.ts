// The auth users behind the company's people, through the auth service's admin
// endpoints with the secret key. The auth service owns sign-in passwords and
// knows each person by the address of the username (emailOf); the database
// owns everything else about them.

import { admin, emailOf } from "../../shared/auth.ts";
import { callPrivate } from "../../shared/db.ts";
import { Refusal, badRequest, internal } from "../../shared/errors.ts";
import { UUID } from "../../shared/validate.ts";

/** Marks auth users made here, so one left behind by a failed create can be found again. */
const ORIGIN = "admin-users";

interface AuthFailure {
  status?: number;
  code?: string;
  message?: string;
}

const usernameTaken = () => badRequest("This username is already in use.");

const alreadyRegistered = (error: AuthFailure) =>
  error.code === "email_exists" || error.code === "user_already_exists" ||
  /already (been )?registered/i.test(error.message ?? "");

function refusalOf(error: AuthFailure, what: string): Refusal {
  if (error.status === 429) return new Refusal("RATE_LIMITED", "Too many requests. Please try again later.");
  if (error.code === "weak_password") return badRequest("The server's password rules do not accept this password.");
  if (error.status === 404 || error.code === "user_not_found") return new Refusal("NOT_FOUND", "This user was not found.");
  return internal(`${what} answered ${error.status ?? "nothing"}`);
}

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
export async function createAuthUser(username: string, password: string): Promise<string> {
  const email = emailOf(username);
  for (let attempt = 0; attempt < 2; attempt += 1) {
    let answer;
    try {
      answer = await admin().auth.admin.createUser({
        email,
        password,
        email_confirm: true,
        app_metadata: { corvane_origin: ORIGIN },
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
    if (!alreadyRegistered(error)) throw refusalOf(error, "creating the auth user");
    if (attempt > 0 || !(await removedStray(email))) throw usernameTaken();
  }
  throw usernameTaken();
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
