// The object endpoints beside uploads: reading (as the caller, or for public
// buckets and signed URLs as the service), signed download URLs, deletes and
// listing. What the caller may read or delete is what its statements on
// storage.objects return.

import type { IncomingMessage, ServerResponse } from "node:http";

import { isObject, readJson, requestUrl, sendJson } from "../http.ts";
import { deleteObjects, findObject, objectsUnder, type ObjectRow, type RequestScope } from "./database.ts";
import { sendObject, sendObjectHead, type DeliveryOptions } from "./downloads.ts";
import { refusals } from "./errors.ts";
import type { StorageService } from "./service.ts";

export interface ObjectParams {
  bucketId: string;
  name: string;
}

const MAX_JSON_BYTES = 1024 * 1024;
const MAX_PREFIXES = 1000;
const NOT_READABLE = "Either the object does not exist or you do not have access to it";

export async function jsonBody(request: IncomingMessage): Promise<Record<string, unknown>> {
  const body = await readJson(request, MAX_JSON_BYTES).catch(() => {
    throw refusals.entityTooLarge("request body");
  });
  if (body === undefined) return {};
  if (!isObject(body)) throw refusals.invalidRequest("body must be a JSON object");
  return body;
}

function expiresInOf(body: Record<string, unknown>): number {
  const value = body.expiresIn;
  if (typeof value !== "number" || !Number.isSafeInteger(value) || value < 1) throw refusals.invalidRequest("body/expiresIn must be >= 1");
  return value;
}

export function deliveryOf(request: IncomingMessage): DeliveryOptions {
  return { download: requestUrl(request).searchParams.get("download") };
}

/**
 * The row of an object the caller reads: a public bucket's as the service,
 * any other's as the caller, whose policies decide. A caller whose bearer was
 * read as anonymous reaches public buckets only.
 */
export async function readableRow(service: StorageService, scope: RequestScope, params: ObjectParams): Promise<ObjectRow> {
  const bucket = await service.db.findBucket(params.bucketId);
  if (bucket.public) return service.db.asOwner(scope.operation, (db) => findObject(db, params.bucketId, params.name));
  if (!scope.caller.authenticated) throw refusals.noSuchBucket();
  return service.db.asCaller(scope, (db) => findObject(db, params.bucketId, params.name), { readOnly: true });
}

/** The row of an object of a public bucket, for whoever asks. */
export async function publicRow(service: StorageService, params: ObjectParams, operation: string): Promise<ObjectRow> {
  const bucket = await service.db.findBucket(params.bucketId);
  if (!bucket.public) throw refusals.noSuchBucket();
  return service.db.asOwner(operation, (db) => findObject(db, params.bucketId, params.name));
}

/** GET or HEAD of a found object. */
export async function serveRow(
  service: StorageService,
  request: IncomingMessage,
  response: ServerResponse,
  row: ObjectRow,
): Promise<void> {
  if (request.method === "HEAD") sendObjectHead(response, row, deliveryOf(request));
  else await sendObject(service, request, response, row, deliveryOf(request));
}

const downloadPath = (bucketId: string, name: string, token: string) => `/object/sign/${bucketId}/${name}?token=${token}`;

/** POST /object/sign/<bucket>/<name> {expiresIn}: a download URL, if the caller may read the object. */
export async function signDownload(
  service: StorageService,
  scope: RequestScope,
  request: IncomingMessage,
  response: ServerResponse,
  params: ObjectParams,
): Promise<void> {
  const expiresIn = expiresInOf(await jsonBody(request));
  await service.db.asCaller(scope, (db) => findObject(db, params.bucketId, params.name), { readOnly: true });
  const token = await service.signer.signDownload(params.bucketId, params.name, expiresIn);
  sendJson(response, 200, { signedURL: downloadPath(params.bucketId, params.name, token) });
}

/** POST /object/sign/<bucket> {expiresIn, paths}: a download URL for each path the caller may read. */
export async function signDownloads(
  service: StorageService,
  scope: RequestScope,
  request: IncomingMessage,
  response: ServerResponse,
  params: ObjectParams,
): Promise<void> {
  const body = await jsonBody(request);
  const expiresIn = expiresInOf(body);
  const paths = body.paths;
  if (!Array.isArray(paths) || paths.length === 0 || !paths.every((path) => typeof path === "string")) {
    throw refusals.invalidRequest("body/paths must be a non-empty array of strings");
  }
  const readable = await service.db.asCaller(scope, async (db) => {
    const { rows } = await db.query<{ name: string }>(
      "select name from storage.objects where bucket_id = $1 and name = any ($2::text[])",
      [params.bucketId, paths],
    );
    return new Set(rows.map((row) => row.name));
  }, { readOnly: true });
  const answer = [];
  for (const path of paths as string[]) {
    if (!readable.has(path)) {
      answer.push({ error: NOT_READABLE, path, signedURL: null });
      continue;
    }
    const token = await service.signer.signDownload(params.bucketId, path, expiresIn);
    answer.push({ error: null, path, signedURL: downloadPath(params.bucketId, path, token) });
  }
  sendJson(response, 200, answer);
}

