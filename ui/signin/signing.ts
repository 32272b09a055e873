// The texts this PC signs with its device key, the proof that it holds the
// company's connection code, and the checks of the values that go into them.
// The server rebuilds the same texts byte for byte, so nothing here may be
// normalised beyond what is written.

import { AppError } from '../bridge/errors';
import { fromBase64Url, isBase64UrlOfLength, toBase64Url, toHex } from './encoding';

export const SIGN_IN_TAG = 'CRV-LOGIN-1';
export const REGISTRATION_TAG = 'CRV-DEVREG-1';

export const NONCE_BYTES = 16;
export const SECRET_BYTES = 32;
export const PUBLIC_KEY_BYTES = 32;
export const SIGNATURE_BYTES = 64;
export const PROOF_BYTES = 32;

const LINE_BREAK = /[\n\r\u000b\u000c\u0085\u2028\u2029]/;
const DEVICE_ID = /^[0-9a-f]{32}$/;

/** A field of a signing string: a non-empty text on one line. */
function textField(value: string): string {
  if (value === '' || LINE_BREAK.test(value)) throw new AppError('BAD_REQUEST');
  return value;
}

/** A field of a signing string: a whole number from 0, in decimal. */
function numberField(value: number): string {
  if (!Number.isSafeInteger(value) || value < 0) throw new AppError('BAD_REQUEST');
  return String(value);
}

/** Whether a text holds no line break of any kind. */
export function isOneLine(value: string): boolean {
  return !LINE_BREAK.test(value);
}

export function isDeviceId(value: string): boolean {
  return DEVICE_ID.test(value);
}

/** The text signed for a sign-in; the username is signed in lower case. */
export function signInSigningString(fields: { username: string; deviceId: string; ts: number; nonce: string }): string {
  return [
    SIGN_IN_TAG,
    textField(fields.username.toLowerCase()),
    textField(fields.deviceId),
    numberField(fields.ts),
    textField(fields.nonce),
  ].join('\n');
}

/** The text signed for registering this PC. */
export function registrationSigningString(fields: {
  deviceId: string;
  devicePublicKey: string;
  ts: number;
  nonce: string;
  proof: string;
}): string {
  return [
    REGISTRATION_TAG,
    textField(fields.deviceId),
    textField(fields.devicePublicKey),
    numberField(fields.ts),
    textField(fields.nonce),
    textField(fields.proof),
  ].join('\n');
}

function bufferOf(bytes: Uint8Array): ArrayBuffer {
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
}

/**
 * The proof of holding the connection code: HMAC-SHA-256 keyed with the
 * code's 32-byte secret over the device id, "|" and the time stamp.
 */
export async function registrationProof(secret: string, deviceId: string, ts: number): Promise<string> {
  const key = fromBase64Url(secret);
  if (!key || key.length !== SECRET_BYTES) throw new AppError('INVALID_CODE');
  const material = await crypto.subtle.importKey('raw', bufferOf(key), { name: 'HMAC', hash: 'SHA-256' }, false, [
    'sign',
  ]);
  key.fill(0);
  const message = new TextEncoder().encode(`${textField(deviceId)}|${numberField(ts)}`);
  return toBase64Url(new Uint8Array(await crypto.subtle.sign('HMAC', material, bufferOf(message))));
}

/** The device id that belongs to a public key: the first 16 bytes of its SHA-256, in hex. */
export async function deviceIdOf(publicKey: string): Promise<string | null> {
  const bytes = fromBase64Url(publicKey);
  if (!bytes || bytes.length !== PUBLIC_KEY_BYTES) return null;
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bufferOf(bytes)));
  return toHex(digest.subarray(0, 16));
}

/** A fresh nonce of 16 random bytes. */
export function newNonce(random: (length: number) => Uint8Array = randomBytes): string {
  return toBase64Url(random(NONCE_BYTES));
}

export function randomBytes(length: number): Uint8Array {
  return crypto.getRandomValues(new Uint8Array(length));
}

/** The current time in whole seconds since 1970. */
export function unixSeconds(nowMs: number): number {
  return Math.floor(nowMs / 1000);
}

/** Checks what the host signed: 64 bytes in base64url. */
export function checkSignature(signature: unknown): string {
  if (typeof signature !== 'string' || !isBase64UrlOfLength(signature, SIGNATURE_BYTES)) {
    throw new AppError('INTERNAL');
  }
  return signature;
}
