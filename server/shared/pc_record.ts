// The PC registration record a PC sends when it registers (device-register)
// and inside the set-up's actions (setup-company): read field by field, then
// proven — the id belongs to the key, the proof is keyed with the expected
// secret, the signature is the PC's, the time is near the server's.

import { Refusal, badRequest } from "./errors.ts";
import { deviceIdOf, ed25519Verifies, hmacMatches, isFresh, registrationText } from "./signing.ts";
import { APP_VERSION, DEVICE_ID, binary, matching, onlyFields, oneLine, wholeNumber, type Body } from "./validate.ts";

export const PC_RECORD_FIELDS = [
  "deviceId", "devicePublicKey", "deviceName", "appVersion", "osVersion", "ts", "nonce", "proof", "signature",
] as const;

export interface PcRecord {
  deviceId: string;
  /** The public key as sent (base64url), as it is stored. */
  devicePublicKey: string;
  publicKey: Uint8Array<ArrayBuffer>;
  deviceName: string;
  appVersion: string;
  osVersion: string;
  ts: number;
  nonce: string;
  proof: string;
  proofBytes: Uint8Array<ArrayBuffer>;
  signature: Uint8Array<ArrayBuffer>;
}

export function readPcRecord(value: unknown, what = "The PC registration record"): PcRecord {
  if (value === null || typeof value !== "object" || Array.isArray(value)) throw badRequest(`${what} is missing.`);
  const body = value as Body;
  onlyFields(body, PC_RECORD_FIELDS, what);
  const appVersion = matching(body, "appVersion", APP_VERSION, "a version like 1.2.3");
  binary(body, "nonce", 16);
  return {
    deviceId: matching(body, "deviceId", DEVICE_ID, "32 lower-case hexadecimal characters"),
    devicePublicKey: body.devicePublicKey as string,
    publicKey: binary(body, "devicePublicKey", 32),
    deviceName: oneLine(body, "deviceName", 1, 120),
    appVersion,
    osVersion: oneLine(body, "osVersion", 1, 128),
    ts: wholeNumber(body, "ts"),
    nonce: body.nonce as string,
    proof: body.proof as string,
    proofBytes: binary(body, "proof", 32),
    signature: binary(body, "signature", 64),
  };
}

/**
 * Proves the record with `secret` (32 bytes). A proof under another secret is
 * `wrongProof`; the nonce is taken afterwards by the database.
 */
export async function provePcRecord(record: PcRecord, secret: Uint8Array<ArrayBuffer>, wrongProof: Refusal, nowSeconds: number) {
  if ((await deviceIdOf(record.publicKey)) !== record.deviceId) {
    throw badRequest("deviceId does not belong to devicePublicKey.");
  }
  if (!(await hmacMatches(secret, `${record.deviceId}|${record.ts}`, record.proofBytes))) throw wrongProof;
  if (!(await ed25519Verifies(record.publicKey, registrationText(record), record.signature))) {
    throw new Refusal("BAD_SIGNATURE", "This PC could not be verified.");
  }
  if (!isFresh(record.ts, nowSeconds)) throw new Refusal("CLOCK_SKEW", "The PC's clock is not correct.");
}

export const nowSeconds = () => Math.floor(Date.now() / 1000);
