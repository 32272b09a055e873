// Runs the server's edge functions in Node: a small Deno shim (environment
// and a Deno.serve that only remembers the handler), a fetch that the test
// points at a fake Supabase project, and helpers for PC registration records.

import { createHash, createHmac, generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { PUBLISHABLE_KEY } from './fake_supabase.mjs';
import { SERVER_DIR } from './postgres.mjs';
import { bundleFunction } from '../build/bundle_function.mjs';

let currentFetch = () => {
  throw new Error('no fake project for this test');
};
let installed = false;

/** Points the functions' fetch (and Deno.env) at a fake project. */
export function useProject(fetchFake, environment) {
  currentFetch = fetchFake;
  globalThis.Deno.env = { get: (name) => environment.get(name) };
}

function installShim() {
  if (installed) return;
  installed = true;
  globalThis.Deno = {
    env: { get: () => undefined },
    serve(handler) {
      globalThis.Deno.served = handler;
    },
  };
  globalThis.fetch = (...args) => currentFetch(...args);
}

/**
 * Imports the bundled functions/<name>/index.ts, the module the platform
 * runs, and returns its exported handle().
 */
export async function loadFunction(name) {
  installShim();
  const source = path.join(SERVER_DIR, 'functions', name, 'index.ts');
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), `corvane-${name}-`));
  const copy = path.join(folder, 'index.mjs');
  fs.writeFileSync(copy, await bundleFunction(source, SERVER_DIR));
  try {
    const module = await import(pathToFileURL(copy).href);
    if (typeof module.handle !== 'function' || globalThis.Deno.served !== module.handle) {
      throw new Error(`${name} does not serve its handle()`);
    }
    return module;
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

export const sha256Hex = (text) => createHash('sha256').update(text).digest('hex');
export const newSetupSecret = () => randomBytes(32).toString('base64url');
export const nowSeconds = () => Math.floor(Date.now() / 1000);

/** A PC's Ed25519 key as the host keeps it: raw public key and its device id. */
export function newDeviceKey() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  return {
    privateKey,
    devicePublicKey: raw.toString('base64url'),
    deviceId: createHash('sha256').update(raw).digest('hex').slice(0, 32),
  };
}

/**
 * A PC registration record made as the interface makes it: the proof keyed
 * with the setup secret's 32 bytes, the signature over the registration text.
 * `proofSecret`, `signWith`, `ts` and `nonce` let a test make a bad one.
 */
export function deviceRecord(key, setupSecret, options = {}) {
  const ts = options.ts ?? nowSeconds();
  const nonce = options.nonce ?? randomBytes(16).toString('base64url');
  const proofKey = Buffer.from(options.proofSecret ?? setupSecret, 'base64url');
  const proof = createHmac('sha256', proofKey).update(`${key.deviceId}|${ts}`).digest().toString('base64url');
  const text = ['CRV-DEVREG-1', key.deviceId, key.devicePublicKey, String(ts), nonce, proof].join('\n');
  const signature = sign(null, Buffer.from(text, 'utf8'), options.signWith ?? key.privateKey).toString('base64url');
  return {
    deviceId: key.deviceId,
    devicePublicKey: key.devicePublicKey,
    deviceName: options.deviceName ?? 'QA-LAB-MAC-07',
    appVersion: '1.1.0',
    osVersion: 'macOS 14.5',
    ts,
    nonce,
    proof,
    signature,
  };
}

/** Calls a function's handle() as the wizard does (no secret header for null) and reads the JSON answer. */
export async function post(handle, body, setupSecret) {
  const headers = { 'content-type': 'application/json', apikey: PUBLISHABLE_KEY };
  if (setupSecret !== null) headers['x-corvane-setup-secret'] = setupSecret;
  const response = await handle(
    new Request('https://project.test/functions/v1/setup-company', {
      method: 'POST',
      headers,
      body: JSON.stringify(body),
    }),
  );
  return { status: response.status, body: await response.json() };
}
