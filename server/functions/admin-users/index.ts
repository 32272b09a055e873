// admin-users: the company's people, for Administrators. Bearer.
//
// Actions: list; create, rename, update; setPassword, setLevel2, unlock;
// disable, enable, forceLogout; and for the caller's own account
// generateRecoveryCodes and recoveryStatus. The body is checked here field by
// field; the database functions (private.admin_users_*) check the caller (a
// live Administrator), the rules between people (only the Admin manages
// Administrator accounts, one active Admin remains, nobody disables
// themselves) and every value again, and record each change in admin_actions.
// Sign-in passwords and usernames live in the auth service too: those actions
// check in the database first, change the auth user, then make the change in
// the database, and undo the auth side when that last step does not happen.

import { callPrivate } from "../../shared/db.ts";
import { Refusal, badRequest } from "../../shared/errors.ts";
import { endpoint, readJsonObject, reply } from "../../shared/http.ts";
import { requireCaller, type Caller } from "../../shared/auth.ts";
import {
  DOMAIN_ID, USERNAME, UUID, choice, hasField, matching, matchingOrNull, newPassword, onlyFields, password, reason,
  trimmedLine, wholeNumberOrNull, type Body,
} from "../../shared/validate.ts";
import { createAuthUser, removeAuthUser, setAuthPassword, setAuthUsername } from "./auth_users.ts";

const MAX_BODY_BYTES = 16 * 1024;
const ROLES = ["user", "admin", "backup_admin"] as const;
type Role = (typeof ROLES)[number];
const MAX_DAILY_TOKENS = 1_000_000_000;
const LEVEL2_RULE =
  "The Level-2 password needs at least 10 characters with letters and numbers and must differ from the login password.";

/** The caller as every database function takes it: user id, session id, assurance level. */
const as = (caller: Caller) => [caller.userId, caller.sessionId, caller.aal] as const;

const userId = (body: Body) => matching(body, "userId", UUID, "a user id");
const username = (body: Body) =>
  matching(body, "username", USERNAME, "3 to 32 lower-case letters, digits, dots, dashes or underscores, starting with a letter or digit");
const displayName = (body: Body) => trimmedLine(body, "displayName", 1, 80);
const domainId = (body: Body) => matchingOrNull(body, "domainId", DOMAIN_ID, "a domain id or null");
const dailyTokenLimit = (body: Body) => wholeNumberOrNull(body, "dailyTokenLimit", 1, MAX_DAILY_TOKENS);
const routeOverrideId = (body: Body) => matchingOrNull(body, "routeOverrideId", UUID, "a route id or null");
const auditReason = (body: Body) => reason(body, "reason", 1);

/** A Level-2 password: the password rule, and not the sign-in password when that is known here. */
function level2Password(body: Body, signInPassword?: string): string {
  let value: string;
  try {
    value = newPassword(body, "level2Password");
  } catch {
    throw badRequest(LEVEL2_RULE);
  }
  if (value === signInPassword) throw badRequest(LEVEL2_RULE);
  return value;
}

function checkPlacement(role: Role, domain: string | null): void {
  if (role === "user" && domain === null) throw badRequest("A user needs a domain.");
  if (role !== "user" && domain !== null) throw badRequest("An Administrator has no domain.");
}

async function list(caller: Caller, body: Body): Promise<Response> {
  onlyFields(body, ["action"]);
  return reply(200, await callPrivate("admin_users_list", ...as(caller)));
}

// create: the database checks first, then the auth user with the sign-in
// password, then in one database call the profile, the Level-2 hash and the
// model override. When that call fails the auth user goes again.
async function create(caller: Caller, body: Body): Promise<Response> {
  onlyFields(body, ["action", "username", "displayName", "role", "domainId", "password", "level2Password",
    "dailyTokenLimit", "routeOverrideId"]);
  const name = username(body);
  const shownName = displayName(body);
  const role = choice(body, "role", ROLES);
  const domain = domainId(body);
  checkPlacement(role, domain);
  const signInPassword = newPassword(body, "password");
  const level2 = level2Password(body, signInPassword);
  const limit = dailyTokenLimit(body);
  const route = routeOverrideId(body);

  await callPrivate("admin_users_create_check", ...as(caller), name, shownName, role, domain, limit, route);
  const newId = await createAuthUser(name, signInPassword);
  try {
    await callPrivate("admin_users_create", ...as(caller), newId, name, shownName, role, domain, level2, limit, route);
  } catch (failure) {
    if (!(await createdAfterAll(newId, failure))) throw failure;
  }
  return reply(200, { ok: true, userId: newId });
}

/**
 * After a failed database step of create: true when it took effect after all
 * (its answer was lost); otherwise the auth user is removed again. A refusal
 * changed nothing; any other failure may have come after the commit.
 */
async function createdAfterAll(newId: string, failure: unknown): Promise<boolean> {
  const refused = failure instanceof Refusal && failure.code !== "INTERNAL";
  if (!refused) {
    try {
      if (await callPrivate<boolean>("admin_users_exists", newId)) return true;
    } catch {
      // Unknown: the auth user stays; a later create of that username replaces it if it has no profile.
      console.error("admin-users: the outcome of create is unknown; its auth user stays");
      return false;
    }
  }
  try {
    await removeAuthUser(newId);
  } catch {
    console.error("admin-users: the auth user of a failed create was not removed");
  }
  return false;
}

