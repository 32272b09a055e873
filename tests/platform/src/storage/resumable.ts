// Resumable uploads (tus 1.0.0) at /storage/v1/upload/resumable, on
// @tus/server as the storage server runs them, with its rules:
// - the upload's metadata names bucketName, objectName, contentType and
//   cacheControl; an upload's address ends in the base64url of
//   "<bucket>/<name>/<version>", under …/resumable or, for signed uploads,
//   …/resumable/sign, at the stand-in's own origin;
// - signed uploads carry the signed upload token in x-signature on every
//   request, which alone authorises them (its owner and upsert apply);
//   others are the caller's: creating, sending and ending an upload tests the
//   insert (or, with x-upsert, the upsert) into storage.objects as the caller;
//   OPTIONS and HEAD are not checked;
// - OPTIONS answers the project's limit in tus-max-size; an upload is limited
//   by its bucket's limit within it;
// - the finished upload becomes the object's new version, recorded by the
//   service beyond row security.
// The bytes are written by tus's file store straight into the blob store,
// named by the version, so a finished upload needs no copy.

import { AsyncLocalStorage } from "node:async_hooks";
import type { IncomingMessage, ServerResponse } from "node:http";
import type { TLSSocket } from "node:tls";
import { PassThrough, type Readable } from "node:stream";

import { FileStore } from "@tus/file-store";
import { ERRORS, Metadata, Server, type Upload } from "@tus/server";

import { headerValue } from "../http.ts";
import { BlobStore } from "./blobs.ts";
import type { Caller } from "./caller.ts";
import type { RequestScope } from "./database.ts";
import { asStorageError, refusals } from "./errors.ts";
import { cutConnection, type FaultPlan } from "./faults.ts";
import { checkBucketName, checkMimeType, checkObjectName, sizeLimit, type StorageService } from "./service.ts";
import { canUpload, objectMetadata, recordUpload } from "./uploads.ts";

export const RESUMABLE_PATH = "/storage/v1/upload/resumable";
const SIGNED_PATH = `${RESUMABLE_PATH}/sign`;
const VERSION = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

/** What the hooks of one request know of it. */
interface TusRequest {
  request: IncomingMessage;
  signed: boolean;
  /** The caller of an unsigned request (none for OPTIONS). */
  caller: Caller | null;
  /** The bucket and object the request is about, once known. */
  target: { bucketId: string; name: string } | null;
  owner: string | undefined;
  upsert: boolean;
}

const requests = new AsyncLocalStorage<TusRequest>();

function current(): TusRequest {
  const state = requests.getStore();
  if (!state) throw refusals.internal("a resumable request outside its context");
  return state;
}

function target(state: TusRequest): { bucketId: string; name: string } {
  if (!state.target) throw ERRORS.FILE_NOT_FOUND;
  return state.target;
}

/** tus's file store, with the faults a test can plan for PATCH requests. */
class BlobFileStore extends FileStore {
  constructor(directory: string, private readonly faults: FaultPlan) {
    super({ directory });
  }

  override async write(readable: Readable, id: string, offset: number): Promise<number> {
    const state = requests.getStore();
    const drop = state?.request.method === "PATCH" ? this.faults.takePatchDrop() : null;
    if (drop === null || !state) return super.write(readable, id, offset);
    // Store exactly the planned bytes, then cut the connection as a failing network would.
    const head = new PassThrough();
    let left = drop;
    if (left === 0) head.end();
    readable.on("data", (chunk: Buffer) => {
      if (left <= 0) return;
      const part = chunk.subarray(0, left);
      left -= part.length;
      head.write(part);
      if (left === 0) head.end();
    });
    readable.once("end", () => head.end()).once("error", () => head.end());
    const reached = await super.write(head, id, offset);
    cutConnection(state.request.socket);
    return reached;
  }
}

function isSignedPath(pathname: string): boolean {
  return pathname === SIGNED_PATH || pathname.startsWith(`${SIGNED_PATH}/`);
}

export interface Resumable {
  /** Serves a request under /storage/v1/upload/resumable; `caller` is null for signed requests and OPTIONS. */
  handle(request: IncomingMessage, response: ServerResponse, caller: Caller | null): Promise<void>;
  isSigned(pathname: string): boolean;
}

