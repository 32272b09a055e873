// The storage API's statements on storage.buckets and storage.objects. A
// request's statements run in one transaction as the caller: role, claims and
// request settings set locally, as the storage server sets them, so the
// policies on storage.objects decide what the caller reads and writes. Work
// the API does on its own behalf (recording a finished upload, reading the
// bucket's limits) runs as the database's owner, beyond row security. A
// permission test runs its statement as the caller and rolls it back.

import type { IncomingHttpHeaders } from "node:http";
import type { Pool, PoolClient } from "pg";

import type { Caller } from "./caller.ts";
import { fromDatabaseError, isDatabaseError, refusals } from "./errors.ts";

export interface Bucket {
  id: string;
  name: string;
  public: boolean;
  file_size_limit: number | null;
  allowed_mime_types: string[] | null;
}

export interface ObjectRow {
  id: string;
  bucket_id: string;
  name: string;
  owner: string | null;
  owner_id: string | null;
  version: string | null;
  metadata: ObjectMetadata | null;
  user_metadata: Record<string, unknown> | null;
  created_at: Date;
  updated_at: Date;
  last_accessed_at: Date;
}

/** The object metadata the storage API keeps in storage.objects.metadata. */
export interface ObjectMetadata {
  eTag: string;
  size: number;
  mimetype: string;
  cacheControl: string;
  lastModified: string;
  contentLength: number;
  httpStatusCode: number;
}

/** What a request's statements see of it, beside the caller. */
export interface RequestScope {
  caller: Caller;
  method: string;
  path: string;
  headers: IncomingHttpHeaders;
  /** The storage API's name of the operation (storage.operation()). */
  operation: string;
}

export const OBJECT_COLUMNS =
  "id, bucket_id, name, owner, owner_id, version, metadata, user_metadata, created_at, updated_at, last_accessed_at";

const SCOPE_SQL = `
  select pg_catalog.set_config('role', $1, true),
         pg_catalog.set_config('request.jwt.claim.role', $1, true),
         pg_catalog.set_config('request.jwt', $2, true),
         pg_catalog.set_config('request.jwt.claim.sub', $3, true),
         pg_catalog.set_config('request.jwt.claims', $4, true),
         pg_catalog.set_config('request.headers', $5, true),
         pg_catalog.set_config('request.method', $6, true),
         pg_catalog.set_config('request.path', $7, true),
         pg_catalog.set_config('storage.operation', $8, true),
         pg_catalog.set_config('storage.allow_delete_query', 'true', true),
         pg_catalog.set_config('statement_timeout', $9, true)`;

const OWNER_SCOPE_SQL = `
  select pg_catalog.set_config('storage.operation', $1, true),
         pg_catalog.set_config('storage.allow_delete_query', 'true', true),
         pg_catalog.set_config('statement_timeout', $2, true)`;

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

function headersJson(headers: IncomingHttpHeaders): string {
  const flat: Record<string, string> = {};
  for (const [name, value] of Object.entries(headers)) {
    if (value !== undefined && name !== "authorization" && name !== "apikey") {
      flat[name.toLowerCase()] = Array.isArray(value) ? value.join(", ") : value;
    }
  }
  return JSON.stringify(flat);
}

/** A new object's row values: `owner` is set only when the owner is a user id, as the storage API does. */
export interface NewObject {
  bucketId: string;
  name: string;
  owner: string | undefined;
  version: string;
  metadata: Partial<ObjectMetadata> | Record<string, unknown>;
  userMetadata?: Record<string, unknown> | null;
}

export class StorageDatabase {
  constructor(
    private readonly pool: Pool,
    private readonly statementTimeoutMs: number,
  ) {}

  /** Runs `work` in one transaction as the request's caller; rolls back when `rollback` or on error. */
  async asCaller<T>(
    scope: RequestScope,
    work: (db: PoolClient) => Promise<T>,
    options: { readOnly?: boolean; rollback?: boolean } = {},
  ): Promise<T> {
    return this.transaction(options, async (db) => {
      const { caller } = scope;
      await db.query(SCOPE_SQL, [
        caller.role,
        caller.jwt,
        caller.owner ?? "",
        JSON.stringify(caller.claims),
        headersJson(scope.headers),
        scope.method,
        scope.path,
        scope.operation,
        `${this.statementTimeoutMs}ms`,
      ]);
      return work(db);
    });
  }

  /** Runs `work` in one transaction as the database's owner (row security does not apply). */
  asOwner<T>(operation: string, work: (db: PoolClient) => Promise<T>): Promise<T> {
    return this.transaction({}, async (db) => {
      await db.query(OWNER_SCOPE_SQL, [operation, `${this.statementTimeoutMs}ms`]);
      return work(db);
    });
  }

