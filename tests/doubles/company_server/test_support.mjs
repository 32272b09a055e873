// What the double's own tests share: HTTPS requests that trust only the
// double's certificate, and a PC with an Ed25519 key that makes the signed
// records the app sends.
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import { request as httpsRequest } from 'node:https';

import { hmacSha256 } from './crypto_helpers.mjs';

/**
 * A request to the running double. The publishable key goes as apikey unless
 * `headers` says otherwise (null leaves a header out); a body is sent as JSON.
 * Resolves with { status, headers, json }.
 */
export function requestTo(running, path, { method = 'POST', body, headers = {} } = {}) {
  const all = { apikey: running.double.state.publishableKey, 'content-type': 'application/json', ...headers };
  for (const [name, value] of Object.entries(all)) if (value === null) delete all[name];
  return new Promise((resolve, reject) => {
    const req = httpsRequest(`${running.origin}${path}`, { method, ca: running.certificate, headers: all }, (res) => {
      let text = '';
      res.on('data', (d) => (text += d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, json: text ? JSON.parse(text) : null }));
    });
    req.on('error', reject);
    req.end(body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body));
  });
}

/** A PC: its device id, public key (base64url) and a signer. */
export function makePc() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  return {
    id: createHash('sha256').update(raw).digest('hex').slice(0, 32),
    key: raw.toString('base64url'),
    sign: (text) => sign(null, Buffer.from(text), privateKey).toString('base64url'),
  };
}

/** The PC's registration record with its proof keyed with `secret` (32 bytes). */
export function registrationRecord(pc, secret, now, change = {}) {
  const ts = change.ts ?? now;
  const nonce = change.nonce ?? randomBytes(16).toString('base64url');
  const proof = hmacSha256(secret, `${pc.id}|${ts}`).toString('base64url');
  const text = ['CRV-DEVREG-1', pc.id, pc.key, ts, nonce, proof].join('\n');
  return {
    deviceId: pc.id,
    devicePublicKey: pc.key,
    deviceName: 'QA-PC',
    appVersion: '1.1.0',
    osVersion: 'macOS',
    ts,
    nonce,
    proof,
    signature: pc.sign(text),
    ...change.fields,
  };
}

/** A device-login body signed by the PC. */
export function signInBody(pc, username, password, ts) {
  const nonce = randomBytes(16).toString('base64url');
  const text = ['CRV-LOGIN-1', username.toLowerCase(), pc.id, ts, nonce].join('\n');
  return {
    username, password, deviceId: pc.id, ts, nonce, signature: pc.sign(text),
    deviceName: 'QA-PC', appVersion: '1.1.0', osVersion: 'macOS',
  };
}