/** GET /object/sign/<bucket>/<name>?token=: the object the token names, to whoever holds it. */
export async function downloadSigned(
  service: StorageService,
  request: IncomingMessage,
  response: ServerResponse,
  params: ObjectParams,
): Promise<void> {
  const token = requestUrl(request).searchParams.get("token");
  if (!token) throw refusals.invalidRequest("querystring must have required property 'token'");
  const expiresAt = await service.signer.verifyDownload(token, params.bucketId, params.name);
  const row = await service.db.asOwner("storage.object.get_signed", (db) => findObject(db, params.bucketId, params.name));
  await sendObject(service, request, response, row, { ...deliveryOf(request), expiresAt });
}

/** DELETE /object/<bucket> {prefixes}: deletes what the caller may delete; answers the deleted rows. */
export async function deleteMany(
  service: StorageService,
  scope: RequestScope,
  request: IncomingMessage,
  response: ServerResponse,
  params: ObjectParams,
): Promise<void> {
  const prefixes = (await jsonBody(request)).prefixes;
  if (!Array.isArray(prefixes) || prefixes.length === 0 || prefixes.length > MAX_PREFIXES ||
    !prefixes.every((prefix) => typeof prefix === "string")) {
    throw refusals.invalidRequest(`body/prefixes must be an array of 1 to ${MAX_PREFIXES} names`);
  }
  const gone = await service.db.asCaller(scope, (db) => deleteObjects(db, params.bucketId, prefixes as string[]));
  for (const row of gone) await service.blobs.remove(row.version);
  sendJson(response, 200, gone);
}

/** DELETE /object/<bucket>/<name>. */
export async function deleteOne(
  service: StorageService,
  scope: RequestScope,
  _request: IncomingMessage,
  response: ServerResponse,
  params: ObjectParams,
): Promise<void> {
  const gone = await service.db.asCaller(scope, (db) => deleteObjects(db, params.bucketId, [params.name]));
  if (gone.length === 0) throw refusals.noSuchKey();
  for (const row of gone) await service.blobs.remove(row.version);
  sendJson(response, 200, { message: "Successfully deleted" });
}

interface ListEntry {
  name: string;
  id: string | null;
  updated_at: Date | null;
  created_at: Date | null;
  last_accessed_at: Date | null;
  metadata: unknown;
}

/** POST /object/list/<bucket>: the files and folders one level under a prefix that the caller may read. */
export async function listObjects(
  service: StorageService,
  scope: RequestScope,
  request: IncomingMessage,
  response: ServerResponse,
  params: ObjectParams,
): Promise<void> {
  const body = await jsonBody(request);
  let prefix = typeof body.prefix === "string" ? body.prefix : "";
  if (prefix.length > 0 && !prefix.endsWith("/")) prefix = `${prefix}/`;
  const search = typeof body.search === "string" ? body.search : "";
  const limit = typeof body.limit === "number" && body.limit > 0 ? Math.floor(body.limit) : 100;
  const offset = typeof body.offset === "number" && body.offset > 0 ? Math.floor(body.offset) : 0;
  const sortBy = isObject(body.sortBy) ? body.sortBy : {};
  const descending = typeof sortBy.order === "string" && sortBy.order.toLowerCase() === "desc";
  const rows = await service.db.asCaller(scope, (db) => objectsUnder(db, params.bucketId, prefix, search), { readOnly: true });
  const entries = new Map<string, ListEntry>();
  for (const row of rows) {
    const rest = row.name.slice(prefix.length);
    const slash = rest.indexOf("/");
    const entryName = slash < 0 ? rest : rest.slice(0, slash);
    if (slash < 0) {
      const { id, updated_at, created_at, last_accessed_at, metadata } = row;
      entries.set(entryName, { name: entryName, id, updated_at, created_at, last_accessed_at, metadata });
    } else if (!entries.has(entryName)) {
      entries.set(entryName, { name: entryName, id: null, updated_at: null, created_at: null, last_accessed_at: null, metadata: null });
    }
  }
  const sorted = [...entries.values()].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  if (descending) sorted.reverse();
  sendJson(response, 200, sorted.slice(offset, offset + limit));
}
