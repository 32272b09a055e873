import { afterEach, describe, expect, it } from 'vitest';

import { AppError } from '../bridge/errors';
import { createNotifications, MARK_ALL_MAX_ROUNDS, type Notifications } from './notifications';
import { clientNotificationReads, LOAD_FAILED_MESSAGE, PAGE_ROWS } from './reads';
import { createNoticeShower } from './system_notice';
import { followAppPhase } from './install';
import { adminStore, FakeFeed, FakeNotices, FakeNotificationServer, notificationRow, settle, USER } from './test_support';

function setup(options: { permission?: 'default' | 'granted' | 'denied'; notices?: boolean } = {}) {
  const server = new FakeNotificationServer();
  const store = adminStore();
  const feed = new FakeFeed();
  const notices = new FakeNotices(options.permission ?? 'granted');
  const notifications = createNotifications({
    store,
    reads: clientNotificationReads(() => server.connection.supabase()),
    feed,
    notify: createNoticeShower(options.notices === false ? null : notices),
  });
  return { server, store, feed, notices, notifications };
}

let running: Notifications[] = [];
function started(options?: Parameters<typeof setup>[0]) {
  const parts = setup(options);
  running.push(parts.notifications);
  parts.notifications.start();
  return parts;
}

afterEach(() => {
  for (const notifications of running) notifications.stop();
  running = [];
});

describe('the unread count', () => {
  it('on entering the app resets, counts, listens and counts again once the subscription is established', async () => {
    const { server, store, feed, notifications } = setup();
    running.push(notifications);
    server.unread(3);
    store.set({ notifications: { unread: 9, revision: 4 } });
    notifications.start();
    expect(store.get().notifications).toEqual({ unread: null, revision: 0 });
    expect(feed.isOpen).toBe(true);
    await settle();
    expect(store.get().notifications.unread).toBe(3);
    const count = server.countCalls()[0]!;
    expect(count.path).toBe('notifications');
    expect(count.params.get('read_at')).toBe('is.null');

    server.unread(2, 100);
    feed.join();
    await settle();
    expect(server.countCalls()).toHaveLength(2);
    expect(store.get().notifications.unread).toBe(5);
  });

  it('drops a count that answers after a reset', async () => {
    const { server, store, notifications } = started();
    server.holdCounts = true;
    await settle();
    const [beforeReset] = server.heldCounts;
    notifications.start();
    await settle();
    const afterReset = server.heldCounts[1]!;
    afterReset.resolve(3);
    await settle();
    beforeReset!.resolve(40);
    await settle();
    expect(store.get().notifications.unread).toBe(3);
  });

  it('drops an older count that answers after a newer one', async () => {
    const { server, store, feed } = started();
    server.holdCounts = true;
    await settle();
    feed.join();
    await settle();
    const [older, newer] = server.heldCounts;
    newer!.resolve(7);
    await settle();
    older!.resolve(2);
    await settle();
    expect(store.get().notifications.unread).toBe(7);
  });

  it('drops a count that answers after the app was left', async () => {
    const { server, store, notifications } = started();
    server.holdCounts = true;
    await settle();
    notifications.stop();
    expect(store.get().notifications).toEqual({ unread: null, revision: 0 });
    server.heldCounts[0]!.resolve(12);
    await settle();
    expect(store.get().notifications.unread).toBeNull();
  });

  it.each([
    ['the server cannot be reached', (server: FakeNotificationServer) => (server.down = true)],
    ['the server answers with an error', (server: FakeNotificationServer) => (server.failWith = 500)],
  ])('is unknown when %s', async (_, fail) => {
    const { server, store, notifications } = started();
    server.unread(5);
    await settle();
    expect(store.get().notifications.unread).toBe(5);
    fail(server);
    await notifications.recount();
    expect(store.get().notifications.unread).toBeNull();
  });
});

