// register-upload: an upload from its preparation to its record. Bearer; every
// action carries the upload token of verify-level2.
//
// prepare  takes the token once, checks the file against the company's
//          upload settings, opens the upload window and signs the upload of
//          the file to <user id>/<upload id>/<name> in the uploads bucket;
// verify   reads the stored file and checks its SHA-256 (files over 64 MiB
//          in steps across calls, with progress);
// confirm  checks what is left to check and records the upload in upload_log;
// discard  drops a pending upload and its file.

import { callPrivate } from "../../shared/db.ts";
import { badRequest, internal } from "../../shared/errors.ts";
import { endpoint, readJsonObject, reply } from "../../shared/http.ts";
import { admin, type Caller, requireCaller } from "../../shared/auth.ts";
import { sha256Hex } from "../../shared/encoding.ts";
import { choice, onlyFields } from "../../shared/validate.ts";
import { type CheckTarget, checkStep } from "./check.ts";
import {
  fileName,
  mimeType,
  sha256,
  sizeBytes,
  storageName,
  uploadDescription,
  uploadId,
  uploadReason,
  uploadToken,
} from "./fields.ts";

const MAX_BODY_BYTES = 8 * 1024;
const ACTIONS = ["prepare", "verify", "confirm", "discard"] as const;
const BUCKET = "uploads";

const DAMAGED = "The upload was damaged. Please try again.";
const STILL_CHECKING = "Your company server is still checking the file. Please try again.";

interface Progress {
  ok: true;
  uploadId: string;
  checkedBytes: number;
  totalBytes: number;
  done: boolean;
}

type Target = CheckTarget & { confirmed?: undefined } | { confirmed: Record<string, unknown> & { sizeBytes: number } };

Deno.serve(endpoint({
  name: "register-upload",
  methods: ["POST"],
  async handle(request) {
    const caller = await requireCaller(request);
    const body = await readJsonObject(request, MAX_BODY_BYTES);
    const action = choice(body, "action", ACTIONS);
    switch (action) {
      case "prepare":
        return await prepare(caller, body);
      case "verify":
        return await verify(caller, body);
      case "confirm":
        return await confirm(caller, body);
      case "discard":
        return await discard(caller, body);
      default:
        throw badRequest("Unknown action.");
    }
  },
}));

async function prepare(caller: Caller, body: Record<string, unknown>): Promise<Response> {
  onlyFields(body, ["action", "uploadToken", "fileName", "mimeType", "sizeBytes", "sha256"]);
  const token = uploadToken(body);
  const name = fileName(body);
  const mime = mimeType(body);
  const size = sizeBytes(body);
  const fingerprint = sha256(body);

  const id = crypto.randomUUID();
  const path = `${caller.userId}/${id}/${storageName(name)}`;
  await callPrivate("upload_prepare", caller.userId, caller.sessionId, caller.aal, await sha256Hex(token), id, path, name,
    mime, size, fingerprint);
  const { data, error } = await admin().storage.from(BUCKET).createSignedUploadUrl(path);
  if (error || !data?.signedUrl || !data.token) throw internal("storage did not sign the upload");
  removeQueuedFiles();
  return reply(200, { ok: true, uploadId: id, path, signedUploadUrl: data.signedUrl, signedUploadToken: data.token });
}

async function verify(caller: Caller, body: Record<string, unknown>): Promise<Response> {
  onlyFields(body, ["action", "uploadToken", "uploadId"]);
  const tokenSha256 = await sha256Hex(uploadToken(body));
  const id = uploadId(body);
  const target = await callPrivate<Target>("upload_check_target", caller.userId, caller.sessionId, caller.aal, tokenSha256,
    id);
  if (target.confirmed) {
    const size = target.confirmed.sizeBytes;
    return reply(200, { ok: true, uploadId: id, checkedBytes: size, totalBytes: size, done: true });
  }
  return reply(200, await advance(caller, tokenSha256, target));
}

async function confirm(caller: Caller, body: Record<string, unknown>): Promise<Response> {
  onlyFields(body, ["action", "uploadToken", "uploadId", "reason", "description"]);
  const tokenSha256 = await sha256Hex(uploadToken(body));
  const id = uploadId(body);
  const why = uploadReason(body);
  const description = uploadDescription(body);
  const target = await callPrivate<Target>("upload_check_target", caller.userId, caller.sessionId, caller.aal, tokenSha256,
    id);
  if (target.confirmed) return reply(200, { ok: true, upload: target.confirmed });
  // A file up to 64 MiB is checked here in one step; a larger one has been checked by verify.
  const progress = await advance(caller, tokenSha256, target);
  if (!progress.done) throw badRequest(STILL_CHECKING);
  return reply(200, await callPrivate("upload_confirm", caller.userId, caller.sessionId, caller.aal, tokenSha256, id, why,
    description));
}

async function discard(caller: Caller, body: Record<string, unknown>): Promise<Response> {
  onlyFields(body, ["action", "uploadToken", "uploadId"]);
  const tokenSha256 = await sha256Hex(uploadToken(body));
  const id = uploadId(body);
  const answer = await callPrivate<{ uploadId: string; path: string | null }>("upload_discard", caller.userId,
    caller.sessionId, caller.aal, tokenSha256, id);
  if (answer.path) await removeFile(answer.path);
  removeQueuedFiles();
  return reply(200, { ok: true, uploadId: answer.uploadId });
}

/** One step of the fingerprint check; a damaged file is dropped and refused. */
async function advance(caller: Caller, tokenSha256: string, target: CheckTarget): Promise<Progress> {
  if (target.verified) {
    return { ok: true, uploadId: target.uploadId, checkedBytes: target.sizeBytes, totalBytes: target.sizeBytes, done: true };
  }
  const step = await checkStep(target);
  const outcome = await callPrivate<Progress | { damaged: true; path: string }>("upload_check_progress", caller.userId,
    tokenSha256, target.uploadId, step.storedSize, step.from, step.to, step.state, step.digest);
  if ("damaged" in outcome) {
    await removeFile(outcome.path);
    throw badRequest(DAMAGED);
  }
  return outcome;
}

/**
 * Removes a file that the database has queued for removal, and takes it off
 * the queue; a file storage does not remove now stays queued.
 */
async function removeFile(path: string): Promise<void> {
  try {
    const { error } = await admin().storage.from(BUCKET).remove([path]);
    if (error) throw error;
    await callPrivate("file_removal_done", BUCKET, path);
  } catch (error) {
    console.error(`register-upload: a file stays queued for removal (${error instanceof Error ? error.name : typeof error})`);
  }
}

/** How many queued files one call removes besides its own work. */
const QUEUED_REMOVALS_PER_CALL = 20;

/**
 * Removes files that wait in the removal queue (uploads whose window ran out,
 * removals that failed before), a few per call, after the answer is on its
 * way: nothing else of the server reaches the storage API on its own.
 */
function removeQueuedFiles(): void {
  const work = (async () => {
    const paths = await callPrivate<string[]>("file_removals_take", BUCKET, QUEUED_REMOVALS_PER_CALL);
    if (paths.length === 0) return;
    const { error } = await admin().storage.from(BUCKET).remove(paths);
    if (error) throw error;
    for (const path of paths) await callPrivate("file_removal_done", BUCKET, path);
  })().catch((error) => {
    console.error(`register-upload: queued files stay queued (${error instanceof Error ? error.name : typeof error})`);
  });
  // The hosting platform keeps the worker alive for work it is told of.
  (globalThis as { EdgeRuntime?: { waitUntil?: (work: Promise<unknown>) => void } }).EdgeRuntime?.waitUntil?.(work);
}
