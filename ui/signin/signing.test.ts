import { createHash, createHmac, randomBytes as nodeRandomBytes } from 'node:crypto';

import { describe, expect, it } from 'vitest';

import { fromBase64Url, toBase64Url } from './encoding';
import {
  deviceIdOf,
  registrationProof,
  registrationSigningString,
  signInSigningString,
} from './signing';

const DEVICE = '0123456789abcdef0123456789abcdef';
const NONCE = 'AAECAwQFBgcICQoLDA0ODw';

describe('signing strings', () => {
  it('builds the sign-in text byte for byte, with the username in lower case', () => {
    const text = signInSigningString({ username: 'Asha.RAO', deviceId: DEVICE, ts: 1_717_000_000, nonce: NONCE });
    expect(Buffer.from(text, 'utf8').toString('hex')).toBe(
      Buffer.from(`CRV-LOGIN-1\nasha.rao\n${DEVICE}\n1717000000\n${NONCE}`, 'utf8').toString('hex'),
    );
    expect(text.endsWith('\n')).toBe(false);
  });

  it('builds the registration text with every field on its own line', () => {
    const text = registrationSigningString({ deviceId: DEVICE, devicePublicKey: 'PK', ts: 0, nonce: NONCE, proof: 'PR' });
    expect(text).toBe(`CRV-DEVREG-1\n${DEVICE}\nPK\n0\n${NONCE}\nPR`);
  });

  it.each([
    ['an empty username', { username: '' }],
    ['a username with a line feed', { username: 'asha\nrao' }],
    ['a username with a carriage return', { username: 'asha\r' }],
    ['a username with a line separator', { username: 'asha\u2028' }],
    ['a negative time', { ts: -1 }],
    ['a fractional time', { ts: 1.5 }],
    ['a time beyond exact integers', { ts: 2 ** 53 }],
    ['an empty nonce', { nonce: '' }],
  ])('refuses %s', (_name, change) => {
    const fields = { username: 'asha', deviceId: DEVICE, ts: 1, nonce: NONCE, ...change };
    expect(() => signInSigningString(fields)).toThrow(expect.objectContaining({ code: 'BAD_REQUEST' }));
  });

  it('keeps a username with other capitals and letters exactly, only lower-cased', () => {
    expect(signInSigningString({ username: 'ÖZLEM', deviceId: DEVICE, ts: 1, nonce: NONCE }).split('\n')[1]).toBe('özlem');
  });
});

describe('registration proof and device id', () => {
  it('is HMAC-SHA-256 of "deviceId|ts" keyed with the secret', async () => {
    const secret = nodeRandomBytes(32);
    const proof = await registrationProof(secret.toString('base64url'), DEVICE, 1_717_000_123);
    const expected = createHmac('sha256', secret).update(`${DEVICE}|1717000123`).digest('base64url');
    expect(proof).toBe(expected);
  });

  it.each([31, 33])('refuses a secret of %i bytes as a bad code', async (length) => {
    await expect(registrationProof(nodeRandomBytes(length).toString('base64url'), DEVICE, 1)).rejects.toMatchObject({
      code: 'INVALID_CODE',
    });
  });

  it('derives the device id from the first 16 bytes of the key digest', async () => {
    const key = nodeRandomBytes(32);
    expect(await deviceIdOf(key.toString('base64url'))).toBe(createHash('sha256').update(key).digest('hex').slice(0, 32));
    expect(await deviceIdOf(nodeRandomBytes(31).toString('base64url'))).toBeNull();
  });
});

describe('base64url', () => {
  it('round-trips every length and matches the platform encoder', () => {
    for (let length = 0; length < 40; length++) {
      const bytes = new Uint8Array(nodeRandomBytes(length));
      const text = toBase64Url(bytes);
      expect(text).toBe(Buffer.from(bytes).toString('base64url'));
      expect(fromBase64Url(text)).toEqual(bytes);
    }
  });

  it.each([
    ['padding', 'AQ=='],
    ['the standard alphabet', 'a+/b'],
    ['non-zero trailing bits', 'AR'],
    ['an impossible length', 'AAAAA'],
  ])('refuses %s', (_name, text) => {
    expect(fromBase64Url(text)).toBeNull();
  });
});
