// Serving an object's bytes once the route has found its row (as the caller,
// or for public buckets and signed URLs as the service): the storage API's
// headers, If-None-Match, a single byte range (206 with Content-Range, 416
// when it cannot be served), downloads as attachments; HEAD and the info
// route from the row's metadata alone.

import type { IncomingMessage, ServerResponse } from "node:http";
import { pipeline } from "node:stream/promises";

import { headerValue, sendJson } from "../http.ts";
import type { ObjectRow } from "./database.ts";
import { refusals } from "./errors.ts";
import type { StorageService } from "./service.ts";

export interface DeliveryOptions {
  /** The `download` query parameter: a file name, "" for the object's own, or null. */
  download: string | null;
  /** For signed URLs: the token's expiry, sent as Expires instead of Cache-Control. */
  expiresAt?: number;
}

interface ByteRange {
  start: number;
  end: number;
}

/** One range of a Range header, as the storage API reads it; 416 when it cannot be served. */
export function parseRange(header: string, size: number): ByteRange {
  const match = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
  if (!match || size <= 0 || (match[1] === "" && match[2] === "")) throw refusals.invalidRange();
  if (match[1] === "") {
    const suffix = Number(match[2]);
    if (!Number.isSafeInteger(suffix) || suffix <= 0) throw refusals.invalidRange();
    return { start: Math.max(size - suffix, 0), end: size - 1 };
  }
  const start = Number(match[1]);
  const end = match[2] === "" ? size - 1 : Number(match[2]);
  if (!Number.isSafeInteger(start) || !Number.isSafeInteger(end) || end < start || start >= size) throw refusals.invalidRange();
  return { start, end: Math.min(end, size - 1) };
}

function contentType(mimetype: string | undefined): string {
  const type = mimetype || "application/octet-stream";
  // The storage API never serves HTML as HTML.
  return type.includes("text/html") ? "text/plain" : type;
}

function attachment(download: string | null): Record<string, string> {
  if (download === null) return {};
  if (download === "") return { "Content-Disposition": "attachment;" };
  const name = encodeURIComponent(download);
  return { "Content-Disposition": `attachment; filename=${name}; filename*=UTF-8''${name}` };
}

function commonHeaders(row: ObjectRow, options: DeliveryOptions): Record<string, string> {
  const metadata = row.metadata ?? ({} as NonNullable<ObjectRow["metadata"]>);
  const headers: Record<string, string> = {
    "Accept-Ranges": "bytes",
    "Content-Type": contentType(metadata.mimetype),
    "X-Robots-Tag": "none",
    ...attachment(options.download),
  };
  if (metadata.eTag) headers.ETag = metadata.eTag;
  const lastModified = new Date(metadata.lastModified ?? row.updated_at);
  if (!Number.isNaN(lastModified.getTime())) headers["Last-Modified"] = lastModified.toUTCString();
  if (options.expiresAt !== undefined) headers.Expires = new Date(options.expiresAt * 1000).toUTCString();
  else if (metadata.cacheControl) headers["Cache-Control"] = metadata.cacheControl;
  return headers;
}

/** GET: the object's bytes, whole or one range. */
export async function sendObject(
  service: StorageService,
  request: IncomingMessage,
  response: ServerResponse,
  row: ObjectRow,
  options: DeliveryOptions,
): Promise<void> {
  const stat = row.version ? await service.blobs.stat(row.version) : null;
  if (!stat) {
    sendJson(response, 400, refusals.missingBytes().body(), { "Cache-Control": "no-store" });
    return;
  }
  const headers = commonHeaders(row, options);
  const ifNoneMatch = headerValue(request, "if-none-match");
  if (ifNoneMatch !== null && headers.ETag !== undefined && ifNoneMatch === headers.ETag) {
    response.writeHead(304, headers);
    response.end();
    return;
  }
  const rangeHeader = headerValue(request, "range");
  let range: ByteRange | undefined;
  if (rangeHeader !== null) {
    range = parseRange(rangeHeader, stat.size);
    headers["Content-Range"] = `bytes ${range.start}-${range.end}/${stat.size}`;
  }
  headers["Content-Length"] = String(range ? range.end - range.start + 1 : stat.size);
  response.writeHead(range ? 206 : 200, headers);
  await pipeline(service.blobs.read(row.version!, range), response).catch(() => response.destroy());
}

/** HEAD: the headers a GET would have, from the row's metadata. */
export function sendObjectHead(response: ServerResponse, row: ObjectRow, options: DeliveryOptions): void {
  const headers = commonHeaders(row, options);
  const length = row.metadata?.contentLength ?? row.metadata?.size;
  if (typeof length === "number") headers["Content-Length"] = String(length);
  response.writeHead(200, headers);
  response.end();
}

/** GET /object/info/…: the object's description as JSON. */
export function sendObjectInfo(response: ServerResponse, row: ObjectRow): void {
  const metadata = row.metadata;
  const headers: Record<string, string> = {};
  if (metadata?.eTag) headers.ETag = metadata.eTag;
  if (metadata?.cacheControl) headers["Cache-Control"] = metadata.cacheControl;
  sendJson(response, 200, {
    id: row.id,
    name: row.name,
    version: row.version,
    bucket_id: row.bucket_id,
    size: metadata?.size ?? null,
    content_type: metadata?.mimetype ?? null,
    cache_control: metadata?.cacheControl ?? null,
    etag: metadata?.eTag ?? null,
    metadata: row.user_metadata,
    last_modified: row.updated_at,
    created_at: row.created_at,
  }, headers);
}