describe('a new notification', () => {
  it('adds one to a known count when unread, and always increases the revision', async () => {
    const { server, store, feed } = started();
    server.unread(4);
    await settle();
    feed.insert(notificationRow(50));
    expect(store.get().notifications).toEqual({ unread: 5, revision: 1 });
    feed.insert(notificationRow(51, { read_at: '2026-01-02T00:00:00Z' }));
    expect(store.get().notifications).toEqual({ unread: 5, revision: 2 });
    await settle();
    expect(server.countCalls()).toHaveLength(1);
  });

  it('counts again while the count is unknown', async () => {
    const { server, store, feed } = started();
    server.failWith = 500;
    await settle();
    expect(store.get().notifications.unread).toBeNull();
    server.failWith = null;
    server.unread(8);
    feed.insert(notificationRow(8));
    expect(store.get().notifications).toEqual({ unread: null, revision: 1 });
    await settle();
    expect(server.countCalls()).toHaveLength(2);
    expect(store.get().notifications.unread).toBe(8);
  });

  it('counts again when a count taken before it is still under way', async () => {
    const { server, store, feed } = started();
    server.holdCounts = true;
    server.unread(2);
    await settle();
    store.set({ notifications: { unread: 1, revision: 0 } });
    feed.insert(notificationRow(2));
    await settle();
    expect(server.heldCounts).toHaveLength(2);
    server.heldCounts[1]!.resolve(2);
    await settle();
    server.heldCounts[0]!.resolve(1);
    await settle();
    expect(store.get().notifications.unread).toBe(2);
  });

  const long = (n: number) => 'x'.repeat(n);
  it.each<[string, unknown]>([
    ['a type with a capital', notificationRow(1, { type: 'Upload' })],
    ['a one-letter type', notificationRow(1, { type: 'u' })],
    ['a type of 41 characters', notificationRow(1, { type: `u${long(40)}` })],
    ['an empty title', notificationRow(1, { title: '' })],
    ['a title of 201 characters', notificationRow(1, { title: long(201) })],
    ['a title that is not text', notificationRow(1, { title: 42 })],
    ['a body of 2 001 characters', notificationRow(1, { body: long(2001) })],
    ['an id that is not a UUID', notificationRow(1, { id: '1' })],
    ['no creation time', notificationRow(1, { created_at: null })],
    ['a read time that is not a time', notificationRow(1, { read_at: 'yesterday' })],
    ['a reference that is not text', notificationRow(1, { ref_id: 7 })],
    ['no row', undefined],
    ['a list', [notificationRow(1)]],
  ])('is skipped with %s', async (_, row) => {
    const { server, store, feed, notices } = started();
    server.unread(1);
    await settle();
    feed.insert(row);
    await settle();
    expect(store.get().notifications).toEqual({ unread: 1, revision: 0 });
    expect(notices.shown).toEqual([]);
  });

  it.each<[string, Record<string, unknown>]>([
    ['the longest type, title and body', { type: `u${long(39)}`, title: long(200), body: long(2000) }],
    ['a title of 200 characters outside the basic plane', { title: '𝐀'.repeat(200) }],
    ['no reference', { ref_table: null, ref_id: null }],
  ])('is taken with %s', async (_, fields) => {
    const { store, feed } = started();
    await settle();
    feed.insert(notificationRow(1, fields));
    expect(store.get().notifications.revision).toBe(1);
  });

  it('is ignored once the app was left', async () => {
    const { store, feed, notifications, notices } = started();
    await settle();
    const insert = feed;
    notifications.stop();
    insert.insert(notificationRow(1));
    expect(store.get().notifications.revision).toBe(0);
    expect(notices.shown).toEqual([]);
  });
});

