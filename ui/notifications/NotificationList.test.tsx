// @vitest-environment jsdom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';

import { appStore, initialAppState } from '../app/state';
import { EMPTY_TEXT, NotificationList } from './NotificationList';
import { createNotifications, type Notifications } from './notifications';
import { clientNotificationReads, LOAD_FAILED_MESSAGE } from './reads';
import { ADMIN, FakeFeed, FakeNotificationServer, notificationRow, settle } from './test_support';

let container: HTMLElement;
let notifications: Notifications | null = null;

afterEach(() => {
  notifications?.stop();
  notifications = null;
  act(() => render(null, container));
  container.remove();
  appStore.set(initialAppState());
});

async function flush() {
  await act(() => settle());
}

async function listOf(server: FakeNotificationServer) {
  const feed = new FakeFeed();
  appStore.set({ phase: 'app', profile: ADMIN });
  notifications = createNotifications({
    store: appStore,
    reads: clientNotificationReads(() => server.connection.supabase()),
    feed,
    notify: async () => false,
  });
  notifications.start();
  container = document.createElement('div');
  document.body.append(container);
  act(() => render(<NotificationList notifications={notifications!} />, container));
  await flush();
  return feed;
}

const titles = () => [...container.querySelectorAll('.notifications__title')].map((t) => t.textContent);
const button = (text: string) =>
  [...container.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;

describe('the notification list', () => {
  it('shows titles and bodies as text, never as markup, with the time in India time', async () => {
    const server = new FakeNotificationServer();
    const title = '<img src=x onerror="alert(1)">Upload <b>done</b>';
    server.rows.push(notificationRow(1, { title, body: '<script>x()</script>', created_at: '2026-03-01T18:45:00Z' }));
    await listOf(server);
    expect(titles()).toEqual([title]);
    expect(container.querySelector('.notifications__body')!.textContent).toBe('<script>x()</script>');
    expect(container.querySelector('img, b, script')).toBeNull();
    expect(container.querySelector('.notifications__meta')!.textContent).toContain('02-03-2026 00:15 IST');
  });

  it('says when there are none', async () => {
    await listOf(new FakeNotificationServer());
    expect(container.textContent).toContain(EMPTY_TEXT);
    expect(button('Mark all as read')!.disabled).toBe(true);
  });

  it('explains a failed read and reads again on request', async () => {
    const server = new FakeNotificationServer();
    server.unread(2);
    server.failWith = 500;
    await listOf(server);
    expect(container.querySelector('[role=alert]')!.textContent).toContain(LOAD_FAILED_MESSAGE);
    server.failWith = null;
    act(() => button('Try again')!.click());
    await flush();
    expect(titles()).toEqual(['Upload 2', 'Upload 1']);
    expect(container.querySelector('[role=alert]')).toBeNull();
  });

  it('marks one read, and then all', async () => {
    const server = new FakeNotificationServer();
    server.unread(3);
    await listOf(server);
    expect(container.querySelectorAll('.notifications__row--unread')).toHaveLength(3);
    act(() => container.querySelector<HTMLButtonElement>('[aria-label="Mark as read: “Upload 3”"]')!.click());
    await flush();
    expect(server.markCalls()).toEqual([[server.rows[2]!.id]]);
    expect(container.querySelectorAll('.notifications__row--unread')).toHaveLength(2);
    expect(appStore.get().notifications.unread).toBe(2);
    act(() => button('Mark all as read')!.click());
    await flush();
    expect(container.querySelectorAll('.notifications__row--unread')).toHaveLength(0);
    expect(appStore.get().notifications.unread).toBe(0);
  });

  it('says how many are unread, and none once all are read', async () => {
    const server = new FakeNotificationServer();
    server.unread(3);
    await listOf(server);
    const count = () => container.querySelector('[data-notifications-unread]')!.textContent;
    expect(count()).toBe('3 unread');
    expect(container.querySelectorAll('.notifications__row--unread button')[0]!.textContent?.trim()).toBe('Mark as read');
    act(() => button('Mark all as read')!.click());
    await flush();
    expect(count()).toBe('No unread notifications');
    expect(container.querySelector('.notifications__row--unread')).toBeNull();
  });

  it('shows what went wrong when marking fails', async () => {
    const server = new FakeNotificationServer();
    server.unread(1);
    await listOf(server);
    server.failWith = 500;
    act(() => button('Mark all as read')!.click());
    await flush();
    expect(container.textContent).toContain('Something went wrong. Please try again.');
  });

  it('reads older pages while the last one was full, and again when a notification arrives', async () => {
    const server = new FakeNotificationServer();
    server.unread(55);
    const feed = await listOf(server);
    expect(titles()).toHaveLength(50);
    act(() => button('Show older notifications')!.click());
    await flush();
    expect(titles()).toHaveLength(55);
    expect(titles().at(-1)).toBe('Upload 1');
    expect(button('Show older notifications')).toBeUndefined();

    const row = notificationRow(56);
    server.rows.push(row);
    act(() => feed.insert(row));
    await flush();
    expect(titles()[0]).toBe('Upload 56');
  });
});