  private async transaction<T>(options: { readOnly?: boolean; rollback?: boolean }, work: (db: PoolClient) => Promise<T>): Promise<T> {
    const db = await this.pool.connect();
    let broken = false;
    try {
      await db.query(options.readOnly ? "start transaction read only" : "start transaction");
      try {
        const result = await work(db);
        await db.query(options.rollback ? "rollback" : "commit");
        return result;
      } catch (error) {
        await db.query("rollback").catch(() => (broken = true));
        throw isDatabaseError(error) ? fromDatabaseError(error) : error;
      }
    } finally {
      db.release(broken);
    }
  }

  async findBucket(id: string): Promise<Bucket> {
    const { rows } = await this.pool.query<Bucket>(
      `select id, name, coalesce(public, false) as public, file_size_limit::float8 as file_size_limit, allowed_mime_types
         from storage.buckets where id = $1`,
      [id],
    );
    if (!rows[0]) throw refusals.noSuchBucket();
    return rows[0];
  }
}

// ---- Statements, run inside one of the scopes above ---------------------------

export async function findObject(db: PoolClient, bucketId: string, name: string): Promise<ObjectRow> {
  const { rows } = await db.query<ObjectRow>(
    `select ${OBJECT_COLUMNS} from storage.objects where name = $1 and bucket_id = $2 limit 1`,
    [name, bucketId],
  );
  if (!rows[0]) throw refusals.noSuchKey();
  return rows[0];
}

function rowValues(object: NewObject): unknown[] {
  return [
    object.bucketId,
    object.name,
    object.owner !== undefined && UUID.test(object.owner) ? object.owner : null,
    object.owner ?? null,
    JSON.stringify(object.metadata),
    object.userMetadata === undefined || object.userMetadata === null ? null : JSON.stringify(object.userMetadata),
    object.version,
  ];
}

/** Inserts a new object's row; a row already there is a 409. */
export async function createObject(db: PoolClient, object: NewObject): Promise<void> {
  try {
    await db.query(
      `insert into storage.objects (bucket_id, name, owner, owner_id, metadata, user_metadata, version)
       values ($1, $2, $3, $4, $5::jsonb, $6::jsonb, $7)`,
      rowValues(object),
    );
  } catch (error) {
    if (isDatabaseError(error) && error.code === "23505") throw refusals.keyAlreadyExists();
    throw error;
  }
}

/** Inserts or replaces an object's row; answers the row and the version it replaced. */
export async function upsertObject(
  db: PoolClient,
  object: NewObject,
): Promise<{ row: ObjectRow; replacedVersion: string | null }> {
  const before = await db.query<{ version: string | null }>(
    "select version from storage.objects where bucket_id = $1 and name = $2 for update",
    [object.bucketId, object.name],
  );
  const { rows } = await db.query<ObjectRow>(
    `insert into storage.objects (bucket_id, name, owner, owner_id, metadata, user_metadata, version)
     values ($1, $2, $3, $4, $5::jsonb, $6::jsonb, $7)
     on conflict (name, bucket_id) do update
       set metadata = excluded.metadata, user_metadata = excluded.user_metadata, version = excluded.version,
           owner = excluded.owner, owner_id = excluded.owner_id
     returning ${OBJECT_COLUMNS}`,
    rowValues(object),
  );
  const replaced = before.rows[0]?.version ?? null;
  return { row: rows[0]!, replacedVersion: replaced !== object.version ? replaced : null };
}

export async function deleteObjects(db: PoolClient, bucketId: string, names: string[]): Promise<ObjectRow[]> {
  const { rows } = await db.query<ObjectRow>(
    `delete from storage.objects where bucket_id = $1 and name = any ($2::text[]) returning ${OBJECT_COLUMNS}`,
    [bucketId, names],
  );
  return rows;
}

/** The rows under a prefix the caller may read, by name. */
export async function objectsUnder(db: PoolClient, bucketId: string, prefix: string, search: string): Promise<ObjectRow[]> {
  const pattern = (text: string) => text.replace(/[\\%_]/g, (c) => `\\${c}`);
  const { rows } = await db.query<ObjectRow>(
    `select ${OBJECT_COLUMNS} from storage.objects
      where bucket_id = $1 and name like $2 escape '\\' and name ilike $3 escape '\\'
      order by name`,
    [bucketId, `${pattern(prefix)}%`, `${pattern(prefix)}${pattern(search)}%`],
  );
  return rows;
}
