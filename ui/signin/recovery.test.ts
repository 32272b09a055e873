import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';

import { AppError } from '../bridge/errors';
import { refusalFrom } from '../server/functions';
import {
  checkRecoveryRequest,
  formatRecoveryCode,
  normaliseRecoveryCode,
  recoverPassword,
  recoveryFailureMessage,
  RECOVERY_MESSAGES,
  type RecoveryRequest,
} from './recovery';
import {
  closeTestClients,
  COMPANY_CLOSE_TIMEOUT_MS,
  COMPANY_START_TIMEOUT_MS,
  jsonAnswer,
  startTestCompany,
  testConnection,
  testHost,
  type Person,
  type TestCompany,
  type TestConnection,
} from './test_support';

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

describe('recovering a password with the company server', () => {
  const RECOVERY = '/functions/v1/admin-recovery';
  const CODE = '7K3M9Q2X4V8B6N1C';
  const OTHER_CODE = 'P2W4H6J8K3M5N7Q9';

  let company: TestCompany;

  beforeAll(async () => {
    company = await startTestCompany();
  }, COMPANY_START_TIMEOUT_MS);
  afterAll(async () => {
    await company?.close();
  }, COMPANY_CLOSE_TIMEOUT_MS);
  afterEach(closeTestClients);

  /** This PC's connection on the sign-in screen: connected, nobody signed in. */
  function signInScreen(): TestConnection {
    const test = testConnection(testHost());
    test.connection.use(company.connection);
    return test;
  }

  /** An Administrator with two recovery codes. */
  async function administratorWithCodes(): Promise<Person> {
    const person = await company.person({ role: 'admin' });
    await company.addRecoveryCodes(person, [CODE, OTHER_CODE]);
    return person;
  }

  it('sends the code as typed and the username trimmed, with the publishable key only; the new password signs in', async () => {
    const person = await administratorWithCodes();
    const { connection, network } = signInScreen();
    const typed = '7k3m 9q2x 4v8b 6n1c';
    const left = await recoverPassword(
      { username: `  ${person.username} `, code: typed, newPassword: 'Brand new pass 99' },
      { connection },
    );
    expect(left).toBe(1);
    const [sent] = network.sent.filter((request) => request.path === RECOVERY);
    expect(JSON.parse(sent!.body!)).toEqual({ username: person.username, code: typed, newPassword: 'Brand new pass 99' });
    expect(sent!.headers.get('authorization')).toBeNull();
    expect(sent!.headers.get('apikey')).toBe(company.publishableKey);
    expect(await company.unusedRecoveryCodes(person)).toBe(1);
    expect(await company.signInRefusal(person.username, 'Brand new pass 99')).toBeNull();
    expect(await company.signInRefusal(person.username, person.password)).toBe('INVALID_CREDENTIALS');
  });

  interface RefusalCase {
    name: string;
    request: (person: Person) => RecoveryRequest;
    /** What happened before: the codes used already. */
    before?: (person: Person, test: TestConnection) => Promise<unknown>;
    message: string;
  }
  const refusals: RefusalCase[] = [
    {
      name: 'a code used before',
      before: (person, { connection }) =>
        recoverPassword({ username: person.username, code: CODE, newPassword: 'First new pass 1' }, { connection }),
      request: (person) => ({ username: person.username, code: CODE.toLowerCase(), newPassword: 'Second new pass 2' }),
      message: RECOVERY_MESSAGES.invalidCredentials,
    },
    {
      name: 'a code that is not one of theirs',
      request: (person) => ({ username: person.username, code: '2F4K-7MQP-XR3D-9VWT', newPassword: 'Brand new pass 99' }),
      message: RECOVERY_MESSAGES.invalidCredentials,
    },
    {
      name: 'text that cannot be a recovery code',
      request: (person) => ({ username: person.username, code: 'my old password', newPassword: 'Brand new pass 99' }),
      message: RECOVERY_MESSAGES.invalidCredentials,
    },
    {
      name: 'an unknown username',
      request: () => ({ username: 'nobody.here', code: CODE, newPassword: 'Brand new pass 99' }),
      message: RECOVERY_MESSAGES.invalidCredentials,
    },
    {
      name: 'the Level-2 password as the new password',
      request: (person) => ({ username: person.username, code: CODE, newPassword: person.level2Password! }),
      message: RECOVERY_MESSAGES.sameAsLevel2,
    },
  ];
  it.each(refusals)('shows the message for $name and keeps the codes left', async ({ request, before, message }) => {
    const person = await administratorWithCodes();
    const test = signInScreen();
    await before?.(person, test);
    const unused = await company.unusedRecoveryCodes(person);
    const error = await recoverPassword(request(person), { connection: test.connection }).then(
      () => null,
      (failure: unknown) => failure,
    );
    expect(error).toBeInstanceOf(AppError);
    expect(recoveryFailureMessage(error)).toBe(message);
    expect(await company.unusedRecoveryCodes(person)).toBe(unused);
  });

  it.each([
    ['no digit', 'onlyletters-here'],
    ['no letter', '1234567890'],
    ['nine characters', 'abcdefgh1'],
    ['seventy-three characters', `a1${'x'.repeat(71)}`],
    ['41 characters but 81 bytes', `a${'ä'.repeat(39)}1`],
    ['letters only from outside A to Z', 'éèüöäåøæ12'],
  ])('refuses a new password with %s before sending', async (_name, newPassword) => {
    expect(checkRecoveryRequest({ username: 'admin', code: 'X', newPassword })).toHaveProperty('errors.newPassword');
    const { connection, network } = signInScreen();
    await expect(recoverPassword({ username: 'admin', code: 'X', newPassword }, { connection })).rejects.toMatchObject({
      code: 'BAD_REQUEST',
    });
    expect(network.sent).toHaveLength(0);
  });

  it.each([[{ ok: true }], [{ ok: true, codesLeft: -1 }], [{ ok: true, codesLeft: '3' }], [{ ok: 'true', codesLeft: 3 }]])(
    'treats the answer %j as not understood',
    async (answer) => {
      const { connection, network } = signInScreen();
      network.answerNext('POST', RECOVERY, () => jsonAnswer(answer));
      await expect(
        recoverPassword({ username: 'a', code: 'c', newPassword: 'abcdefghij1' }, { connection }),
      ).rejects.toMatchObject({ code: 'BAD_RESPONSE' });
    },
  );
});

describe('recovery messages', () => {
  it.each([
    [
      'a refusal of the values with a text of its own',
      refusalFrom(400, '{"error":{"code":"BAD_REQUEST","message":"<b>server text</b>"}}'),
      RECOVERY_MESSAGES.invalidValues,
    ],
    ['the network', new AppError('SERVER_UNREACHABLE'), new AppError('SERVER_UNREACHABLE').message],
    ['an exception', new Error('boom'), new AppError('INTERNAL').message],
  ])('shows the message for %s', (_name, error, message) => {
    expect(recoveryFailureMessage(error)).toBe(message);
  });
});
