// The storage API at /storage/v1: the object endpoints supabase-js and the
// interface call and tus resumable uploads, over storage.buckets and
// storage.objects in the platform's database and the objects' bytes on disk.
// Every read and write of an object is decided by the database, running the
// statement as the caller so the bundle's policies on storage.objects apply;
// the service holds no rule of its own. The platform README's storage
// section lists what it follows and what it leaves out.

import type { IncomingMessage, ServerResponse } from "node:http";

import type { HttpService, PlatformContext } from "../context.ts";
import { requestUrl, sendJson } from "../http.ts";
import { BlobStore } from "./blobs.ts";
import { identifyCaller } from "./caller.ts";
import { StorageDatabase, type RequestScope } from "./database.ts";
import { sendObjectInfo } from "./downloads.ts";
import { asStorageError, refusals } from "./errors.ts";
import { FaultPlan, type StorageFaults } from "./faults.ts";
import {
  deleteMany, deleteOne, downloadSigned, listObjects, publicRow, readableRow, serveRow, signDownload, signDownloads,
  type ObjectParams,
} from "./objects.ts";
import { createResumable, RESUMABLE_PATH } from "./resumable.ts";
import { checkBucketName, checkObjectName, type StorageService } from "./service.ts";
import { UrlSigner } from "./signing.ts";
import { signUpload, uploadAsCaller, uploadToSignedUrl } from "./uploads.ts";

export type { StorageFaults } from "./faults.ts";

export interface StorageOptions {
  /** Where the objects' bytes are kept; a temporary folder, removed on close, when absent. */
  directory?: string;
  /** The project's upload limit in bytes (a new project's: 50 MiB). */
  fileSizeLimitBytes?: number;
  /** How long signed upload URLs stay valid (the platform's two hours). */
  signedUploadExpirySeconds?: number;
  statementTimeoutMs?: number;
}

export interface StorageHttpService extends HttpService {
  faults: StorageFaults;
}

const PREFIX = "/storage/v1";
const DEFAULT_FILE_SIZE_LIMIT = 50 * 1024 * 1024;
const DEFAULT_SIGNED_UPLOAD_EXPIRY_SECONDS = 2 * 60 * 60;
const DEFAULT_STATEMENT_TIMEOUT_MS = 8000;

/** How a route meets its caller: identified (refusing a bad bearer), read leniently, or not at all. */
type CallerNeed = "caller" | "lenient" | "none";

interface Route {
  methods: string[];
  /** Matched against the path after /storage/v1: the bucket, then the object's name when present. */
  pattern: RegExp;
  operation: string;
  caller: CallerNeed;
  handle(scope: RequestScope, request: IncomingMessage, response: ServerResponse, params: ObjectParams): Promise<void>;
}

function decodeSegment(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    throw refusals.invalidKey(text);
  }
}

function routesOf(service: StorageService): Route[] {
  const route = (methods: string[], pattern: RegExp, operation: string, caller: CallerNeed, handle: Route["handle"]): Route =>
    ({ methods, pattern, operation, caller, handle });
  const object = (rest: string) => new RegExp(`^/object/${rest}([^/]+)/(.+)$`);
  const bucket = (rest: string) => new RegExp(`^/object/${rest}([^/]+)/?$`);
  return [
    route(["POST"], object("upload/sign/"), "storage.object.sign_upload_url", "caller",
      (scope, request, response, params) => signUpload(service, scope, params, request, response)),
    route(["PUT"], object("upload/sign/"), "storage.object.upload_signed", "none",
      (_scope, request, response, params) =>
        uploadToSignedUrl(service, requestUrl(request).searchParams.get("token"), params, request, response)),
    route(["POST"], object("sign/"), "storage.object.sign", "caller",
      (scope, request, response, params) => signDownload(service, scope, request, response, params)),
    route(["POST"], bucket("sign/"), "storage.object.sign_many", "caller",
      (scope, request, response, params) => signDownloads(service, scope, request, response, params)),
    route(["GET"], object("sign/"), "storage.object.get_signed", "none",
      (_scope, request, response, params) => downloadSigned(service, request, response, params)),
    route(["POST"], bucket("list/"), "storage.object.list", "caller",
      (scope, request, response, params) => listObjects(service, scope, request, response, params)),
    route(["GET", "HEAD"], object("authenticated/"), "storage.object.get_authenticated", "caller",
      async (scope, request, response, params) => serveRow(service, request, response, await readableRow(service, scope, params))),
    route(["GET", "HEAD"], object("public/"), "storage.object.get_public", "none",
      async (scope, request, response, params) => serveRow(service, request, response, await publicRow(service, params, scope.operation))),
    route(["GET"], object("info/public/"), "storage.object.info_public", "none",
      async (scope, _request, response, params) => sendObjectInfo(response, await publicRow(service, params, scope.operation))),
    route(["GET"], object("info/authenticated/"), "object.get_authenticated_info", "caller",
      async (scope, _request, response, params) => sendObjectInfo(response, await readableRow(service, scope, params))),
    route(["GET"], object("info/"), "object.get_authenticated_info", "lenient",
      async (scope, _request, response, params) => sendObjectInfo(response, await readableRow(service, scope, params))),
    route(["GET", "HEAD"], object(""), "storage.object.get_authenticated", "lenient",
      async (scope, request, response, params) => serveRow(service, request, response, await readableRow(service, scope, params))),
    route(["POST"], object(""), "storage.object.upload", "caller",
      (scope, request, response, params) => uploadAsCaller(service, scope, params, request, response)),
    route(["PUT"], object(""), "storage.object.upload_update", "caller",
      (scope, request, response, params) => uploadAsCaller(service, scope, params, request, response)),
    route(["DELETE"], bucket(""), "storage.object.delete_many", "caller",
      (scope, request, response, params) => deleteMany(service, scope, request, response, params)),
    route(["DELETE"], object(""), "storage.object.delete", "caller",
      (scope, request, response, params) => deleteOne(service, scope, request, response, params)),
  ];
}

