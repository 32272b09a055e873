// The fields of register-upload's requests and the
// storage name of an uploaded file.

import { badRequest } from "../../shared/errors.ts";
import { fromBase64Url } from "../../shared/encoding.ts";
import { type Body, charCount, UUID } from "../../shared/validate.ts";

const CONTROLS = /[\u0000-\u001f\u007f-\u009f]/;
const FILE_NAME_FORBIDDEN = /[<>:"/\\|?*]/;
const MIME_TYPE = /^[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*\/[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*$/;
const SHA256 = /^[0-9a-f]{64}$/;

/** The upload token of verify-level2: 32 bytes as 43 base64url characters. */
export function uploadToken(body: Body): string {
  const value = body.uploadToken;
  if (typeof value !== "string" || value.length !== 43 || fromBase64Url(value)?.length !== 32) {
    throw badRequest("uploadToken must be the upload token of verify-level2.");
  }
  return value;
}

export function uploadId(body: Body): string {
  const value = body.uploadId;
  if (typeof value !== "string" || !UUID.test(value)) throw badRequest("uploadId must be a UUID.");
  return value;
}

/**
 * A file name: 1 to 255 characters, no control characters, none of < > : " / \ | ? *,
 * something left once white space and trailing dots and spaces go. Answered trimmed.
 */
export function fileName(body: Body): string {
  const value = body.fileName;
  if (typeof value !== "string" || charCount(value) < 1 || charCount(value) > 255 || CONTROLS.test(value) ||
      FILE_NAME_FORBIDDEN.test(value) || value.replace(/[.\s]+$/, "").trim() === "") {
    throw badRequest("fileName must be a file name of 1 to 255 characters.");
  }
  return value.trim();
}

export function mimeType(body: Body): string {
  const value = body.mimeType;
  if (typeof value !== "string" || value.length < 3 || value.length > 100 || !MIME_TYPE.test(value)) {
    throw badRequest("mimeType must be a MIME type.");
  }
  return value;
}

export function sizeBytes(body: Body): number {
  const value = body.sizeBytes;
  if (typeof value !== "number" || !Number.isSafeInteger(value) || value < 1) {
    throw badRequest("sizeBytes must be a whole number of at least 1.");
  }
  return value;
}

export function sha256(body: Body): string {
  const value = body.sha256;
  if (typeof value !== "string" || !SHA256.test(value)) throw badRequest("sha256 must be 64 lower-case hexadecimal characters.");
  return value;
}

/** The reason of an upload: 5 to 150 characters after trimming, no control characters. Answered trimmed. */
export function uploadReason(body: Body): string {
  const value = typeof body.reason === "string" ? body.reason.trim() : null;
  if (value === null || charCount(value) < 5 || charCount(value) > 150 || CONTROLS.test(value)) {
    throw badRequest("reason must have 5 to 150 characters on one line.");
  }
  return value;
}

/**
 * The description of an upload: line breaks as "\n", trimmed, 1 to 200
 * characters on at most two lines, no other control characters.
 */
export function uploadDescription(body: Body): string {
  const value = typeof body.description === "string"
    ? body.description.replace(/\r\n?/g, "\n").trim()
    : null;
  if (value === null || charCount(value) < 1 || charCount(value) > 200 || CONTROLS.test(value.replace(/\n/g, "")) ||
      value.split("\n").length > 2) {
    throw badRequest("description must have 1 to 200 characters on at most two lines.");
  }
  return value;
}

/**
 * The last part of an upload's storage path: the file name in the characters
 * that every storage key accepts (letters, digits, "_", "-", "."), accents
 * dropped and other runs as "_", at most 200 characters, the extension kept.
 */
export function storageName(name: string): string {
  const cut = name.replace(/[. ]+$/, "");
  const dot = cut.lastIndexOf(".");
  const extension = dot > 0 && /^[A-Za-z0-9]{1,16}$/.test(cut.slice(dot + 1)) ? cut.slice(dot + 1).toLowerCase() : "";
  const stem = (extension ? cut.slice(0, dot) : cut)
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/[^A-Za-z0-9._-]+/g, "_")
    .replace(/^[._]+/, "")
    .replace(/[._]+$/, "")
    .slice(0, 180) || "file";
  return extension ? `${stem}.${extension}` : stem;
}
