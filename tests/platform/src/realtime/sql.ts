// Small helpers for the SQL the realtime service runs as superuser.

import type { Pool, PoolClient } from "pg";
import type { CallerIdentity } from "./identity.ts";

/** A name quoted as an SQL identifier. Names come from the catalogue, never raw from a client. */
export function quoteIdent(name: string): string {
  return `"${name.replace(/"/g, '""')}"`;
}

/** How long one check of the caller's policies may run. */
export const POLICY_CHECK_TIMEOUT = "5s";

/**
 * Runs `work` in a transaction that is always rolled back: the policy checks
 * change roles and settings and may write probe rows, none of which may last.
 */
export async function inRolledBackTransaction<T>(pool: Pool, work: (client: PoolClient) => Promise<T>): Promise<T> {
  const client = await pool.connect();
  let broken: Error | undefined;
  try {
    await client.query("begin");
    await client.query(`set local statement_timeout = '${POLICY_CHECK_TIMEOUT}'`);
    return await work(client);
  } finally {
    try {
      await client.query("rollback");
    } catch (error) {
      broken = error as Error; // a connection that cannot roll back must not return to the pool
    }
    client.release(broken);
  }
}

/**
 * Takes on the caller's role and claims for the rest of the transaction, as
 * the Data API does: row policies then see auth.uid(), auth.jwt() and the role.
 * The role is one of the three API roles (never taken from the token unchecked).
 */
export async function actAs(client: PoolClient, identity: CallerIdentity): Promise<void> {
  await client.query(`set local role ${quoteIdent(identity.role)}`);
  await client.query("select set_config('request.jwt.claims', $1, true)", [JSON.stringify(identity.claims)]);
}
