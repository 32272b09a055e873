// The platform's API keys and the key that signs user access tokens. Made
// fresh at start, or kept in a state folder so that a restarted platform
// still accepts the keys and tokens it handed out before.

import { createHash, randomBytes, timingSafeEqual } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { exportJWK, generateKeyPair, importJWK, calculateJwkThumbprint, type JWK } from "jose";

export interface ApiKeys {
  publishable: string;
  secret: string;
}

export interface SigningKey {
  kid: string;
  privateKey: CryptoKey;
  publicJwk: JWK;
}

const PUBLISHABLE_KEY = /^sb_publishable_[A-Za-z0-9_-]{16,}$/;
const SECRET_KEY = /^sb_secret_[A-Za-z0-9_-]{16,}$/;

/** Whether two texts are equal, in time that does not depend on where they differ. */
export function sameText(a: string | null | undefined, b: string | null | undefined): boolean {
  if (typeof a !== "string" || typeof b !== "string") return false;
  const digestA = createHash("sha256").update(a, "utf8").digest();
  const digestB = createHash("sha256").update(b, "utf8").digest();
  return timingSafeEqual(digestA, digestB);
}

export function newApiKeys(): ApiKeys {
  return {
    publishable: `sb_publishable_${randomBytes(24).toString("base64url")}`,
    secret: `sb_secret_${randomBytes(32).toString("base64url")}`,
  };
}

export function checkApiKeys(keys: ApiKeys): ApiKeys {
  if (!PUBLISHABLE_KEY.test(keys.publishable)) throw new Error("the publishable key must look like sb_publishable_…");
  if (!SECRET_KEY.test(keys.secret)) throw new Error("the secret key must look like sb_secret_…");
  if (keys.publishable === keys.secret) throw new Error("the publishable and secret keys must differ");
  return keys;
}

/** An ES256 signing key from a private JWK (or a new one), with its key id. */
export async function signingKeyFrom(privateJwk?: JWK): Promise<{ key: SigningKey; privateJwk: JWK }> {
  let jwk = privateJwk;
  if (!jwk) {
    const pair = await generateKeyPair("ES256", { extractable: true });
    jwk = await exportJWK(pair.privateKey);
  }
  if (jwk.kty !== "EC" || jwk.crv !== "P-256" || typeof jwk.d !== "string") {
    throw new Error("the JWT signing key must be a private ES256 (EC P-256) JWK");
  }
  const { d: _private, ...publicPart } = jwk;
  const kid = jwk.kid ?? (await calculateJwkThumbprint(publicPart));
  const privateKey = (await importJWK({ ...jwk, alg: "ES256" }, "ES256")) as CryptoKey;
  const publicJwk: JWK = {
    kty: "EC",
    crv: "P-256",
    x: publicPart.x,
    y: publicPart.y,
    kid,
    alg: "ES256",
    use: "sig",
    key_ops: ["verify"],
  };
  return { key: { kid, privateKey, publicJwk }, privateJwk: { ...jwk, kid } };
}

// ---- The state folder --------------------------------------------------------

function readJsonFile(file: string): unknown {
  try {
    return JSON.parse(fs.readFileSync(file, "utf8"));
  } catch (error) {
    if ((error as NodeJS.ErrnoException).code === "ENOENT") return undefined;
    throw new Error(`${file} cannot be read: ${(error as Error).message}`);
  }
}

/** Writes a file only its owner may read, replacing it whole. */
export function writePrivateFile(file: string, text: string): void {
  const temporary = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(temporary, text, { mode: 0o600 });
  fs.renameSync(temporary, file);
}

export function ensurePrivateDir(dir: string): void {
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
}

/** The API keys kept in the state folder, made and kept on first use. */
export function stateApiKeys(stateDir: string): ApiKeys {
  const file = path.join(stateDir, "api_keys.json");
  const stored = readJsonFile(file) as Partial<ApiKeys> | undefined;
  if (stored !== undefined) {
    return checkApiKeys({ publishable: String(stored.publishable), secret: String(stored.secret) });
  }
  const keys = newApiKeys();
  writePrivateFile(file, `${JSON.stringify(keys, null, 2)}\n`);
  return keys;
}

/** The signing key kept in the state folder, made and kept on first use. */
export async function stateSigningKey(stateDir: string): Promise<SigningKey> {
  const file = path.join(stateDir, "jwt_signing_key.jwk");
  const stored = readJsonFile(file) as JWK | undefined;
  const { key, privateJwk } = await signingKeyFrom(stored);
  if (stored === undefined) writePrivateFile(file, `${JSON.stringify(privateJwk)}\n`);
  return key;
}
