// @vitest-environment jsdom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';

import { Shell } from '../app/screens/Shell';
import { appStore, initialAppState } from '../app/state';
import { createNotifications, type Notifications } from './notifications';
import { clientNotificationReads } from './reads';
import { supabaseNotificationFeed } from './live';
import { webViewNotices } from './system_notice';
import { ADMIN, FakeFeed, FakeNotificationServer, settle } from './test_support';

let container: HTMLElement;
let notifications: Notifications | null = null;

afterEach(() => {
  notifications?.stop();
  notifications = null;
  act(() => render(null, container));
  container.remove();
  appStore.set(initialAppState());
});

async function shellWith(prepare: (server: FakeNotificationServer) => void) {
  const server = new FakeNotificationServer();
  prepare(server);
  appStore.set({ phase: 'app', profile: ADMIN });
  notifications = createNotifications({
    store: appStore,
    reads: clientNotificationReads(() => server.connection.supabase()),
    feed: new FakeFeed(),
    notify: async () => false,
  });
  container = document.createElement('div');
  document.body.append(container);
  act(() => render(<Shell />, container));
  notifications.start();
  await act(() => settle());
  const bell = container.querySelector('.bell')!;
  return { label: bell.getAttribute('aria-label'), badge: bell.querySelector('.bell__count')?.textContent ?? null };
}

describe('the bell', () => {
  it.each<[string, (server: FakeNotificationServer) => void, string, string | null]>([
    ['150 unread', (s) => s.unread(150), 'Notifications, 150 unread, shown as 99+', '99+'],
    ['100 unread', (s) => s.unread(100), 'Notifications, 100 unread, shown as 99+', '99+'],
    ['99 unread', (s) => s.unread(99), 'Notifications, 99 unread', '99'],
    ['1 unread', (s) => s.unread(1), 'Notifications, 1 unread', '1'],
    ['none unread', () => undefined, 'Notifications, none unread', null],
    ['a count that failed', (s) => (s.failWith = 500), 'Notifications', null],
  ])('with %s reads %j and shows the badge %j', async (_, prepare, label, badge) => {
    expect(await shellWith(prepare)).toEqual({ label, badge });
  });
});

describe('the web view’s notifications', () => {
  it('pass the title and body to the system as given, with the sound setting', () => {
    const made: Array<{ title: string; options: NotificationOptions | undefined }> = [];
    class FakeNotification {
      static permission: NotificationPermission = 'granted';
      static requestPermission = async () => FakeNotification.permission;
      constructor(title: string, options?: NotificationOptions) {
        made.push({ title, options });
      }
    }
    const notices = webViewNotices({ Notification: FakeNotification })!;
    expect(notices.permission()).toBe('granted');
    notices.show('Corvane', '<b>Upload</b>', { silent: true });
    expect(made).toEqual([{ title: 'Corvane', options: { body: '<b>Upload</b>', silent: true } }]);
    expect(webViewNotices({})).toBeNull();
  });
});

describe('the live feed', () => {
  it('opens the private channel for inserts into public.notifications and removes it when stopped', async () => {
    const server = new FakeNotificationServer();
    const client = server.connection.supabase();
    const stop = supabaseNotificationFeed(server.connection).open(
      () => undefined,
      () => undefined,
    );
    const [channel] = client.getChannels();
    expect(channel!.topic).toBe('realtime:admin:notifications');
    expect(channel!.params.config.private).toBe(true);
    expect(channel!.bindings.postgres_changes?.map((b) => b.filter)).toEqual([
      { event: 'INSERT', schema: 'public', table: 'notifications' },
    ]);
    stop();
    await settle();
    expect(client.getChannels()).toEqual([]);
    client.realtime.disconnect();
  });
});
