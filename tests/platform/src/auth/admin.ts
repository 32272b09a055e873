// The admin API (secret key only): create, read, list, update and delete users.

import type { IncomingMessage, ServerResponse } from "node:http";
import type { PoolClient } from "pg";

import { isObject, readJson, requestUrl, sendJson } from "../http.ts";
import { mergeMetadata } from "./account.ts";
import type { AuthDeps } from "./deps.ts";
import { authError, badJson, userNotFound, validationFailed } from "./errors.ts";
import { inTransaction } from "./grants.ts";
import { banDurationMs, normalEmail, passwordRefusal } from "./rules.ts";
import { factorsOf, loadUserJson, userById, userJson, type UserRow } from "./users.ts";

const MAX_BODY_BYTES = 256 * 1024;
const DEFAULT_PER_PAGE = 50;
const MAX_PER_PAGE = 1000;
// What the auth service itself keeps in app_metadata for e-mail users.
const EMAIL_PROVIDER = { provider: "email", providers: ["email"] };

async function objectBody(request: IncomingMessage): Promise<Record<string, unknown>> {
  const body = await readJson(request, MAX_BODY_BYTES);
  if (body === null) throw badJson();
  if (body === undefined) return {};
  if (!isObject(body)) throw validationFailed("The body must be a JSON object");
  return body;
}

function optionalObject(body: Record<string, unknown>, name: string): Record<string, unknown> | undefined {
  const value = body[name];
  if (value === undefined || value === null) return undefined;
  if (!isObject(value)) throw validationFailed(`${name} must be an object`);
  return value;
}

function checkedPassword(deps: AuthDeps, value: unknown): string | undefined {
  if (value === undefined || value === null) return undefined;
  const refusal = passwordRefusal(value, deps.passwordPolicy);
  if (refusal) throw refusal;
  return value as string;
}

/** The ban end for a ban_duration, undefined when none was given. */
function bannedUntil(value: unknown): Date | null | undefined {
  if (value === undefined) return undefined;
  const ms = banDurationMs(value);
  return ms === null ? null : new Date(Date.now() + ms);
}

async function emailTaken(db: PoolClient, email: string, exceptId: string | null): Promise<boolean> {
  const { rowCount } = await db.query("select 1 from auth.users where email = $1 and id is distinct from $2", [email, exceptId]);
  return (rowCount ?? 0) > 0;
}

const emailExists = () => authError(422, "email_exists", "A user with this email address has already been registered");

/** POST /admin/users */
export async function createUser(deps: AuthDeps, request: IncomingMessage, response: ServerResponse): Promise<void> {
  const body = await objectBody(request);
  if (body.phone !== undefined && body.phone !== null) throw authError(422, "phone_provider_disabled", "Phone signups are disabled");
  const email = normalEmail(body.email);
  if (email === null) throw validationFailed("Unable to validate email address: invalid format");
  const password = checkedPassword(deps, body.password);
  const appMetadata = { ...(optionalObject(body, "app_metadata") ?? {}), ...EMAIL_PROVIDER };
  const userMetadata = optionalObject(body, "user_metadata") ?? {};
  const until = bannedUntil(body.ban_duration);
  const confirmed = body.email_confirm === true;

  const user = await inTransaction(deps, async (db) => {
    if (await emailTaken(db, email, null)) throw emailExists();
    const { rows } = await db.query<{ id: string }>(
      `insert into auth.users (email, encrypted_password, email_confirmed_at, raw_app_meta_data, raw_user_meta_data, banned_until)
       values ($1, case when $2::text is null then null else extensions.crypt($2, extensions.gen_salt('bf', 10)) end,
               case when $3 then now() end, $4, $5, $6)
       returning id`,
      [email, password ?? null, confirmed, JSON.stringify(appMetadata), JSON.stringify(userMetadata), until ?? null],
    );
    return (await userById(db, rows[0].id))!;
  });
  sendJson(response, 200, userJson(user));
}

/** GET /admin/users/{id} */
export async function getUser(deps: AuthDeps, response: ServerResponse, userId: string): Promise<void> {
  const user = await loadUserJson(deps.pool, userId);
  if (!user) throw userNotFound();
  sendJson(response, 200, user);
}

