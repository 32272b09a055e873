// Private channels are authorised by the row policies on realtime.messages,
// as the platform documents: with the caller's role and claims and the
// channel's topic in realtime.topic(), a query on realtime.messages decides
// what the caller may receive (select) and send (insert), per extension
// (broadcast, presence). The check runs in a transaction that is rolled back.

import type { Pool, PoolClient } from "pg";
import type { CallerIdentity } from "./identity.ts";
import { actAs, inRolledBackTransaction } from "./sql.ts";

export type Extension = "broadcast" | "presence";
const EXTENSIONS: readonly Extension[] = ["broadcast", "presence"];

export interface ChannelPermissions {
  read: Record<Extension, boolean>;
  write: Record<Extension, boolean>;
}

export const PUBLIC_CHANNEL_PERMISSIONS: ChannelPermissions = {
  read: { broadcast: true, presence: true },
  write: { broadcast: true, presence: true },
};

export function canJoin(permissions: ChannelPermissions): boolean {
  return permissions.read.broadcast || permissions.read.presence;
}

export async function authorizePrivateChannel(
  pool: Pool,
  topic: string,
  identity: CallerIdentity,
): Promise<ChannelPermissions> {
  return inRolledBackTransaction(pool, async (client) => {
    const probeIds = await insertReadProbes(client, topic);
    await client.query("select set_config('realtime.topic', $1, true)", [topic]);
    await actAs(client, identity);
    const read = await readableExtensions(client, probeIds);
    const write = {
      broadcast: await mayInsert(client, topic, "broadcast"),
      presence: await mayInsert(client, topic, "presence"),
    };
    return { read, write };
  });
}

// Select policies can only be seen working on rows, so one message per
// extension is written (as superuser) for the caller to try to read.
async function insertReadProbes(client: PoolClient, topic: string): Promise<string[]> {
  const result = await client.query<{ id: string }>(
    `insert into realtime.messages (topic, extension, event, payload, private)
     select $1, extension, 'authorization_check', '{}'::jsonb, true
       from unnest($2::text[]) as extension
     returning id`,
    [topic, EXTENSIONS],
  );
  return result.rows.map((row) => row.id);
}

async function readableExtensions(client: PoolClient, probeIds: string[]): Promise<Record<Extension, boolean>> {
  const readable = { broadcast: false, presence: false };
  const result = await savepointed(client, () =>
    client.query<{ extension: Extension }>("select extension from realtime.messages where id = any($1::uuid[])", [probeIds]),
  );
  for (const row of result?.rows ?? []) readable[row.extension] = true;
  return readable;
}

async function mayInsert(client: PoolClient, topic: string, extension: Extension): Promise<boolean> {
  const inserted = await savepointed(client, () =>
    client.query(
      `insert into realtime.messages (topic, extension, event, payload, private)
       values ($1, $2, 'authorization_check', '{}'::jsonb, true)`,
      [topic, extension],
    ),
  );
  return inserted !== null;
}

/** Runs a statement that a policy or a missing grant may refuse; a refusal yields null. */
async function savepointed<T>(client: PoolClient, statement: () => Promise<T>): Promise<T | null> {
  await client.query("savepoint policy_check");
  try {
    const result = await statement();
    await client.query("release savepoint policy_check");
    return result;
  } catch (error) {
    if (!isRefusal(error)) throw error;
    await client.query("rollback to savepoint policy_check");
    return null;
  }
}

// insufficient_privilege: a missing grant, or a row a policy refuses (new row
// violates row-level security policy).
function isRefusal(error: unknown): boolean {
  return (error as { code?: string }).code === "42501";
}
