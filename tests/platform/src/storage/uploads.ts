// Uploads in one request: making a signed upload URL, the upload to it, and
// the standard upload as the caller. Who may create an object is decided
// where the storage API decides it: signing tests an insert (or, with
// x-upsert, an upsert) into storage.objects as the caller and rolls it back;
// the upload to a signed URL needs only the token; a standard upload tests
// the insert as the caller before it reads the body. A finished upload is
// recorded by the service itself, beyond row security.

import type { IncomingMessage, ServerResponse } from "node:http";
import type { PoolClient } from "pg";

import { headerValue, readJson, sendJson } from "../http.ts";
import type { BlobWriter, StoredBytes } from "./blobs.ts";
import type { Caller } from "./caller.ts";
import {
  createObject, upsertObject, type Bucket, type NewObject, type ObjectMetadata, type ObjectRow, type RequestScope,
} from "./database.ts";
import { refusals } from "./errors.ts";
import { formBoundary, readFormFile } from "./multipart.ts";
import { checkMimeType, sizeLimit, type StorageService } from "./service.ts";

export interface UploadTarget {
  bucketId: string;
  name: string;
}

/** The permission test of an upload: the row it would write, inserted (or upserted) and rolled back. */
export async function canUpload(
  service: StorageService,
  scope: RequestScope,
  object: NewObject,
  upsert: boolean,
): Promise<void> {
  await service.db.asCaller(scope, async (db) => {
    if (upsert) await upsertObject(db, object);
    else await createObject(db, object);
  }, { rollback: true });
}

/** The same test for the service itself (a signed upload): only an existing object can stand in the way. */
async function canUploadAsService(service: StorageService, object: NewObject, upsert: boolean, operation: string): Promise<void> {
  if (upsert) return;
  await service.db.asOwner(operation, async (db: PoolClient) => {
    await db.query("savepoint test");
    await createObject(db, object);
    await db.query("rollback to savepoint test");
  });
}

export function objectMetadata(stored: StoredBytes, mimetype: string, cacheControl: string, lastModified = new Date()): ObjectMetadata {
  return {
    eTag: stored.eTag,
    size: stored.size,
    mimetype,
    cacheControl,
    lastModified: lastModified.toISOString(),
    contentLength: stored.size,
    httpStatusCode: 200,
  };
}

/** Records a finished upload's row and drops the bytes of the version it replaced. */
export async function recordUpload(service: StorageService, object: NewObject, operation: string): Promise<ObjectRow> {
  const { row, replacedVersion } = await service.db.asOwner(operation, (db) => upsertObject(db, object));
  await service.blobs.remove(replacedVersion);
  return row;
}

function userMetadataHeader(request: IncomingMessage): Record<string, unknown> | undefined {
  const header = headerValue(request, "x-metadata");
  if (header === null) return undefined;
  try {
    const parsed = JSON.parse(Buffer.from(header, "base64").toString("utf8"));
    return typeof parsed === "object" && parsed !== null ? parsed : undefined;
  } catch {
    return undefined;
  }
}

function declaredLength(request: IncomingMessage): number | undefined {
  const value = Number(headerValue(request, "content-length"));
  return Number.isSafeInteger(value) && value >= 0 ? value : undefined;
}

/** Reads and drops what is left of a body we answer early, so the client can read the answer. */
function drain(request: IncomingMessage): void {
  request.resume();
}

interface ReceivedFile {
  writer: BlobWriter;
  mimetype: string;
  cacheControl: string;
  userMetadata: Record<string, unknown> | undefined;
}

/**
 * Takes the file of an upload request (a form's first file, or the raw body)
 * into a new version; `beforeBytes` runs once its type is known, before any
 * byte is stored (the permission test).
 */
async function receiveFile(
  service: StorageService,
  request: IncomingMessage,
  bucket: Bucket,
  beforeBytes: (mimetype: string, contentLength: number | undefined, userMetadata: Record<string, unknown> | undefined) => Promise<void>,
): Promise<ReceivedFile> {
  const limit = sizeLimit(service, bucket);
  const boundary = formBoundary(headerValue(request, "content-type") ?? undefined);
  if (boundary === null) {
    const mimetype = headerValue(request, "content-type") || "application/octet-stream";
    const length = declaredLength(request);
    checkMimeType(bucket, mimetype);
    if (length !== undefined && length > limit) throw refusals.entityTooLarge();
    const userMetadata = userMetadataHeader(request);
    await beforeBytes(mimetype, length, userMetadata);
    const writer = service.blobs.writer(limit);
    try {
      for await (const chunk of request) await writer.write(chunk as Buffer);
    } catch (error) {
      await writer.discard();
      throw error;
    }
    return { writer, mimetype, cacheControl: headerValue(request, "cache-control") ?? "no-cache", userMetadata };
  }

  let writer: BlobWriter | null = null;
  let mimetype = "";
  let userMetadata: Record<string, unknown> | undefined;
  try {
    const form = await readFormFile(request, boundary, {
      start: async (file) => {
        mimetype = file.fields.contentType || file.contentType;
        checkMimeType(bucket, mimetype);
        const custom = file.fields.metadata ?? file.fields.userMetadata;
        if (custom !== undefined) {
          try {
            userMetadata = JSON.parse(custom);
          } catch {
            userMetadata = undefined;
          }
        }
        await beforeBytes(mimetype, declaredLength(request), userMetadata);
        writer = service.blobs.writer(limit);
      },
      chunk: (bytes) => writer!.write(bytes),
    });
    const cacheTime = form.fields.cacheControl;
    return { writer: writer!, mimetype, cacheControl: cacheTime ? `max-age=${cacheTime}` : "no-cache", userMetadata };
  } catch (error) {
    await (writer as BlobWriter | null)?.discard();
    throw error;
  }
}