// rename: a new username moves the auth user's address first (people sign in
// by it), then the profile; the address follows the profile back when the
// profile's step does not happen.
async function rename(caller: Caller, body: Body): Promise<Response> {
  onlyFields(body, ["action", "userId", "username", "displayName"]);
  const target = userId(body);
  const name = hasField(body, "username") ? username(body) : null;
  const shownName = hasField(body, "displayName") ? displayName(body) : null;
  if (name === null && shownName === null) throw badRequest("Give a new username or display name.");

  const now = await callPrivate<{ username: string }>("admin_users_rename", ...as(caller), target, name, shownName, false);
  const moving = name !== null && name !== now.username;
  if (moving) await setAuthUsername(target, name);
  try {
    return reply(200, await callPrivate("admin_users_rename", ...as(caller), target, name, shownName, true));
  } catch (failure) {
    if (moving) await alignAuthUsername(target);
    throw failure;
  }
}

/** Gives the auth user the address of the username the profile has. */
async function alignAuthUsername(target: string): Promise<void> {
  try {
    const current = await callPrivate<string | null>("admin_users_username", target);
    if (current) await setAuthUsername(target, current);
  } catch {
    console.error("admin-users: a renamed auth user could not be given its profile's username again");
  }
}

async function update(caller: Caller, body: Body): Promise<Response> {
  onlyFields(body, ["action", "userId", "role", "domainId", "dailyTokenLimit", "routeOverrideId"]);
  const target = userId(body);
  const changes: Record<string, unknown> = {};
  if (hasField(body, "role")) changes.role = choice(body, "role", ROLES);
  if (hasField(body, "domainId")) changes.domainId = domainId(body);
  if (hasField(body, "dailyTokenLimit")) changes.dailyTokenLimit = dailyTokenLimit(body);
  if (hasField(body, "routeOverrideId")) changes.routeOverrideId = routeOverrideId(body);
  if (Object.keys(changes).length === 0) {
    throw badRequest("Give at least one of role, domainId, dailyTokenLimit and routeOverrideId.");
  }
  if (hasField(changes, "role") && hasField(changes, "domainId")) {
    checkPlacement(changes.role as Role, changes.domainId as string | null);
  }
  return reply(200, await callPrivate("admin_users_update", ...as(caller), target, changes));
}

// setPassword: checked in the database (not the Level-2 password), set by the
// auth service, then the person's sessions end and the reset is recorded.
async function setPassword(caller: Caller, body: Body): Promise<Response> {
  onlyFields(body, ["action", "userId", "password", "reason"]);
  const target = userId(body);
  const signInPassword = newPassword(body, "password");
  const why = auditReason(body);
  await callPrivate("admin_users_password_check", ...as(caller), target, signInPassword, why);
  await setAuthPassword(target, signInPassword);
  try {
    return reply(200, await callPrivate("admin_users_password_done", ...as(caller), target, why));
  } catch (failure) {
    console.error("admin-users: a password was set, but its sessions did not end and it was not recorded");
    throw failure;
  }
}

async function setLevel2(caller: Caller, body: Body): Promise<Response> {
  onlyFields(body, ["action", "userId", "level2Password", "reason"]);
  const target = userId(body);
  const level2 = level2Password(body);
  const why = auditReason(body);
  return reply(200, await callPrivate("admin_users_set_level2", ...as(caller), target, level2, why));
}

async function unlock(caller: Caller, body: Body): Promise<Response> {
  onlyFields(body, ["action", "userId"]);
  return reply(200, await callPrivate("admin_users_unlock", ...as(caller), userId(body)));
}

async function disable(caller: Caller, body: Body): Promise<Response> {
  onlyFields(body, ["action", "userId", "reason"]);
  const target = userId(body);
  const why = auditReason(body);
  return reply(200, await callPrivate("admin_users_set_disabled", ...as(caller), target, true, why));
}

async function enable(caller: Caller, body: Body): Promise<Response> {
  onlyFields(body, ["action", "userId", "reason"]);
  const target = userId(body);
  const why = hasField(body, "reason") ? auditReason(body) : null;
  return reply(200, await callPrivate("admin_users_set_disabled", ...as(caller), target, false, why));
}

async function forceLogout(caller: Caller, body: Body): Promise<Response> {
  onlyFields(body, ["action", "userId", "reason"]);
  const target = userId(body);
  const why = auditReason(body);
  return reply(200, await callPrivate("admin_users_force_logout", ...as(caller), target, why));
}

// Every generation asks for the caller's Level-2 password; one that replaces
// codes still unused also needs a reason (the database knows which it is).
async function generateRecoveryCodes(caller: Caller, body: Body): Promise<Response> {
  onlyFields(body, ["action", "level2Password", "reason"]);
  if (!hasField(body, "level2Password")) throw badRequest("Enter your Level-2 password.");
  const level2 = password(body, "level2Password", 1, 72);
  const why = hasField(body, "reason") ? auditReason(body) : null;
  return reply(200, await callPrivate("admin_users_recovery_generate", ...as(caller), level2, why));
}

async function recoveryStatus(caller: Caller, body: Body): Promise<Response> {
  onlyFields(body, ["action"]);
  return reply(200, await callPrivate("admin_users_recovery_status", ...as(caller)));
}

const ACTIONS: Record<string, (caller: Caller, body: Body) => Promise<Response>> = {
  list,
  create,
  rename,
  update,
  setPassword,
  setLevel2,
  unlock,
  disable,
  enable,
  forceLogout,
  generateRecoveryCodes,
  recoveryStatus,
};

Deno.serve(endpoint({
  name: "admin-users",
  methods: ["POST"],
  async handle(request) {
    const caller = await requireCaller(request);
    const body = await readJsonObject(request, MAX_BODY_BYTES);
    const action = typeof body.action === "string" && Object.hasOwn(ACTIONS, body.action) ? ACTIONS[body.action] : null;
    if (!action) throw badRequest("Unknown action.");
    return await action(caller, body);
  },
}));