describe('system notices', () => {
  it('show the application’s name and the notification’s title as given, never read as markup', async () => {
    const { store, feed, notices } = started();
    store.set({ branding: { ...store.get().branding, appDisplayName: 'Brimwell Assist' } });
    await settle();
    const title = '<img src=x onerror="alert(1)"> New <b>upload</b> &amp; more';
    feed.insert(notificationRow(1, { title, body: 'Details' }));
    await settle();
    expect(notices.shown).toEqual([{ title: 'Brimwell Assist', body: title, silent: false }]);
  });

  it('are silent when notification sounds are off', async () => {
    const { store, feed, notices } = started();
    store.set({ preferences: { ...store.get().preferences, sounds: false } });
    feed.insert(notificationRow(1));
    await settle();
    expect(notices.shown.map((n) => n.silent)).toEqual([true]);
  });

  it('ask for permission once while undecided and show what arrived while asking when granted', async () => {
    const { feed, notices } = started({ permission: 'default' });
    feed.insert(notificationRow(1));
    feed.insert(notificationRow(2));
    await settle();
    expect(notices.requests).toBe(1);
    expect(notices.shown).toEqual([]);
    notices.answer!.resolve('granted');
    await settle();
    expect(notices.shown.map((n) => n.body)).toEqual(['Upload 1', 'Upload 2']);
    feed.insert(notificationRow(3));
    await settle();
    expect(notices.requests).toBe(1);
    expect(notices.shown).toHaveLength(3);
  });

  it.each(['denied', 'default'] as const)('show nothing when the person answers %s', async (choice) => {
    const { feed, notices, store } = started({ permission: 'default' });
    feed.insert(notificationRow(1));
    await settle();
    notices.answer!.resolve(choice);
    await settle();
    expect(notices.shown).toEqual([]);
    expect(store.get().notifications.revision).toBe(1);
  });

  it('show nothing and ask nothing when permission was refused before', async () => {
    const { feed, notices } = started({ permission: 'denied' });
    feed.insert(notificationRow(1));
    await settle();
    expect(notices.requests).toBe(0);
    expect(notices.shown).toEqual([]);
  });

  it('show nothing and ask nothing when system notifications are turned off', async () => {
    const { feed, notices, store } = started({ permission: 'default' });
    store.set({ preferences: { ...store.get().preferences, toasts: false } });
    feed.insert(notificationRow(1));
    await settle();
    expect(notices.requests).toBe(0);
    expect(notices.shown).toEqual([]);
    expect(store.get().notifications.revision).toBe(1);
  });

  it('are left out where the web view has no notifications', async () => {
    const { feed, store } = started({ notices: false });
    feed.insert(notificationRow(1));
    await settle();
    expect(store.get().notifications.revision).toBe(1);
  });
});

describe('marking read', () => {
  it('sends nothing for no ids', async () => {
    const { server, notifications } = started();
    await settle();
    const before = server.calls.length;
    expect(await notifications.markRead([])).toBe(0);
    expect(server.calls).toHaveLength(before);
  });

  it('marks the ids, answers how many were unread and counts again', async () => {
    const { server, store, notifications } = started();
    server.unread(3);
    await settle();
    const ids = server.rows.slice(0, 2).map((row) => row.id as string);
    expect(await notifications.markRead(ids)).toBe(2);
    await settle();
    expect(server.markCalls()).toEqual([ids]);
    expect(store.get().notifications.unread).toBe(1);
  });

  it('fails as INTERNAL and still counts again', async () => {
    const { server, store, notifications } = started();
    server.unread(3);
    await settle();
    server.failWith = 500;
    await expect(notifications.markRead([server.rows[0]!.id as string])).rejects.toMatchObject({ code: 'INTERNAL' });
    server.failWith = null;
    await settle();
    expect(server.countCalls()).toHaveLength(2);
    expect(store.get().notifications.unread).toBe(3);
  });
});

describe('marking all read', () => {
  it('with 150 unread the badge count is 150 and one round of at most 1 000 ids marks them all', async () => {
    const { server, store, notifications } = started();
    server.unread(150);
    await settle();
    expect(store.get().notifications.unread).toBe(150);
    expect(await notifications.markAllRead()).toBe(150);
    await settle();
    const idReads = server.calls.filter((call) => call.method === 'GET');
    expect(idReads).toHaveLength(1);
    expect(Object.fromEntries(idReads[0]!.params)).toMatchObject({ select: 'id', read_at: 'is.null', order: 'id.asc', limit: '1000' });
    expect(server.markCalls().map((ids) => ids.length)).toEqual([150]);
    expect(store.get().notifications.unread).toBe(0);
  });

  it.each([
    [2_500, [1_000, 1_000, 500], 0],
    [2_000, [1_000, 1_000], 0],
    [12_000, Array(MARK_ALL_MAX_ROUNDS).fill(1_000), 2_000],
  ])('with %i unread marks rounds of %j and leaves %i', async (unread, rounds, left) => {
    const { server, store, notifications } = started();
    server.unread(unread);
    await settle();
    await notifications.markAllRead();
    await settle();
    expect(server.markCalls().map((ids) => ids.length)).toEqual(rounds);
    expect(store.get().notifications.unread).toBe(left);
  });

  it('stops when a round marks nothing, rather than reading the same ids again', async () => {
    const { server, notifications } = started();
    server.unread(1_000);
    await settle();
    const connection = server.connection.supabase();
    const rpc = connection.rpc.bind(connection);
    connection.rpc = ((name: string, args: Record<string, unknown>) =>
      name === 'mark_notifications_read' ? rpc(name, { p_ids: [] }) : rpc(name, args)) as typeof connection.rpc;
    expect(await notifications.markAllRead()).toBe(0);
    expect(server.markCalls()).toHaveLength(1);
  });

  it('fails as INTERNAL when the unread ids cannot be read, and counts again', async () => {
    const { server, notifications } = started();
    server.unread(5);
    await settle();
    server.failWith = 500;
    await expect(notifications.markAllRead()).rejects.toMatchObject({ code: 'INTERNAL' });
    await settle();
    expect(server.markCalls()).toEqual([]);
    expect(server.countCalls()).toHaveLength(2);
  });
});