export function createResumable(service: StorageService): Resumable {
  const store = new BlobFileStore(service.blobs.directory, service.faults);

  const scopeOf = (state: TusRequest, operation: string): RequestScope => ({
    caller: state.caller!,
    method: state.request.method ?? "POST",
    path: (state.request.url ?? "").split("?")[0]!.slice("/storage/v1".length),
    headers: state.request.headers,
    operation,
  });

  /** The origin the request came in on: the HTTPS address, or the internal plain-HTTP one. */
  const originOf = (request: IncomingMessage) =>
    (request.socket as TLSSocket).encrypted ? service.ctx.publicUrl : `http://127.0.0.1:${request.socket.localPort}`;

  const tus = new Server({
    path: RESUMABLE_PATH,
    datastore: store,
    disableTerminationForFinishedUploads: true,
    allowedHeaders: ["Authorization", "X-Upsert", "Upload-Expires", "ApiKey", "x-signature"],

    namingFunction(_req, metadata) {
      const state = current();
      if (!metadata) throw refusals.metadataRequired();
      state.target = { bucketId: checkBucketName(metadata.bucketName ?? ""), name: checkObjectName(metadata.objectName ?? "") };
      return BlobStore.newVersion();
    },

    generateUrl(_req, { id }) {
      const state = current();
      const { bucketId, name } = target(state);
      const segment = Buffer.from(`${bucketId}/${name}/${id}`, "utf8").toString("base64url");
      return `${originOf(state.request)}${state.signed ? SIGNED_PATH : RESUMABLE_PATH}/${segment}`;
    },

    getFileIdFromRequest(_req, lastPath) {
      if (!lastPath || lastPath === "resumable" || lastPath === "sign" || !/^[A-Za-z0-9_-]+={0,2}$/.test(lastPath)) return undefined;
      const decoded = Buffer.from(lastPath, "base64url").toString("utf8");
      const first = decoded.indexOf("/");
      const last = decoded.lastIndexOf("/");
      const version = decoded.slice(last + 1);
      if (first <= 0 || last <= first || !VERSION.test(version)) return undefined;
      current().target = { bucketId: decoded.slice(0, first), name: decoded.slice(first + 1, last) };
      return version;
    },

    async onIncomingRequest(req, id) {
      const state = current();
      const { bucketId, name } = target(state);
      let upload: Upload | null = null;
      if (req.method !== "POST") {
        // The address must name the upload it reaches.
        upload = await store.getUpload(id);
        if (upload.metadata?.bucketName !== bucketId || upload.metadata?.objectName !== name) throw ERRORS.FILE_NOT_FOUND;
      }
      if (state.signed) {
        const signature = headerValue(state.request, "x-signature");
        if (!signature) throw refusals.invalidSignature("Missing x-signature header");
        const grant = await service.signer.verifyUpload(signature, bucketId, name);
        state.owner = grant.owner;
        state.upsert = grant.upsert;
        return;
      }
      if (req.method === "HEAD") return;
      state.owner = state.caller?.owner;
      let contentType: string | undefined;
      let contentLength: number | undefined;
      if (upload) {
        contentType = upload.metadata?.contentType ?? undefined;
        contentLength = upload.size;
      } else {
        const header = req.headers.get("upload-metadata");
        contentType = header ? Metadata.parse(header).contentType ?? undefined : undefined;
        const length = Number(req.headers.get("upload-length"));
        contentLength = Number.isSafeInteger(length) ? length : undefined;
      }
      await canUpload(service, scopeOf(state, req.method === "DELETE" ? "storage.tus.upload.delete" : "storage.tus.upload.create"), {
        bucketId,
        name,
        owner: state.owner,
        version: "1",
        metadata: { mimetype: contentType, contentLength },
      }, state.upsert);
    },

    async maxSize(_req, uploadId) {
      const state = requests.getStore();
      if (!uploadId || !state?.target) return service.settings.fileSizeLimitBytes;
      return sizeLimit(service, await service.db.findBucket(state.target.bucketId));
    },

    async onUploadCreate(_req, upload) {
      const bucket = await service.db.findBucket(target(current()).bucketId);
      const metadata = { ...upload.metadata };
      metadata.cacheControl = /^-?\d+$/.test(metadata.cacheControl ?? "") ? `max-age=${metadata.cacheControl}` : "no-cache";
      if (metadata.contentType) checkMimeType(bucket, metadata.contentType);
      return { metadata };
    },

    async onUploadFinish(_req, upload) {
      const state = current();
      const { bucketId, name } = target(state);
      const stored = await service.blobs.describe(upload.id);
      let userMetadata: Record<string, unknown> | null = null;
      try {
        userMetadata = upload.metadata?.metadata ? JSON.parse(upload.metadata.metadata) : null;
      } catch {
        userMetadata = null;
      }
      await recordUpload(service, {
        bucketId,
        name,
        owner: state.owner,
        version: upload.id,
        metadata: objectMetadata(stored, upload.metadata?.contentType || "application/octet-stream",
          upload.metadata?.cacheControl || "no-cache"),
        userMetadata,
      }, "storage.tus.upload.part");
      return { headers: { "Tus-Complete": "1" } };
    },

    onResponseError(_req, error) {
      const known = asStorageError(error);
      if (known) return { status_code: known.status, body: known.message };
      if (error instanceof Error) service.ctx.log("storage", `resumable upload failed: ${error.stack ?? error.message}`);
      return undefined;
    },
  });

  return {
    isSigned: isSignedPath,
    async handle(request, response, caller) {
      const state: TusRequest = {
        request,
        signed: isSignedPath((request.url ?? "").split("?")[0]!),
        caller,
        target: null,
        owner: undefined,
        upsert: headerValue(request, "x-upsert") === "true",
      };
      service.faults.resumableMethods.push(request.method ?? "");
      await requests.run(state, () => tus.handle(request, response));
    },
  };
}
