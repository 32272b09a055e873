// The company logo: the rule a stored logo must pass, read from the bytes in
// storage (never from what a client says about them), and the signed upload
// of a new logo version to the "branding" bucket.

import { admin, type Caller } from "../../shared/auth.ts";
import { callPrivate } from "../../shared/db.ts";
import { platformUrl, secretKey } from "../../shared/env.ts";
import { badRequest, internal } from "../../shared/errors.ts";

export const BRANDING_BUCKET = "branding";
export const LOGO_MAX_BYTES = 2_097_152;
export const LOGO_MIN_PIXELS = 512;
export const LOGO_ERROR = "The logo must be a PNG image of at least 512 × 512 pixels and at most 2 MB.";
const READ_LIMIT_MS = 15_000;

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const DIMENSION_MAX = 2_147_483_647;

/**
 * Whether the bytes are a logo: the PNG signature, the IHDR chunk first (its
 * width and height from 512 up), the IEND chunk last, at most 2 MiB. The
 * chunks in between are walked by their lengths, so IEND must end the file.
 */
export function isLogo(bytes: Uint8Array): boolean {
  if (bytes.length > LOGO_MAX_BYTES || bytes.length < 8 + 25 + 12) return false;
  if (!PNG_SIGNATURE.every((b, i) => bytes[i] === b)) return false;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const typeAt = (at: number) => String.fromCharCode(...bytes.subarray(at + 4, at + 8));
  if (view.getUint32(8) !== 13 || typeAt(8) !== "IHDR") return false;
  const width = view.getUint32(16);
  const height = view.getUint32(20);
  if (width > DIMENSION_MAX || height > DIMENSION_MAX || width < LOGO_MIN_PIXELS || height < LOGO_MIN_PIXELS) return false;
  let at = 8;
  while (at + 12 <= bytes.length) {
    const length = view.getUint32(at);
    const next = at + 12 + length;
    if (next > bytes.length) return false;
    if (typeAt(at) === "IEND") return length === 0 && next === bytes.length;
    at = next;
  }
  return false;
}

/** The stored bytes of a logo object, or null when storage has none at that path. */
async function storedLogo(path: string): Promise<Uint8Array | null> {
  const key = secretKey();
  let response: Response;
  try {
    response = await fetch(`${platformUrl()}/storage/v1/object/${BRANDING_BUCKET}/${encodeURIComponent(path)}`, {
      headers: { apikey: key, authorization: `Bearer ${key}` },
      redirect: "error",
      signal: AbortSignal.timeout(READ_LIMIT_MS),
    });
  } catch (error) {
    throw internal(`the logo could not be read (${error instanceof Error ? error.name : typeof error})`);
  }
  if (response.status === 400 || response.status === 404) {
    await response.body?.cancel().catch(() => {});
    return null;
  }
  if (!response.ok || !response.body) throw internal(`storage answered the logo's read with ${response.status}`);
  // Read no more than one byte past the limit: a larger object fails the rule anyway.
  const reader = response.body.getReader();
  const parts: Uint8Array[] = [];
  let total = 0;
  while (total <= LOGO_MAX_BYTES) {
    const { done, value } = await reader.read();
    if (done) break;
    parts.push(value);
    total += value.length;
  }
  await reader.cancel().catch(() => {});
  const bytes = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.length;
  }
  return bytes;
}

/** prepareLogoUpload: the next logo version, its path, and storage's signed upload for it. */
export async function prepareLogoUpload(caller: Caller, fields: object): Promise<object> {
  const prepared = await callPrivate<{ logoVersion: number; path: string }>("settings_prepare_logo", caller.userId,
    caller.sessionId, caller.aal, fields);
  const { data, error } = await admin().storage.from(BRANDING_BUCKET).createSignedUploadUrl(prepared.path);
  if (error || !data?.signedUrl || !data.token) throw internal("storage did not sign the logo's upload");
  return {
    ok: true,
    logoVersion: prepared.logoVersion,
    path: prepared.path,
    signedUploadUrl: data.signedUrl,
    signedUploadToken: data.token,
  };
}

/**
 * applyBranding: a prepared logo version is read from storage and checked
 * against the logo rule first; the database then takes it only while the
 * stored object still has the size that was checked.
 */
export async function applyBranding(caller: Caller, fields: { logoVersion: number }): Promise<object> {
  const target = await callPrivate<{ path: string | null }>("settings_logo_to_check", caller.userId, caller.sessionId,
    caller.aal, fields.logoVersion);
  let checked: { logoCheckedBytes?: number } = {};
  if (target.path) {
    const bytes = await storedLogo(target.path);
    if (!bytes || !isLogo(bytes)) throw badRequest(LOGO_ERROR);
    checked = { logoCheckedBytes: bytes.length };
  }
  return callPrivate("settings_apply_branding", caller.userId, caller.sessionId, caller.aal, { ...fields, ...checked });
}
