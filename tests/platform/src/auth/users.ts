// Users of the auth service: rows of auth.users and their factors, and the
// user object the auth API answers with.

import type { Pool, PoolClient } from "pg";

type Queryable = Pool | PoolClient;

export interface UserRow {
  id: string;
  aud: string;
  role: string;
  email: string | null;
  email_confirmed_at: Date | null;
  phone: string | null;
  phone_confirmed_at: Date | null;
  last_sign_in_at: Date | null;
  raw_app_meta_data: Record<string, unknown>;
  raw_user_meta_data: Record<string, unknown>;
  banned_until: Date | null;
  is_anonymous: boolean;
  has_password: boolean;
  created_at: Date;
  updated_at: Date;
}

export interface FactorRow {
  id: string;
  user_id: string;
  friendly_name: string | null;
  factor_type: string;
  status: "unverified" | "verified";
  secret: string | null;
  last_challenged_at: Date | null;
  created_at: Date;
  updated_at: Date;
}

const USER_COLUMNS = `u.id, u.aud, u.role, u.email, u.email_confirmed_at, u.phone, u.phone_confirmed_at,
  u.last_sign_in_at, u.raw_app_meta_data, u.raw_user_meta_data, u.banned_until, u.is_anonymous,
  (u.encrypted_password is not null and u.encrypted_password <> '') as has_password, u.created_at, u.updated_at`;

export async function userById(db: Queryable, id: string): Promise<UserRow | null> {
  const { rows } = await db.query<UserRow>(`select ${USER_COLUMNS} from auth.users u where u.id = $1`, [id]);
  return rows[0] ?? null;
}

/** The user whose e-mail address and password match, or null. */
export async function userByPassword(db: Queryable, email: string, password: string): Promise<UserRow | null> {
  const { rows } = await db.query<UserRow>(
    `select ${USER_COLUMNS} from auth.users u
      where u.email = $1 and u.encrypted_password is not null and u.encrypted_password <> ''
        and u.encrypted_password = extensions.crypt($2, u.encrypted_password)`,
    [email, password],
  );
  return rows[0] ?? null;
}

export async function factorsOf(db: Queryable, userId: string): Promise<FactorRow[]> {
  const { rows } = await db.query<FactorRow>(
    "select * from auth.mfa_factors where user_id = $1 order by created_at, id",
    [userId],
  );
  return rows;
}

export function isBanned(user: UserRow, nowMs: number = Date.now()): boolean {
  return user.banned_until !== null && user.banned_until.getTime() > nowMs;
}

const iso = (value: Date | null) => (value === null ? null : value.toISOString());

export function factorJson(factor: FactorRow): Record<string, unknown> {
  return {
    id: factor.id,
    friendly_name: factor.friendly_name ?? "",
    factor_type: factor.factor_type,
    status: factor.status,
    created_at: iso(factor.created_at),
    updated_at: iso(factor.updated_at),
    ...(factor.last_challenged_at ? { last_challenged_at: iso(factor.last_challenged_at) } : {}),
  };
}

/** The user object of the auth API; `factors` appears when the user has any. */
export function userJson(user: UserRow, factors: FactorRow[] = []): Record<string, unknown> {
  const confirmed = [user.email_confirmed_at, user.phone_confirmed_at].filter((d): d is Date => d !== null);
  const confirmedAt = confirmed.length ? new Date(Math.min(...confirmed.map((d) => d.getTime()))) : null;
  const json: Record<string, unknown> = {
    id: user.id,
    aud: user.aud,
    role: user.role,
    email: user.email ?? "",
    email_confirmed_at: iso(user.email_confirmed_at),
    phone: user.phone ?? "",
    confirmed_at: iso(confirmedAt),
    last_sign_in_at: iso(user.last_sign_in_at),
    app_metadata: user.raw_app_meta_data,
    user_metadata: user.raw_user_meta_data,
    identities: user.email ? [emailIdentity(user)] : [],
    created_at: iso(user.created_at),
    updated_at: iso(user.updated_at),
    is_anonymous: user.is_anonymous,
  };
  if (user.banned_until !== null) json.banned_until = iso(user.banned_until);
  if (factors.length) json.factors = factors.map(factorJson);
  return json;
}

// Users here sign in with an e-mail address only; their one identity is that address.
function emailIdentity(user: UserRow): Record<string, unknown> {
  return {
    identity_id: user.id,
    id: user.id,
    user_id: user.id,
    identity_data: {
      email: user.email,
      email_verified: user.email_confirmed_at !== null,
      phone_verified: false,
      sub: user.id,
    },
    provider: "email",
    last_sign_in_at: iso(user.last_sign_in_at),
    created_at: iso(user.created_at),
    updated_at: iso(user.updated_at),
    email: user.email,
  };
}

export async function loadUserJson(db: Queryable, id: string): Promise<Record<string, unknown> | null> {
  const user = await userById(db, id);
  if (!user) return null;
  return userJson(user, await factorsOf(db, id));
}