export function createStorage(ctx: PlatformContext, options: StorageOptions = {}): StorageHttpService {
  const faults = new FaultPlan();
  const statementTimeoutMs = options.statementTimeoutMs ?? DEFAULT_STATEMENT_TIMEOUT_MS;
  const service: StorageService = {
    ctx,
    db: new StorageDatabase(ctx.adminPool, statementTimeoutMs),
    blobs: BlobStore.open(options.directory),
    signer: new UrlSigner(ctx.secretKey),
    settings: {
      fileSizeLimitBytes: options.fileSizeLimitBytes ?? DEFAULT_FILE_SIZE_LIMIT,
      signedUploadExpirySeconds: options.signedUploadExpirySeconds ?? DEFAULT_SIGNED_UPLOAD_EXPIRY_SECONDS,
      statementTimeoutMs,
    },
    faults,
  };
  const resumable = createResumable(service);
  const routes = routesOf(service);

  async function dispatch(request: IncomingMessage, response: ServerResponse, pathname: string): Promise<boolean> {
    const method = (request.method ?? "GET").toUpperCase();
    if (pathname === RESUMABLE_PATH || pathname.startsWith(`${RESUMABLE_PATH}/`)) {
      const caller = resumable.isSigned(pathname) || method === "OPTIONS" ? null : await identifyCaller(ctx, request);
      await resumable.handle(request, response, caller);
      return true;
    }
    const path = pathname.slice(PREFIX.length);
    for (const route of routes) {
      const match = route.methods.includes(method) ? route.pattern.exec(path) : null;
      if (!match) continue;
      const params = {
        bucketId: checkBucketName(decodeSegment(match[1]!)),
        name: match[2] === undefined ? "" : checkObjectName(match[2].split("/").map(decodeSegment).join("/")),
      };
      const caller = route.caller === "none"
        ? { role: "anon" as const, claims: { role: "anon" }, jwt: "", owner: undefined, authenticated: false }
        : await identifyCaller(ctx, request, route.caller === "lenient");
      const scope: RequestScope = { caller, method, path, headers: request.headers, operation: route.operation };
      await route.handle(scope, request, response, params);
      return true;
    }
    return false;
  }

  return {
    faults,
    async handle(request, response) {
      const pathname = requestUrl(request).pathname;
      if (pathname !== PREFIX && !pathname.startsWith(`${PREFIX}/`)) return false;
      try {
        return await dispatch(request, response, pathname);
      } catch (error) {
        let refusal = asStorageError(error);
        if (!refusal) {
          ctx.log("storage", `${request.method} ${pathname} failed: ${(error as Error)?.stack ?? error}`);
          refusal = refusals.internal();
        }
        request.resume();
        if (response.headersSent) response.destroy();
        else sendJson(response, refusal.httpStatus, refusal.body());
        return true;
      }
    },
    async close() {
      await service.blobs.close();
    },
  };
}