/** Stores a received file as the object's new version and records it. */
async function storeFile(
  service: StorageService,
  target: UploadTarget,
  file: ReceivedFile,
  owner: string | undefined,
  operation: string,
): Promise<ObjectRow> {
  if (file.writer.truncated) {
    await file.writer.discard();
    throw refusals.entityTooLarge();
  }
  const stored = await file.writer.commit();
  try {
    return await recordUpload(service, {
      bucketId: target.bucketId,
      name: target.name,
      owner,
      version: file.writer.version,
      metadata: objectMetadata(stored, file.mimetype, file.cacheControl),
      userMetadata: file.userMetadata ?? null,
    }, operation);
  } catch (error) {
    await service.blobs.remove(file.writer.version);
    throw error;
  }
}

/** POST /object/upload/sign/<bucket>/<name>: a URL to upload to, if the caller may create the object. */
export async function signUpload(
  service: StorageService,
  scope: RequestScope,
  target: UploadTarget,
  request: IncomingMessage,
  response: ServerResponse,
): Promise<void> {
  await readJson(request, 64 * 1024).catch(() => undefined);
  await service.db.findBucket(target.bucketId);
  const upsert = headerValue(request, "x-upsert") === "true";
  const contentLength = declaredLength(request);
  await canUpload(service, scope, {
    bucketId: target.bucketId,
    name: target.name,
    owner: scope.caller.owner,
    version: "1",
    metadata: { mimetype: headerValue(request, "content-type") ?? undefined, contentLength },
    userMetadata: userMetadataHeader(request) ?? null,
  }, upsert);
  const token = await service.signer.signUpload(target.bucketId, target.name, { owner: scope.caller.owner, upsert },
    service.settings.signedUploadExpirySeconds);
  // The name as it is, as the storage API answers it (supabase-js encodes it when it makes the URL).
  const url = `/object/upload/sign/${target.bucketId}/${target.name}?token=${token}`;
  sendJson(response, 200, { url, token });
}

/** PUT /object/upload/sign/<bucket>/<name>?token=…: the upload the token allows. */
export async function uploadToSignedUrl(
  service: StorageService,
  token: string | null,
  target: UploadTarget,
  request: IncomingMessage,
  response: ServerResponse,
): Promise<void> {
  const operation = "storage.object.upload_signed";
  try {
    if (!token) throw refusals.invalidRequest("querystring must have required property 'token'");
    const grant = await service.signer.verifyUpload(token, target.bucketId, target.name);
    const bucket = await service.db.findBucket(target.bucketId);
    const file = await receiveFile(service, request, bucket, (mimetype, contentLength, userMetadata) =>
      canUploadAsService(service, {
        bucketId: target.bucketId,
        name: target.name,
        owner: grant.owner,
        version: "1",
        metadata: { mimetype, contentLength },
        userMetadata: userMetadata ?? null,
      }, grant.upsert, operation));
    await storeFile(service, target, file, grant.owner, operation);
    sendJson(response, 200, { Key: `${target.bucketId}/${target.name}` });
  } catch (error) {
    drain(request);
    throw error;
  }
}

/** POST (create) or PUT (replace) /object/<bucket>/<name>: a standard upload as the caller. */
export async function uploadAsCaller(
  service: StorageService,
  scope: RequestScope,
  target: UploadTarget,
  request: IncomingMessage,
  response: ServerResponse,
): Promise<void> {
  const upsert = request.method === "PUT" || headerValue(request, "x-upsert") === "true";
  const caller: Caller = scope.caller;
  try {
    const bucket = await service.db.findBucket(target.bucketId);
    const file = await receiveFile(service, request, bucket, (mimetype, contentLength, userMetadata) =>
      canUpload(service, scope, {
        bucketId: target.bucketId,
        name: target.name,
        owner: caller.owner,
        version: "1",
        metadata: { mimetype, contentLength },
        userMetadata: userMetadata ?? null,
      }, upsert));
    const row = await storeFile(service, target, file, caller.owner, scope.operation);
    sendJson(response, 200, { Id: row.id, Key: `${target.bucketId}/${target.name}` });
  } catch (error) {
    drain(request);
    throw error;
  }
}
