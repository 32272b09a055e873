// Admin Home, Users & Domains and Security against the company server on the
// platform stand-in: what the forms send is what admin-users and
// admin-settings accept, the refusals read as Admin Settings shows them, and
// the reads answer under the row rules as the sections expect.
import { describe, expect, it } from 'vitest';

import type { ServerConnection } from '../server/connection';
import {
  appOnPc,
  signInOnPc,
  testCompanyForFile,
} from '../signin/test_support';
import { callAdmin, type AdminCall } from './forms/calls';
import { adminErrorMessage } from './forms/errors';
import { clientAdminHomeReads } from './home/reads';
import { beginEnrolment, recordMfaChange, removeTwoStep, twoStepStatus, verifyEnrolment, type MfaRpc } from './security/mfa';
import { clientSecurityReads } from './security/reads';
import { generatedCodes } from './security/RecoveryCard';
import { DEFAULT_SECURITY, formOf, securityRequest, settingsOf } from './security/rules';
import { istDayBounds, istDayKey } from './time';
import { clientUsersReads } from './users/records';
import { createRequest, editRequests, type NewAccountForm } from './users/rules';

const company = testCompanyForFile();

/** An Administrator signed in on a registered PC with the app's own connection. */
async function signedIn(role: 'admin' | 'backup_admin' = 'admin') {
  const app = appOnPc();
  const person = await signInOnPc(company(), app, role);
  const connection: ServerConnection = app.connection;
  const call: AdminCall = (fn, action, fields) => callAdmin(fn, action, fields, { connection });
  return { connection, call, person, deviceId: app.host.deviceId };
}

const NEW_USER: NewAccountForm = {
  username: 'meera.k',
  displayName: 'Meera K',
  password: 'Sunrise2026',
  level2Password: 'Monsoon2026',
  role: 'user',
  domainId: 'QQV',
  dailyTokenLimit: '2,50,000',
  routeOverrideId: null,
};

describe('Users & Domains', () => {
  it('creates, lists, edits, disables and enables a user as the forms send it', async () => {
    const { connection, call } = await signedIn();
    const reads = clientUsersReads(() => connection.supabase(), call);

    const created = await call('admin-users', 'create', createRequest(NEW_USER));
    expect(typeof created.userId).toBe('string');
    let data = await reads.load();
    expect(data.domains).toHaveLength(19);
    expect(data.domains[0]).toMatchObject({ id: 'ADM', group_name: 'Corporate / Office', enabled: true });
    const meera = data.users.find((u) => u.username === 'meera.k')!;
    expect(meera).toMatchObject({ role: 'user', domainId: 'QQV', status: 'active', dailyTokenLimit: 250_000, level2Set: true, lastLoginAt: null });

    const duplicate = await call('admin-users', 'create', createRequest(NEW_USER)).catch((e: unknown) => e);
    expect(adminErrorMessage(duplicate)).toBe('This username is already in use.');

    const { rename, update } = editRequests(meera, {
      username: 'meera.kumar',
      displayName: 'Meera Kumar',
      role: 'user',
      domainId: 'ENG',
      dailyTokenLimit: '',
      routeOverrideId: null,
    });
    await call('admin-users', 'rename', { userId: meera.id, ...rename });
    await call('admin-users', 'update', { userId: meera.id, ...update });
    data = await reads.load();
    expect(data.users.find((u) => u.id === meera.id)).toMatchObject({
      username: 'meera.kumar',
      displayName: 'Meera Kumar',
      domainId: 'ENG',
      dailyTokenLimit: null,
    });

    await call('admin-users', 'disable', { userId: meera.id, reason: 'Left' });
    expect((await reads.load()).users.find((u) => u.id === meera.id)?.status).toBe('disabled');
    await call('admin-users', 'enable', { userId: meera.id });
    await call('admin-users', 'forceLogout', { userId: meera.id, reason: 'x' });
    await call('admin-users', 'setPassword', { userId: meera.id, password: 'Winter2026x', reason: 'Forgot it' });
    await call('admin-users', 'unlock', { userId: meera.id });
    expect((await reads.load()).users.find((u) => u.id === meera.id)?.status).toBe('active');
  });

  it('passes the server’s own texts through', async () => {
    const admin = await signedIn();
    const backup = await signedIn('backup_admin');
    const refused = await backup
      .call('admin-users', 'create', createRequest({ ...NEW_USER, username: 'second.admin', role: 'admin', domainId: null }))
      .catch((e: unknown) => e);
    expect(adminErrorMessage(refused)).toBe('Only the Admin can manage Admin and Backup Admin accounts.');
    const self = await admin.call('admin-users', 'disable', { userId: admin.person.id, reason: 'test' }).catch((e: unknown) => e);
    expect(adminErrorMessage(self)).toBe('You cannot disable your own account.');
  });

  it('switches a domain off with a reason and on again', async () => {
    const { connection, call } = await signedIn();
    const reads = clientUsersReads(() => connection.supabase(), call);
    await call('admin-settings', 'setDomainEnabled', { domainId: 'CAN', enabled: false, reason: 'Not used' });
    expect((await reads.load()).domains.find((d) => d.id === 'CAN')?.enabled).toBe(false);
    await call('admin-settings', 'setDomainEnabled', { domainId: 'CAN', enabled: true });
    expect((await reads.load()).domains.find((d) => d.id === 'CAN')?.enabled).toBe(true);
  });
});

