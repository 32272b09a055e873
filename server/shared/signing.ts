// What a PC proves with its device key: the signing texts of registration and
// sign-in, checked with Ed25519, and the registration proof, an HMAC keyed
// with the connection code's (or the set-up's) 32-byte secret.

import { hex } from "./encoding.ts";

/** How far a signed time stamp may be from the server's clock. */
export const ALLOWED_SKEW_SECONDS = 300;
export const REGISTRATION_TAG = "CRV-DEVREG-1";
export const SIGN_IN_TAG = "CRV-LOGIN-1";

/** The device id of a public key: the first 16 bytes of its SHA-256, in hex. */
export async function deviceIdOf(publicKey: Uint8Array<ArrayBuffer>): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", publicKey));
  return hex(digest.subarray(0, 16));
}

export async function ed25519Verifies(publicKey: Uint8Array<ArrayBuffer>, text: string, signature: Uint8Array<ArrayBuffer>): Promise<boolean> {
  try {
    const key = await crypto.subtle.importKey("raw", publicKey, { name: "Ed25519" }, false, ["verify"]);
    return await crypto.subtle.verify({ name: "Ed25519" }, key, signature, new TextEncoder().encode(text));
  } catch {
    return false;
  }
}

/** Whether `mac` is HMAC-SHA-256 of `text` under `keyBytes` (compared in constant time). */
export async function hmacMatches(keyBytes: Uint8Array<ArrayBuffer>, text: string, mac: Uint8Array<ArrayBuffer>): Promise<boolean> {
  const key = await crypto.subtle.importKey("raw", keyBytes, { name: "HMAC", hash: "SHA-256" }, false, ["verify"]);
  return await crypto.subtle.verify("HMAC", key, mac, new TextEncoder().encode(text));
}

export const registrationText = (r: { deviceId: string; devicePublicKey: string; ts: number; nonce: string; proof: string }) =>
  [REGISTRATION_TAG, r.deviceId, r.devicePublicKey, String(r.ts), r.nonce, r.proof].join("\n");

export const signInText = (username: string, deviceId: string, ts: number, nonce: string) =>
  [SIGN_IN_TAG, username.toLowerCase(), deviceId, String(ts), nonce].join("\n");

export const isFresh = (ts: number, nowSeconds: number) => Math.abs(nowSeconds - ts) <= ALLOWED_SKEW_SECONDS;
