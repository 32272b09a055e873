// What the storage service's parts share: the platform context, the database
// statements, the bytes on disk, URL signing, the settings and the faults;
// and the storage API's rules for names, limits and types.

import type { PlatformContext } from "../context.ts";
import type { BlobStore } from "./blobs.ts";
import type { Bucket, StorageDatabase } from "./database.ts";
import { refusals } from "./errors.ts";
import type { FaultPlan } from "./faults.ts";
import type { UrlSigner } from "./signing.ts";

export interface StorageSettings {
  /** The project's upload limit in bytes: no object is larger, whatever its bucket allows. */
  fileSizeLimitBytes: number;
  /** How long a signed upload URL (and so a signed resumable upload) stays valid. */
  signedUploadExpirySeconds: number;
  statementTimeoutMs: number;
}

export interface StorageService {
  ctx: PlatformContext;
  db: StorageDatabase;
  blobs: BlobStore;
  signer: UrlSigner;
  settings: StorageSettings;
  faults: FaultPlan;
}

// The storage API's key and bucket-name rules (characters safe in S3 keys).
const VALID_OBJECT_KEY = /^[A-Za-z0-9_/!.*'() &$=@;:+,?-]*$/;
const VALID_BUCKET_NAME = /^[A-Za-z0-9_!.*'() &$=@;:+,?-]*$/;

export function checkObjectName(name: string): string {
  if (name.length === 0 || name.length > 1024 || !VALID_OBJECT_KEY.test(name)) throw refusals.invalidKey(name);
  return name;
}

export function checkBucketName(name: string): string {
  if (name.length === 0 || name.length > 100 || !VALID_BUCKET_NAME.test(name)) throw refusals.invalidBucketName(name);
  return name;
}

/** The most bytes one object of `bucket` may have: its own limit within the project's. */
export function sizeLimit(service: StorageService, bucket: Pick<Bucket, "file_size_limit">): number {
  const global = service.settings.fileSizeLimitBytes;
  return bucket.file_size_limit && bucket.file_size_limit > 0 ? Math.min(bucket.file_size_limit, global) : global;
}

/** Refuses a type the bucket does not allow ("image/*" allows every image type). */
export function checkMimeType(bucket: Pick<Bucket, "allowed_mime_types">, mimeType: string): void {
  const allowed = bucket.allowed_mime_types;
  if (!allowed || allowed.length === 0) return;
  const [type, subtype] = mimeType.split(";")[0]!.trim().toLowerCase().split("/");
  if (type === undefined || subtype === undefined) throw refusals.invalidMimeType(mimeType);
  for (const entry of allowed) {
    const [allowedType, allowedSubtype] = entry.toLowerCase().split("/");
    if (allowedType === type && (allowedSubtype === "*" || allowedSubtype === subtype)) return;
  }
  throw refusals.invalidMimeType(mimeType);
}