describe('Security', () => {
  it('saves the settings as the form sends them and lists this PC', async () => {
    const { connection, call, deviceId } = await signedIn();
    const reads = clientSecurityReads(() => connection.supabase(), async () => deviceId, call);
    const before = await reads.load();
    expect(before.settings).toEqual(DEFAULT_SECURITY);
    const thisPc = before.pcs.find((pc) => pc.deviceId === deviceId)!;
    expect(thisPc).toMatchObject({ name: 'QA-PC-07', appVersion: '1.1.0', released: false });

    const next = settingsOf({ ...formOf(before.settings), idle_timeout_min: '30', allowed_types: ['pdf', 'xlsx'], upload_max_mb: '1,024' });
    await call('admin-settings', 'setSecurity', securityRequest(next, 'New policy'));
    expect((await reads.load()).settings).toEqual(next);

    await call('admin-settings', 'setAdminPc', { deviceId, allowed: !thisPc.approved, reason: 'Desk PC' });
    expect((await reads.load()).pcs.find((pc) => pc.deviceId === deviceId)?.approved).toBe(!thisPc.approved);
    await call('admin-settings', 'setSecurity', securityRequest(DEFAULT_SECURITY, 'Back to the defaults'));
  });

  it('generates recovery codes once with the Level-2 password, then new ones with a reason', async () => {
    const { connection, call, person, deviceId } = await signedIn();
    const reads = clientSecurityReads(() => connection.supabase(), async () => deviceId, call);
    expect(await reads.recovery()).toMatchObject({ total: 0, unused: 0 });
    const wrong = await call('admin-users', 'generateRecoveryCodes', { level2Password: 'not it' }).catch((e: unknown) => e);
    expect(adminErrorMessage(wrong)).toBe('The Level-2 password is incorrect.');
    const codes = generatedCodes(await call('admin-users', 'generateRecoveryCodes', { level2Password: person.level2Password }));
    expect(codes).toHaveLength(10);
    expect(await reads.recovery()).toMatchObject({ total: 10, unused: 10 });
    const again = generatedCodes(
      await call('admin-users', 'generateRecoveryCodes', { level2Password: person.level2Password, reason: 'Envelope lost' }),
    );
    expect(again.some((code) => codes.includes(code))).toBe(false);
    expect(await clientAdminHomeReads(() => connection.supabase(), call).unusedRecoveryCodes()).toBe(10);
  });

  it('sets up two-step sign-in from the server’s QR picture and removes it again, recording both', async () => {
    const { connection } = await signedIn();
    const auth = () => connection.supabase().auth.mfa;
    const rpc: MfaRpc = (name, args) => connection.supabase().rpc(name, args);
    expect((await twoStepStatus(auth())).on).toBe(false);

    const abandoned = await beginEnrolment(auth(), 'Brimwell AI');
    const started = await beginEnrolment(auth(), 'Brimwell AI');
    expect(started.factorId).not.toBe(abandoned.factorId);
    expect(started.qrUrl).toMatch(/^data:image\/svg\+xml;base64,/);
    const factors = await auth().listFactors();
    expect(factors.data?.all.map((f) => f.id)).toEqual([started.factorId]);

    await expect(verifyEnrolment(auth(), started.factorId, '000000')).rejects.toMatchObject({ code: 'MFA_FAILED' });
    await verifyEnrolment(auth(), started.factorId, company().totpCode(started.secret));
    expect(await recordMfaChange(rpc, 'enrolled')).toBe(true);
    expect((await twoStepStatus(auth())).on).toBe(true);

    await removeTwoStep(auth());
    expect(await recordMfaChange(rpc, 'removed', 'New phone')).toBe(true);
    expect((await twoStepStatus(auth())).on).toBe(false);
    const [logged] = await company().query<{ count: number }>(
      "select count(*)::int as count from public.admin_actions where action in ('users.mfa_enrolled', 'users.mfa_removed')",
    );
    expect(logged!.count).toBe(2);
  });
});

describe('Admin Home', () => {
  it('counts today’s prompts and sums the month’s tokens and cost', async () => {
    const { connection, call, person } = await signedIn();
    const reads = clientAdminHomeReads(() => connection.supabase(), call);
    const now = new Date();
    const { start } = istDayBounds(now);
    await company().query(
      `insert into public.prompt_log (created_at, user_id, role, prompt_text, decision)
       values ($2, $1, 'admin', 'one', 'allowed'), ($2, $1, 'admin', 'two', 'blocked'), ($3, $1, 'admin', 'yesterday', 'allowed')`,
      [person.id, new Date(start.getTime() + 60_000).toISOString(), new Date(start.getTime() - 60_000).toISOString()],
    );
    expect(await reads.activity(now)).toEqual({ activeUsers: 1, prompts: 2, blocked: 1 });

    await company().query(
      `insert into public.usage_daily (day, user_id, kind, input_tokens, output_tokens, est_cost)
       values ($1::date, $2, 'main', 1000, 500, 0.25)`,
      [istDayKey(now), person.id],
    );
    const usage = await reads.usage(now);
    expect(usage.today).toBeGreaterThanOrEqual(1_500);
    expect(usage.month).toBeGreaterThanOrEqual(usage.today);
    expect(usage.monthCostUsd).toBeGreaterThanOrEqual(0.25);
    expect(await reads.budget()).toEqual({ budget: null, rate: 88 });
  });
});
