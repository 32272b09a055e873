// Notifications and notices against the company server on the platform
// stand-in: the switches and notices as the section sends them, the server's
// own refusals as the section shows them, and the reads under the row rules.
import { describe, expect, it } from 'vitest';

import {
  appOnPc,
  signInOnPc,
  testCompanyForFile,
} from '../../signin/test_support';
import { callAdmin, type AdminCall } from '../forms/calls';
import { adminErrorMessage } from '../forms/errors';
import { istDayKey } from '../time';
import { clientNoticesServer } from './reads';
import { expiresAtOf, NOTIFICATION_TYPES, noticeRequest, type NoticeForm } from './rules';

const company = testCompanyForFile();

async function signedIn() {
  const app = appOnPc();
  await signInOnPc(company(), app, 'admin');
  const connection = app.connection;
  const call: AdminCall = (fn, action, fields) => callAdmin(fn, action, fields, { connection });
  return { call, source: clientNoticesServer(() => connection.supabase(), call) };
}

const failure = (promise: Promise<unknown>) => promise.then(() => null, (error: unknown) => adminErrorMessage(error));

describe('which events notify', () => {
  it('lists every type, switches one off and on, and keeps the locked ones on', async () => {
    const { source } = await signedIn();
    const rules = await source.rules();
    expect(rules.map((r) => r.type)).toEqual(NOTIFICATION_TYPES);
    expect(rules.filter((r) => r.locked).map((r) => r.type)).toEqual(['upload', 'level2_used', 'break_glass']);
    expect(rules.find((r) => r.type === 'budget_80')).toMatchObject({ label: 'Budget 80 %', enabled: true });

    await source.setRule('budget_80', false);
    expect((await source.rules()).find((r) => r.type === 'budget_80')?.enabled).toBe(false);
    await source.setRule('budget_80', true);
    expect((await source.rules()).find((r) => r.type === 'budget_80')?.enabled).toBe(true);

    expect(await failure(source.setRule('upload', false))).toBe('This notification is always on.');
    expect(await failure(source.setRule('no_such_event', true))).toBe('This notification type was not found.');
  });
});

describe('notices on Home', () => {
  const form = (patch: Partial<NoticeForm> = {}): NoticeForm => ({ title: 'Audit visit', domainId: '', lastDay: '', body: 'Auditors on site.\r\nPlease keep records ready.', ...patch });

  it('publishes a notice until the end of today in IST, lists it and ends it', async () => {
    const { source } = await signedIn();
    const today = istDayKey(new Date());
    const id = await source.add(form({ lastDay: today, domainId: 'QQV' }));
    const listed = (await source.notices(new Date())).find((n) => n.id === id);
    expect(listed).toMatchObject({ title: 'Audit visit', body: 'Auditors on site.\nPlease keep records ready.', domainId: 'QQV' });
    expect(listed!.expiresAt!.getTime()).toBe(Date.parse(expiresAtOf(today)!));

    const forever = await source.add(form({ title: 'Canteen' }));
    expect((await source.notices(new Date())).map((n) => n.id).slice(0, 2)).toEqual([forever, id]);

    await source.end(id, null);
    await source.end(forever, 'Published by mistake');
    const active = (await source.notices(new Date())).map((n) => n.id);
    expect(active).not.toContain(id);
    expect(active).not.toContain(forever);
    expect(await failure(source.end(id, null))).toBe('This notice was not found.');
  });

  it('refuses an end in the past and a domain the company does not have', async () => {
    const { call } = await signedIn();
    const yesterday = istDayKey(new Date(Date.now() - 86_400_000));
    expect(await failure(call('admin-settings', 'addNotice', noticeRequest(form({ lastDay: yesterday }))))).toBe(
      'The end of the notice must be in the future.',
    );
    expect(await failure(call('admin-settings', 'addNotice', { ...noticeRequest(form()), domainId: 'ZZZ' }))).toBe('This domain was not found.');
  });
});
