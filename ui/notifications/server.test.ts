// The notifications and the live channels of an Administrator in the app,
// against the company server on the platform stand-in: the row rules, the
// private channel's policy and the database changes it carries.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import {
  appOnPc,
  closeTestClients,
  COMPANY_CLOSE_TIMEOUT_MS,
  COMPANY_START_TIMEOUT_MS,
  joinedTopics,
  signInOnPc,
  startTestCompany,
  type TestCompany,
} from '../signin/test_support';
import { followAppPhase } from './install';
import { supabaseNotificationFeed } from './live';
import { createNotifications } from './notifications';
import { clientNotificationReads } from './reads';

const LIVE_WAIT = { timeout: 10_000, interval: 20 };

let company: TestCompany;
const unfollows: Array<() => void> = [];

beforeAll(async () => {
  company = await startTestCompany();
}, COMPANY_START_TIMEOUT_MS);

afterEach(async () => {
  for (const unfollow of unfollows.splice(0)) unfollow();
  await closeTestClients();
});

afterAll(async () => {
  await company?.close();
}, COMPANY_CLOSE_TIMEOUT_MS);

function raise(title: string) {
  return company.query(`select private.raise_notification('upload', $1, 'A file was uploaded.', 'upload_log', '1')`, [
    title,
  ]);
}

async function unreadOnServer(): Promise<number> {
  const [row] = await company.query<{ count: number }>('select count(*)::int as count from public.notifications where read_at is null');
  return row!.count;
}

/** A person in the app on a registered PC, with the app's live channels and notifications. */
async function inTheApp(role: 'admin' | 'user') {
  const brandingChanged = vi.fn();
  const app = appOnPc({ onBrandingChanged: brandingChanged });
  const { host, connection, store, flows } = app;
  const shown: Array<[string, string]> = [];
  const notifications = createNotifications({
    store,
    reads: clientNotificationReads(() => connection.supabase()),
    feed: supabaseNotificationFeed(connection),
    notify: async (title, body) => {
      shown.push([title, body]);
      return true;
    },
  });
  unfollows.push(followAppPhase(notifications, store));
  const person = await signInOnPc(company, app, role);
  return { host, store, flows, notifications, shown, brandingChanged, person, client: connection.supabase() };
}

describe('an Administrator in the app', () => {
  it('counts the unread, hears new notifications live, and marks them all read', async () => {
    await raise('Report uploaded');
    const { store, client, host, person, shown, notifications } = await inTheApp('admin');
    expect(await joinedTopics(client, 4)).toEqual(
      ['admin:notifications', `device:${host.deviceId}`, 'tenant:branding', `user:${person.id}`].sort(),
    );
    const before = await unreadOnServer();
    await vi.waitFor(() => expect(store.get().notifications.unread).toBe(before), LIVE_WAIT);

    await raise('Batch record <b>uploaded</b>');
    await vi.waitFor(() => expect(store.get().notifications).toEqual({ unread: before + 1, revision: 1 }), LIVE_WAIT);
    expect(shown).toEqual([[store.get().branding.appDisplayName, 'Batch record <b>uploaded</b>']]);

    const page = await notifications.page(0);
    expect(page.rows[0]).toMatchObject({ type: 'upload', title: 'Batch record <b>uploaded</b>', readAt: null });
    expect(await notifications.markAllRead()).toBe(before + 1);
    await vi.waitFor(() => expect(store.get().notifications.unread).toBe(0), LIVE_WAIT);
    expect(await unreadOnServer()).toBe(0);
  });

  it('refreshes the branding when the company changes it', async () => {
    const { client, brandingChanged } = await inTheApp('admin');
    await joinedTopics(client, 4);
    await company.query(`select realtime.send('{}'::jsonb, 'branding_changed', 'tenant:branding', true)`);
    await vi.waitFor(() => expect(brandingChanged).toHaveBeenCalledTimes(1), LIVE_WAIT);
  });

  it.each([
    ['signs out', (app: Awaited<ReturnType<typeof inTheApp>>) => app.flows.signOut(null, 'logout')],
    ['leaves the app as an update installs', (app: Awaited<ReturnType<typeof inTheApp>>) => app.store.set({ phase: 'splash', updatingTo: '1.2.0' })],
  ])('ends every channel when it %s', async (_, leave) => {
    const app = await inTheApp('admin');
    await joinedTopics(app.client, 4);
    await leave(app);
    await vi.waitFor(() => expect(app.client.getChannels()).toEqual([]), LIVE_WAIT);
    expect(app.store.get().notifications).toEqual({ unread: null, revision: 0 });
  });
});

describe('a user in the app', () => {
  it('has no notifications channel and no count', async () => {
    const { client, store, person, host } = await inTheApp('user');
    expect(await joinedTopics(client, 3)).toEqual([`device:${host.deviceId}`, 'tenant:branding', `user:${person.id}`].sort());
    expect(store.get().notifications.unread).toBeNull();
  });
});
