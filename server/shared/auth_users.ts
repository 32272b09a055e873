// Auth users through the auth service's admin endpoints with the secret key:
// made confirmed and marked with where they were made (so one left behind by
// a failed call can be found again), and removed.

import { admin } from "./auth.ts";
import { Refusal, badRequest, internal } from "./errors.ts";
import { UUID } from "./validate.ts";

export interface AuthFailure {
  status?: number;
  code?: string;
  message?: string;
}

export const usernameTaken = () => badRequest("This username is already in use.");

export const alreadyRegistered = (error: AuthFailure) =>
  error.code === "email_exists" || error.code === "user_already_exists" ||
  /already (been )?registered/i.test(error.message ?? "");

/** The refusal of a failed auth admin call about `what`. */
export function refusalOf(error: AuthFailure, what: string): Refusal {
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
 * Creates a confirmed auth user marked with `origin` and answers its id. When
 * the address is taken, `removedStray` may remove an auth user an earlier
 * failed call left behind (answering true) and the creation is tried once
 * more; otherwise the username is in use.
 */
export async function createConfirmedUser(
  email: string,
  password: string,
  origin: string,
  removedStray: (email: string) => Promise<boolean>,
): Promise<string> {
  for (let attempt = 0; attempt < 2; attempt += 1) {
    let answer;
    try {
      answer = await admin().auth.admin.createUser({
        email,
        password,
        email_confirm: true,
        app_metadata: { corvane_origin: origin },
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
