// The server's own fingerprint of a stored upload. The file is read from the
// storage API as a stream (never whole in memory) from where the last step
// stopped, at most STEP_BYTES or about STEP_TIME_MS per step, and hashed
// with a SHA-256 whose state the database keeps between steps. So a large
// file is checked over several calls, each within the time of one request.

import { internal, Refusal } from "../../shared/errors.ts";
import { platformUrl, secretKey } from "../../shared/env.ts";
import { fromHex, INITIAL_STATE, Sha256, toHex } from "./sha256.ts";

/** Files up to this size are checked in one step; larger ones report progress (the interface polls verify above this size). */
export const STEP_BYTES = 64 * 1024 * 1024;
/** A step that has read for this long stops at the next 64-byte boundary. */
const STEP_TIME_MS = 10_000;
/** A storage read that has not finished by then fails the step (the caller tries again). */
const READ_LIMIT_MS = 30_000;

/** The pending upload as private.upload_check_target answers it. */
export interface CheckTarget {
  uploadId: string;
  path: string;
  sizeBytes: number;
  checkedBytes: number;
  hashState: string | null;
  verified: boolean;
}

/** One step's outcome, as private.upload_check_progress takes it. */
export interface CheckStep {
  /** The size of the stored file; null when storage tells only that it is shorter than the step's start. */
  storedSize: number | null;
  from: number;
  to: number;
  /** The state to go on from (hex), before the end. */
  state: string | null;
  /** The fingerprint of the whole file, at the end. */
  digest: string | null;
}

export const notArrived = () =>
  new Refusal("BAD_REQUEST", "The file has not reached your company server. Please send it again.");

/** The storage API's address of an object in the uploads bucket. */
export function objectUrl(path: string): string {
  return `${platformUrl()}/storage/v1/object/uploads/${path.split("/").map(encodeURIComponent).join("/")}`;
}

export async function checkStep(target: CheckTarget): Promise<CheckStep> {
  const from = target.checkedBytes;
  const end = Math.min(target.sizeBytes, from + STEP_BYTES);
  const key = secretKey();
  let response: Response;
  try {
    response = await fetch(objectUrl(target.path), {
      headers: { apikey: key, authorization: `Bearer ${key}`, range: `bytes=${from}-${end - 1}` },
      redirect: "error",
      signal: AbortSignal.timeout(READ_LIMIT_MS),
    });
  } catch (error) {
    throw internal(`the stored file could not be read (${error instanceof Error ? error.name : typeof error})`);
  }

  if (response.status === 400 || response.status === 404) {
    // Storage answers a missing object with 400 and {"statusCode": "404"} (or a plain 404).
    const refusal = await response.json().catch(() => null) as { statusCode?: unknown } | null;
    if (response.status === 404 || String(refusal?.statusCode) === "404") throw notArrived();
    throw internal(`storage refused the file's read (${String(refusal?.statusCode ?? response.status).slice(0, 8)})`);
  }
  if (response.status === 416) {
    // The stored file ends before the step's start (or is empty): not the file that was prepared.
    await response.body?.cancel().catch(() => {});
    const total = /^bytes \*\/(\d{1,16})$/.exec(response.headers.get("content-range") ?? "");
    return { storedSize: total ? Number(total[1]) : null, from, to: from, state: null, digest: null };
  }

  let storedSize: number;
  let skip = 0;
  if (response.status === 206) {
    const range = /^bytes (\d{1,16})-(\d{1,16})\/(\d{1,16})$/.exec(response.headers.get("content-range") ?? "");
    if (!range || Number(range[1]) !== from) {
      await response.body?.cancel().catch(() => {});
      throw internal("storage answered another range");
    }
    storedSize = Number(range[3]);
  } else if (response.status === 200) {
    // The whole file (a storage that ignored the range): read past what is checked.
    const length = response.headers.get("content-length");
    if (!length || !/^\d{1,16}$/.test(length)) {
      await response.body?.cancel().catch(() => {});
      throw internal("storage answered the file without its size");
    }
    storedSize = Number(length);
    skip = from;
  } else {
    await response.body?.cancel().catch(() => {});
    throw internal(`storage answered ${response.status} to the file's read`);
  }
  if (storedSize !== target.sizeBytes || !response.body) {
    await response.body?.cancel().catch(() => {});
    return { storedSize, from, to: from, state: null, digest: null };
  }

  const hash = new Sha256(target.hashState ? fromHex(target.hashState) : INITIAL_STATE, from);
  const reader = response.body.getReader();
  const deadline = Date.now() + STEP_TIME_MS;
  let stopAt = end;
  try {
    while (hash.length < stopAt) {
      const { done, value } = await reader.read();
      if (done) break;
      let chunk = value;
      if (skip > 0) {
        const dropped = Math.min(skip, chunk.length);
        skip -= dropped;
        chunk = chunk.subarray(dropped);
      }
      hash.update(chunk.subarray(0, Math.min(chunk.length, stopAt - hash.length)));
      if (stopAt === end && Date.now() > deadline) {
        stopAt = Math.min(end, Math.ceil(hash.length / 64) * 64);
      }
    }
  } catch (error) {
    throw internal(`the stored file's read broke off (${error instanceof Error ? error.name : typeof error})`);
  } finally {
    await reader.cancel().catch(() => {});
  }
  if (hash.length < stopAt) throw internal("the stored file ended before its size");

  return stopAt === target.sizeBytes
    ? { storedSize, from, to: stopAt, state: null, digest: hash.hex() }
    : { storedSize, from, to: stopAt, state: toHex(hash.state()), digest: null };
}
