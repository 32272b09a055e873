import { describe, expect, it } from 'vitest';

import { AppError } from '../bridge/errors';
import { fakeConnection, fakeNetwork, json } from '../server/test_support';
import { testHost } from '../signin/test_support';
import { registrationProof } from '../signin/signing';
import {
  EMPTY_ADMIN_FORM,
  SETUP_SECRET_HEADER,
  adminFormErrors,
  checkStatusAnswer,
  createAdmin,
  newPasswordError,
  registerAdminDevice,
  setupStatus,
  usernameError,
} from './admin';

const SECRET = Buffer.alloc(32, 7).toString('base64url');
const form = {
  ...EMPTY_ADMIN_FORM,
  username: 'it.admin-01',
  displayName: 'Asha Rao',
  password: 'correct horse 42',
  passwordAgain: 'correct horse 42',
  level2Password: 'level two 1234',
  level2Again: 'level two 1234',
};

describe('the Administrator form', () => {
  it.each([
    ['ab', false],
    ['abc', true],
    ['a'.repeat(32), true],
    ['a'.repeat(33), false],
    ['Admin', false],
    ['_admin', false],
    ['it.admin-01_x', true],
  ])('username %s valid: %s', (name, valid) => {
    expect(usernameError(name) === null).toBe(valid);
  });

  it.each([
    ['abcdefgh1', false],
    ['abcdefghi1', true],
    ['abcdefghij', false],
    ['1234567890', false],
    [`a1${'x'.repeat(70)}`, true],
    [`a1${'x'.repeat(71)}`, false],
    // 37 characters but 73 bytes: the server's hash would read only part of it.
    [`a1${'é'.repeat(35)}x`, false],
  ])('password %s valid: %s', (password, valid) => {
    expect(newPasswordError(password) === null).toBe(valid);
  });

  it('accepts a good form and names each fault of a bad one', () => {
    expect(adminFormErrors(form)).toEqual({});
    expect(Object.keys(adminFormErrors({ ...form, passwordAgain: 'other 12345' }))).toEqual(['passwordAgain']);
    expect(Object.keys(adminFormErrors({ ...form, level2Password: form.password, level2Again: form.password }))).toEqual([
      'level2Password',
    ]);
    expect(Object.keys(adminFormErrors({ ...form, displayName: ' ', level2Again: 'x' }))).toEqual([
      'displayName',
      'level2Again',
    ]);
    expect(Object.keys(adminFormErrors({ ...form, displayName: 'a\nb' }))).toEqual(['displayName']);
  });
});

describe('setup-company', () => {
  function setup(answer: (body: Record<string, unknown>) => Response) {
    const network = fakeNetwork((_url, init) => answer(JSON.parse(String(init.body))));
    const host = testHost();
    const deps = {
      connection: fakeConnection(network, null),
      setupSecret: async () => SECRET,
      host,
      now: () => 1_700_000_000_000,
    };
    return { network, host, deps };
  }

  it('sends the status request with the setup secret header and no bearer', async () => {
    const { network, deps, host } = setup(() =>
      json({ adminCreated: false, serverVersion: '1.1.0', publishableKey: 'sb_publishable_x', thisDeviceRegistered: false }),
    );
    const status = await setupStatus(deps, host.deviceId);
    expect(status).toEqual({
      adminCreated: false,
      serverVersion: '1.1.0',
      publishableKey: 'sb_publishable_x',
      thisDeviceRegistered: false,
    });
    const call = network.calls[0]!;
    expect(call.url).toBe('https://abc.example.co/functions/v1/setup-company');
    const headers = call.init.headers as Record<string, string>;
    expect(headers[SETUP_SECRET_HEADER]).toBe(SECRET);
    expect(headers.authorization).toBeUndefined();
    expect(JSON.parse(String(call.init.body))).toEqual({ action: 'status', deviceId: host.deviceId });
  });

  it('creates the Administrator with this PC signed and proven with the setup secret', async () => {
    const { network, deps, host } = setup(() => json({ ok: true, userId: 'u-1' }));
    await expect(createAdmin(deps, form)).resolves.toEqual({ userId: 'u-1' });
    const body = JSON.parse(String(network.calls[0]!.init.body));
    expect(body).toMatchObject({
      action: 'createAdmin',
      username: 'it.admin-01',
      displayName: 'Asha Rao',
      password: form.password,
      level2Password: form.level2Password,
    });
    expect(body.device).toMatchObject({ deviceId: host.deviceId, devicePublicKey: host.publicKey, ts: 1_700_000_000 });
    expect(body.device.proof).toBe(await registrationProof(SECRET, host.deviceId, 1_700_000_000));
    expect(host.signed[0]!.startsWith('CRV-DEVREG-1\n')).toBe(true);
  });

  it('sends nothing for a form that breaks the rules', async () => {
    const { network, deps } = setup(() => json({ ok: true, userId: 'u-1' }));
    await expect(createAdmin(deps, { ...form, username: 'Admin' })).rejects.toMatchObject({ code: 'BAD_REQUEST' });
    await expect(registerAdminDevice(deps, { username: 'admin', password: '' })).rejects.toMatchObject({
      code: 'BAD_REQUEST',
    });
    expect(network.calls).toHaveLength(0);
  });

  it('passes the server refusal and refuses a malformed answer', async () => {
    const refused = setup(() => json({ error: { code: 'SETUP_DONE', message: 'done' } }, 409));
    await expect(createAdmin(refused.deps, form)).rejects.toMatchObject({ code: 'SETUP_DONE' });
    const odd = setup(() => json({ ok: true }));
    await expect(registerAdminDevice(odd.deps, { username: 'admin', password: 'pw' })).resolves.toBeUndefined();
    const bad = setup(() => json({ ok: false }));
    await expect(registerAdminDevice(bad.deps, { username: 'admin', password: 'pw' })).rejects.toMatchObject({
      code: 'BAD_RESPONSE',
    });
  });

  it.each([
    ['a missing flag', { serverVersion: null, publishableKey: 'k', thisDeviceRegistered: true }],
    ['a key with a space', { adminCreated: true, serverVersion: null, publishableKey: 'k k', thisDeviceRegistered: true }],
    ['a bad version', { adminCreated: true, serverVersion: 'new', publishableKey: 'k', thisDeviceRegistered: true }],
    ['ok false', { ok: false, adminCreated: true, serverVersion: null, publishableKey: 'k', thisDeviceRegistered: true }],
  ])('refuses a status answer with %s', (_, answer) => {
    expect(() => checkStatusAnswer(answer)).toThrow(AppError);
  });
});
