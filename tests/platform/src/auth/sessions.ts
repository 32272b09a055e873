// Sessions and their refresh tokens (auth.sessions, auth.refresh_tokens,
// auth.mfa_amr_claims).
//
// Refresh tokens rotate: each use revokes the token and issues its child.
// Only SHA-256 digests are stored. A child's value is derived from its
// parent's (HMAC under a key of the platform), so a client that repeats a
// just-used token within the reuse interval (two tabs refreshing at once) can
// be given the same current token again without the platform storing it.
// A revoked token used after the interval means the token was stolen or
// replayed: the whole session ends.

import { createHash, createHmac, hkdfSync, randomBytes } from "node:crypto";
import type { Pool, PoolClient } from "pg";

type Queryable = Pool | PoolClient;

export interface SessionRow {
  id: string;
  user_id: string;
  aal: "aal1" | "aal2" | "aal3";
  factor_id: string | null;
  created_at: Date;
}

export interface AmrEntry {
  method: string;
  timestamp: number;
}

export type RotationResult =
  | { kind: "issued"; session: SessionRow; refreshToken: string }
  | { kind: "not_found" }
  | { kind: "reused" };

// Enough steps to find the current token of any session that a client could still be racing.
const MAX_DESCENDANT_WALK = 64;

const digest = (token: string) => createHash("sha256").update(token, "utf8").digest("hex");

export class SessionStore {
  private readonly childKey: Buffer;

  constructor(
    private readonly pool: Pool,
    rootSecret: string,
    private readonly reuseIntervalMs: number,
  ) {
    this.childKey = Buffer.from(hkdfSync("sha256", rootSecret, "corvane-platform", "auth.refresh_tokens.child", 32));
  }

  private childOf(token: string): string {
    return createHmac("sha256", this.childKey).update(token, "utf8").digest("base64url").slice(0, 32);
  }

  /** A new session of the user, authenticated by `method`, with its first refresh token. */
  async create(
    db: PoolClient,
    userId: string,
    method: string,
    client: { userAgent: string | null; ip: string | null },
  ): Promise<{ session: SessionRow; refreshToken: string }> {
    const { rows } = await db.query<SessionRow>(
      `insert into auth.sessions (user_id, user_agent, ip, refreshed_at) values ($1, $2, $3::inet, now())
       returning id, user_id, aal, factor_id, created_at`,
      [userId, client.userAgent, client.ip],
    );
    const session = rows[0];
    await this.addAuthenticationMethod(db, session.id, method);
    const refreshToken = randomBytes(24).toString("base64url");
    await this.storeToken(db, session, refreshToken, null);
    return { session, refreshToken };
  }

  private async storeToken(db: Queryable, session: SessionRow, token: string, parent: string | null): Promise<void> {
    await db.query(
      "insert into auth.refresh_tokens (token, user_id, session_id, parent) values ($1, $2, $3, $4)",
      [digest(token), session.user_id, session.id, parent === null ? null : digest(parent)],
    );
  }

  async addAuthenticationMethod(db: Queryable, sessionId: string, method: string): Promise<void> {
    await db.query(
      `insert into auth.mfa_amr_claims (session_id, authentication_method) values ($1, $2)
       on conflict (session_id, authentication_method) do update set updated_at = now()`,
      [sessionId, method],
    );
  }

  /** The methods that authenticated the session, newest first. */
  async authenticationMethods(db: Queryable, sessionId: string): Promise<AmrEntry[]> {
    const { rows } = await db.query<{ method: string; at: Date }>(
      `select authentication_method as method, updated_at as at from auth.mfa_amr_claims
        where session_id = $1 order by updated_at desc, authentication_method`,
      [sessionId],
    );
    return rows.map((row) => ({ method: row.method, timestamp: Math.floor(row.at.getTime() / 1000) }));
  }

  async byId(db: Queryable, sessionId: string): Promise<SessionRow | null> {
    const { rows } = await db.query<SessionRow>(
      "select id, user_id, aal, factor_id, created_at from auth.sessions where id = $1",
      [sessionId],
    );
    return rows[0] ?? null;
  }

  async exists(sessionId: string): Promise<boolean> {
    const { rowCount } = await this.pool.query("select 1 from auth.sessions where id = $1", [sessionId]);
    return (rowCount ?? 0) > 0;
  }

  /** Uses a refresh token once: its child is issued, or the reuse rules decide. */
  async rotate(db: PoolClient, token: string): Promise<RotationResult> {
    const { rows } = await db.query<{ revoked: boolean; revoked_at: Date; session_id: string }>(
      `select revoked, updated_at as revoked_at, session_id from auth.refresh_tokens where token = $1 for update`,
      [digest(token)],
    );
    const row = rows[0];
    if (!row) return { kind: "not_found" };
    const session = await this.byId(db, row.session_id);
    if (!session) return { kind: "not_found" };
    if (!row.revoked) {
      await db.query("update auth.refresh_tokens set revoked = true, updated_at = now() where token = $1", [digest(token)]);
      const child = this.childOf(token);
      await this.storeToken(db, session, child, token);
      await db.query("update auth.sessions set refreshed_at = now(), updated_at = now() where id = $1", [session.id]);
      return { kind: "issued", session, refreshToken: child };
    }
    if (Date.now() - row.revoked_at.getTime() <= this.reuseIntervalMs) {
      const current = await this.currentDescendant(db, token);
      if (current !== null) return { kind: "issued", session, refreshToken: current };
    }
    await db.query("delete from auth.sessions where id = $1", [session.id]);
    return { kind: "reused" };
  }

  private async currentDescendant(db: Queryable, token: string): Promise<string | null> {
    let candidate = token;
    for (let step = 0; step < MAX_DESCENDANT_WALK; step++) {
      candidate = this.childOf(candidate);
      const { rows } = await db.query<{ revoked: boolean }>(
        "select revoked from auth.refresh_tokens where token = $1",
        [digest(candidate)],
      );
      if (!rows[0]) return null;
      if (!rows[0].revoked) return candidate;
    }
    return null;
  }

  /** A further refresh token in an existing session (after a second factor raised its level). */
  async issueAnother(db: Queryable, session: SessionRow): Promise<string> {
    const token = randomBytes(24).toString("base64url");
    await this.storeToken(db, session, token, null);
    return token;
  }

  /** Ends sessions of a user: this one (local), all (global) or all but this one (others). */
  async end(userId: string, sessionId: string, scope: "global" | "local" | "others"): Promise<void> {
    if (scope === "local") {
      await this.pool.query("delete from auth.sessions where id = $1 and user_id = $2", [sessionId, userId]);
    } else if (scope === "others") {
      await this.pool.query("delete from auth.sessions where user_id = $1 and id <> $2", [userId, sessionId]);
    } else {
      await this.pool.query("delete from auth.sessions where user_id = $1", [userId]);
    }
  }
}
