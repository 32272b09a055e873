// The cryptography the company server double needs: base64url, Ed25519
// signatures from raw public keys, HMAC proofs, HS256 tokens and TOTP codes.
import { createHash, createHmac, createPublicKey, timingSafeEqual, verify } from 'node:crypto';

const BASE64URL = /^[A-Za-z0-9_-]*$/;

/** Decodes unpadded base64url strictly; null for anything else. */
export function fromBase64Url(text) {
  if (typeof text !== 'string' || !BASE64URL.test(text) || text.length % 4 === 1) return null;
  const bytes = Buffer.from(text, 'base64url');
  return bytes.toString('base64url') === text ? bytes : null;
}

export const toBase64Url = (bytes) => Buffer.from(bytes).toString('base64url');

export function sha256Hex(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

/** The device id of a raw 32-byte Ed25519 public key. */
export function deviceIdOf(publicKey) {
  return sha256Hex(publicKey).slice(0, 32);
}

/** Verifies an Ed25519 signature over the UTF-8 bytes of `message`. */
export function verifyEd25519(publicKey, message, signature) {
  try {
    const key = createPublicKey({ key: { kty: 'OKP', crv: 'Ed25519', x: toBase64Url(publicKey) }, format: 'jwk' });
    return verify(null, Buffer.from(message, 'utf8'), key, signature);
  } catch {
    return false;
  }
}

export function hmacSha256(key, text) {
  return createHmac('sha256', key).update(text, 'utf8').digest();
}

export function sameBytes(a, b) {
  return a.length === b.length && timingSafeEqual(a, b);
}

/** An HS256 token with the given claims. */
export function signJwt(claims, secret) {
  const header = toBase64Url(Buffer.from(JSON.stringify({ alg: 'HS256', typ: 'JWT' })));
  const body = toBase64Url(Buffer.from(JSON.stringify(claims)));
  const signature = toBase64Url(createHmac('sha256', secret).update(`${header}.${body}`).digest());
  return `${header}.${body}.${signature}`;
}

/** The claims of an HS256 token signed with `secret`, or null. */
export function verifyJwt(token, secret) {
  if (typeof token !== 'string') return null;
  const [header, body, signature] = token.split('.');
  if (!header || !body || !signature) return null;
  const expected = createHmac('sha256', secret).update(`${header}.${body}`).digest();
  const given = fromBase64Url(signature);
  if (!given || !sameBytes(given, expected)) return null;
  try {
    return JSON.parse(Buffer.from(body, 'base64url').toString('utf8'));
  } catch {
    return null;
  }
}

const BASE32 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';

export function base32(bytes) {
  let bits = 0;
  let value = 0;
  let out = '';
  for (const byte of bytes) {
    value = (value << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      out += BASE32[(value >>> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += BASE32[(value << (5 - bits)) & 31];
  return out;
}

/** The six-digit TOTP code (SHA-1, 30 s) of a raw secret at a time in seconds. */
export function totpCode(secret, seconds) {
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(seconds / 30)));
  const digest = createHmac('sha1', secret).update(counter).digest();
  const offset = digest[digest.length - 1] & 15;
  const number = digest.readUInt32BE(offset) & 0x7fffffff;
  return String(number % 1_000_000).padStart(6, '0');
}
