import { describe, expect, it } from 'vitest';

import { AppError } from '../bridge/errors';
import { fakeConnection, fakeNetwork, json } from '../server/test_support';
import { refusalFrom } from '../server/functions';
import {
  checkRecoveryRequest,
  formatRecoveryCode,
  normaliseRecoveryCode,
  recoverPassword,
  recoveryFailureMessage,
  RECOVERY_MESSAGES,
} from './recovery';

describe('recovery codes', () => {
  it.each([
    ['2F4K-7MQP-XR3D-9VWT', '2F4K7MQPXR3D9VWT'],
    ['2f4k 7mqp xr3d 9vwt', '2F4K7MQPXR3D9VWT'],
    [' 2f4k-7mqp - xr3d-9vwt ', '2F4K7MQPXR3D9VWT'],
    ['O0I1-L1OO-0000-1111', '0011110000001111'],
    ['2F4K7MQPXR3D9VWT', '2F4K7MQPXR3D9VWT'],
  ])('reads %j as %s', (entry, normalised) => {
    expect(normaliseRecoveryCode(entry)).toBe(normalised);
  });

  it.each([
    ['a U, which codes never hold', '2F4K-7MQP-XR3D-9VWU'],
    ['fifteen characters', '2F4K-7MQP-XR3D-9VW'],
    ['seventeen characters', '2F4K-7MQP-XR3D-9VWTA'],
    ['a symbol', '2F4K-7MQP-XR3D-9VW#'],
  ])('refuses %s', (_name, entry) => {
    expect(normaliseRecoveryCode(entry)).toBeNull();
  });

  it('prints a code in four groups', () => {
    expect(formatRecoveryCode('2F4K7MQPXR3D9VWT')).toBe('2F4K-7MQP-XR3D-9VWT');
  });
});

describe('recovery request', () => {
  it('sends the code exactly as typed, the username trimmed, with the publishable key only', async () => {
    const network = fakeNetwork(() => json({ ok: true, codesLeft: 7 }));
    const connection = fakeConnection(network, null);
    const left = await recoverPassword(
      { username: '  admin ', code: '2f4k 7mqp xr3d 9vwt', newPassword: 'NewSecret2024' },
      { connection },
    );
    expect(left).toBe(7);
    const [call] = network.calls;
    expect(call!.url).toBe('https://abc.example.co/functions/v1/admin-recovery');
    expect(JSON.parse(String(call!.init.body))).toEqual({
      username: 'admin',
      code: '2f4k 7mqp xr3d 9vwt',
      newPassword: 'NewSecret2024',
    });
    expect(new Headers(call!.init.headers).get('authorization')).toBeNull();
  });

  it.each([
    ['no digit', 'onlyletters-here'],
    ['no letter', '1234567890'],
    ['nine characters', 'abcdefgh1'],
    ['seventy-three characters', `a1${'x'.repeat(71)}`],
  ])('refuses a new password with %s before sending', async (_name, newPassword) => {
    expect(checkRecoveryRequest({ username: 'admin', code: 'X', newPassword })).toHaveProperty('errors.newPassword');
    const network = fakeNetwork(() => json({ ok: true, codesLeft: 1 }));
    await expect(
      recoverPassword({ username: 'admin', code: 'X', newPassword }, { connection: fakeConnection(network, null) }),
    ).rejects.toMatchObject({ code: 'BAD_REQUEST' });
    expect(network.calls).toHaveLength(0);
  });

  it.each([
    [{ ok: true }],
    [{ ok: true, codesLeft: -1 }],
    [{ ok: true, codesLeft: '3' }],
    [{ ok: 'true', codesLeft: 3 }],
  ])('treats the answer %j as not understood', async (answer) => {
    const connection = fakeConnection(fakeNetwork(() => json(answer)), null);
    await expect(
      recoverPassword({ username: 'a', code: 'c', newPassword: 'abcdefghij1' }, { connection }),
    ).rejects.toMatchObject({ code: 'BAD_RESPONSE' });
  });

  it.each([
    ['a wrong code', refusalFrom(400, '{"error":{"code":"INVALID_CREDENTIALS","message":"x"}}'), RECOVERY_MESSAGES.invalidCredentials],
    [
      'the Level-2 password reused',
      refusalFrom(400, JSON.stringify({ error: { code: 'BAD_REQUEST', message: RECOVERY_MESSAGES.sameAsLevel2 } })),
      RECOVERY_MESSAGES.sameAsLevel2,
    ],
    [
      'any other refusal of the values',
      refusalFrom(400, '{"error":{"code":"BAD_REQUEST","message":"<b>server text</b>"}}'),
      RECOVERY_MESSAGES.invalidValues,
    ],
    ['the network', new AppError('SERVER_UNREACHABLE'), new AppError('SERVER_UNREACHABLE').message],
    ['an exception', new Error('boom'), new AppError('INTERNAL').message],
  ])('shows the message for %s', (_name, error, message) => {
    expect(recoveryFailureMessage(error)).toBe(message);
  });
});
