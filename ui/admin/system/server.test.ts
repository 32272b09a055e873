// System & Updates against the company server on the platform stand-in: the
// connection code built from the server's secret is one a new PC registers
// with, the reads and the version approval answer as the section expects, and
// a smoke-test question refused by the Domain Guard's rules reads as such.
import { describe, expect, it } from 'vitest';

import { RUNNING_VERSION } from '../../app/updates';
import { streamAnswer } from '../../chat/chat_call';
import { callFunction } from '../../server/functions';
import { PC_MANAGEMENT_FUNCTION } from '../../signin/company_functions';
import {
  appOnPc,
  signInOnPc,
  testCompanyForFile,
} from '../../signin/test_support';
import { callAdmin } from '../forms/calls';
import { adminErrorMessage } from '../forms/errors';
import { buildConnectionCode } from './connection_code';
import { verdictOf } from './smoke';
import { smokeAsker } from './smoke_ask';
import { SMOKE_CASES } from './smoke_cases';
import { checkReachability, readServerSettings, UPDATE_POLICY_LABELS } from './system';

const company = testCompanyForFile();

async function signedIn() {
  const app = appOnPc();
  const person = await signInOnPc(company(), app, 'admin');
  return { app, person, connection: app.connection };
}

const record = (answer: unknown) => answer as Record<string, unknown>;

describe('System & Updates on the company server', () => {
  it('builds a PC connection code from the shown secret that a new PC registers with', async () => {
    const { connection, person } = await signedIn();
    const answer = await callFunction(
      PC_MANAGEMENT_FUNCTION,
      { action: 'connectionCodeShow', level2Password: person.level2Password },
      record,
      { connection },
    );
    expect(typeof answer.createdAt).toBe('number');
    const { backendUrl, publishableKey } = connection.require();
    const code = buildConnectionCode({ backendUrl, publishableKey, secret: answer.secret as string });
    expect(code).toBe(await company().connectionCode());

    const other = appOnPc();
    await expect(other.flows.registerPc(code)).resolves.toBeTruthy();
  });

  it('reads a wrong Level-2 password as Admin Settings says it', async () => {
    const { connection } = await signedIn();
    const refused = await callFunction(PC_MANAGEMENT_FUNCTION, { action: 'connectionCodeShow', level2Password: 'Wrong2026pass' }, record, {
      connection,
    }).catch((error: unknown) => error);
    expect(adminErrorMessage(refused)).toBe('The Level-2 password is incorrect.');
  });

  it('reaches the server, reads its settings and approves the running version for all PCs', async () => {
    const { connection } = await signedIn();
    const before = await checkReachability(connection);
    expect(before).toMatchObject({ reachable: true });
    expect(await readServerSettings(connection.supabase())).toEqual({
      catalogueVersion: '1.0.1',
      updatePolicy: UPDATE_POLICY_LABELS.admin_approved,
    });

    await callAdmin('admin-settings', 'approveVersion', { version: RUNNING_VERSION }, { connection });
    const after = await checkReachability(connection);
    expect(after.reachable && after.answer.approvedVersion).toBe(RUNNING_VERSION);
  });

  it('reads a code request refused by the Domain Guard’s rules as expected, in a new conversation of the case’s domain', async () => {
    const { connection } = await signedIn();
    const smokeCase = SMOKE_CASES.find((c) => c.id === 'eng-javascript-conversion')!;
    const ask = smokeAsker((request, options) => streamAnswer(request, { ...options, connection }), () => crypto.randomUUID());
    const outcome = await ask(smokeCase, crypto.randomUUID(), new AbortController().signal);
    expect(outcome).toEqual({ kind: 'refusal', decision: 'blocked', stage: 'rules' });
    expect(verdictOf(smokeCase.expect, outcome).kind).toBe('as_expected');
  });
});