function pageNumber(text: string | null, fallback: number, max: number): number {
  if (text === null || text === "") return fallback;
  const value = Number(text);
  if (!Number.isInteger(value) || value < 1) throw validationFailed("page and per_page must be positive whole numbers");
  return Math.min(value, max);
}

/** GET /admin/users?page=&per_page= with the total and the page links in headers. */
export async function listUsers(deps: AuthDeps, request: IncomingMessage, response: ServerResponse): Promise<void> {
  const url = requestUrl(request);
  const page = pageNumber(url.searchParams.get("page"), 1, Number.MAX_SAFE_INTEGER);
  const perPage = pageNumber(url.searchParams.get("per_page"), DEFAULT_PER_PAGE, MAX_PER_PAGE);
  const { rows: counted } = await deps.pool.query<{ total: string }>("select count(*) as total from auth.users");
  const total = Number(counted[0].total);
  const { rows: ids } = await deps.pool.query<{ id: string }>(
    "select id from auth.users order by created_at, id limit $1 offset $2",
    [perPage, (page - 1) * perPage],
  );
  const users = [];
  for (const { id } of ids) {
    const user = await userById(deps.pool, id);
    if (user) users.push(userJson(user, await factorsOf(deps.pool, id)));
  }
  const lastPage = Math.max(1, Math.ceil(total / perPage));
  const link = (n: number, rel: string) => `</admin/users?page=${n}&per_page=${perPage}>; rel="${rel}"`;
  const links = [];
  if (page < lastPage) links.push(link(page + 1, "next"));
  links.push(link(lastPage, "last"));
  sendJson(response, 200, { users, aud: "authenticated" }, { "x-total-count": String(total), link: links.join(", ") });
}

/** PUT /admin/users/{id} */
export async function updateUser(deps: AuthDeps, request: IncomingMessage, response: ServerResponse, userId: string): Promise<void> {
  const body = await objectBody(request);
  if (body.phone !== undefined && body.phone !== null) throw authError(422, "phone_provider_disabled", "Phone signups are disabled");
  const email = body.email === undefined || body.email === null ? undefined : normalEmail(body.email);
  if (email === null) throw validationFailed("Unable to validate email address: invalid format");
  const password = checkedPassword(deps, body.password);
  const appMetadata = optionalObject(body, "app_metadata");
  const userMetadata = optionalObject(body, "user_metadata");
  const until = bannedUntil(body.ban_duration);

  await inTransaction(deps, async (db) => {
    const user: UserRow | null = await userById(db, userId);
    if (!user) throw userNotFound();
    if (email !== undefined && email !== user.email) {
      if (await emailTaken(db, email, userId)) throw emailExists();
      await db.query("update auth.users set email = $2 where id = $1", [userId, email]);
    }
    if (password !== undefined) {
      await db.query("update auth.users set encrypted_password = extensions.crypt($2, extensions.gen_salt('bf', 10)) where id = $1", [userId, password]);
    }
    if (body.email_confirm === true && user.email_confirmed_at === null) {
      await db.query("update auth.users set email_confirmed_at = now() where id = $1", [userId]);
    }
    if (appMetadata) {
      const merged = { ...mergeMetadata(user.raw_app_meta_data, appMetadata), ...EMAIL_PROVIDER };
      await db.query("update auth.users set raw_app_meta_data = $2 where id = $1", [userId, JSON.stringify(merged)]);
    }
    if (userMetadata) {
      const merged = mergeMetadata(user.raw_user_meta_data, userMetadata);
      await db.query("update auth.users set raw_user_meta_data = $2 where id = $1", [userId, JSON.stringify(merged)]);
    }
    if (until !== undefined) await db.query("update auth.users set banned_until = $2 where id = $1", [userId, until]);
    await db.query("update auth.users set updated_at = now() where id = $1", [userId]);
  });
  sendJson(response, 200, await loadUserJson(deps.pool, userId));
}

/** DELETE /admin/users/{id}: the user, its sessions and factors go. */
export async function deleteUser(deps: AuthDeps, request: IncomingMessage, response: ServerResponse, userId: string): Promise<void> {
  await objectBody(request);
  const { rowCount } = await deps.pool.query("delete from auth.users where id = $1", [userId]);
  if (!rowCount) throw userNotFound();
  sendJson(response, 200, {});
}