describe('the list', () => {
  it('reads pages of 50, newest first then by id, dropping rows of the wrong shape', async () => {
    const { server, notifications } = started();
    for (let n = 1; n <= 60; n += 1) server.rows.push(notificationRow(n, n === 59 ? { type: 'Bad' } : {}));
    const first = await notifications.page(0);
    const call = server.calls.filter((c) => c.method === 'GET').at(-1)!;
    expect(call.params.get('order')).toBe('created_at.desc,id.desc');
    expect(call.params.get('select')).toBe('id,type,title,body,ref_table,ref_id,created_at,read_at');
    expect(first).toMatchObject({ received: PAGE_ROWS, full: true });
    expect(first.rows).toHaveLength(49);
    expect(first.rows[0]).toMatchObject({ title: 'Upload 60', refTable: 'upload_log', readAt: null });
    const second = await notifications.page(first.received);
    expect(second).toMatchObject({ received: 10, full: false });
    expect(second.rows.at(-1)!.title).toBe('Upload 1');
  });

  it.each([
    ['the server cannot be reached', (server: FakeNotificationServer) => (server.down = true)],
    ['the server answers with an error', (server: FakeNotificationServer) => (server.failWith = 500)],
  ])('fails as LOAD_FAILED when %s', async (_, fail) => {
    const { server, notifications } = started();
    fail(server);
    const error = await notifications.page(0).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(AppError);
    expect(error).toMatchObject({ code: 'LOAD_FAILED', message: LOAD_FAILED_MESSAGE });
  });
});

describe('following the app phase', () => {
  it('runs for an Administrator in the app only, and ends when the app is left', async () => {
    const { store, feed, notifications, server } = setup();
    server.unread(2);
    store.set({ phase: 'signin', profile: null });
    const unfollow = followAppPhase(notifications, store);
    expect(feed.opened).toBe(0);

    store.set({ phase: 'app', profile: USER });
    expect(feed.opened).toBe(0);

    store.set({ phase: 'signing_out', profile: null });
    store.set({ phase: 'app', profile: { ...USER, id: 'admin-2', role: 'backup_admin' } });
    expect(feed.isOpen).toBe(true);
    await settle();
    expect(store.get().notifications.unread).toBe(2);

    store.set({ route: 'history' });
    expect(feed.opened).toBe(1);

    server.holdCounts = true;
    feed.join();
    await settle();
    store.set({ phase: 'splash' });
    expect(feed.isOpen).toBe(false);
    expect(store.get().notifications.unread).toBeNull();
    server.heldCounts[0]!.resolve(9);
    await settle();
    expect(store.get().notifications.unread).toBeNull();
    unfollow();
  });

  it('starts again for another Administrator signed in without leaving the app', () => {
    const { store, feed, notifications } = setup();
    const unfollow = followAppPhase(notifications, store);
    expect(feed.opened).toBe(1);
    store.set({ profile: { ...store.get().profile!, id: 'admin-9' } });
    expect(feed.opened).toBe(2);
    expect(feed.closed).toBe(1);
    unfollow();
    expect(feed.isOpen).toBe(false);
  });
});
