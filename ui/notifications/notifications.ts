// The Administrators' notifications while they are in the app: the unread
// count and revision (the `notifications` slice of the application state),
// the live feed of new notifications, system notices, and marking read.

import { AppError } from '../bridge/errors';
import { UNKNOWN_NOTIFICATIONS, type AppState, type NotificationCounts } from '../app/state';
import type { Store } from '../app/store';
import { MARK_ROUND_IDS, type NotificationPage, type NotificationReads } from './reads';
import { notificationOf } from './rows';

/** "Mark all as read" stops after this many rounds (10 000 notifications). */
export const MARK_ALL_MAX_ROUNDS = 10;

export interface NotificationFeed {
  /**
   * Listens for new notifications: `onInsert` hears each inserted row as the
   * server sent it, `onJoined` every time the subscription is established.
   * Answers the stop function.
   */
  open(onInsert: (row: unknown) => void, onJoined: () => void): () => void;
}

export interface NotificationDeps {
  store: Store<AppState>;
  reads: NotificationReads;
  feed: NotificationFeed;
  /** Shows a system notice; answers whether it was shown. */
  notify(title: string, body: string, silent: boolean): Promise<boolean>;
}

export interface Notifications {
  /** Resets the state, counts the unread and starts listening for new notifications. */
  start(): void;
  /** Stops listening and forgets the count; counts still under way are dropped. */
  stop(): void;
  /** Counts the unread again (while started). */
  recount(): Promise<void>;
  page(from: number): Promise<NotificationPage>;
  /** Marks the notifications read; answers how many were. */
  markRead(ids: readonly string[]): Promise<number>;
  /** Marks every unread notification read, a round of ids at a time; answers how many were. */
  markAllRead(): Promise<number>;
}

export function createNotifications(deps: NotificationDeps): Notifications {
  const { store, reads } = deps;
  /** Every count and every reset takes the next number; only the newest count's answer is used. */
  let generation = 0;
  let counting = false;
  let stopFeed: (() => void) | null = null;

  const counts = () => store.get().notifications;
  const setCounts = (change: Partial<NotificationCounts>) =>
    store.set((s) => ({ notifications: { ...s.notifications, ...change } }));

  async function recount(): Promise<void> {
    if (stopFeed === null) return;
    const mine = ++generation;
    counting = true;
    let unread: number | null;
    try {
      unread = await reads.countUnread();
    } catch {
      unread = null;
    }
    if (mine !== generation) return;
    counting = false;
    setCounts({ unread });
  }

  function reset(): void {
    generation += 1;
    counting = false;
    store.set({ notifications: UNKNOWN_NOTIFICATIONS });
  }

  function onInsert(value: unknown): void {
    const row = notificationOf(value);
    if (!row || stopFeed === null) return;
    const { unread, revision } = counts();
    const known = unread !== null;
    setCounts({ unread: known && row.readAt === null ? unread + 1 : unread, revision: revision + 1 });
    // A count under way may have been taken before this row arrived.
    if (!known || counting) void recount();
    const state = store.get();
    if (state.preferences.toasts) {
      void deps.notify(state.branding.appDisplayName, row.title, !state.preferences.sounds).catch(() => false);
    }
  }

  function stop(): void {
    const running = stopFeed;
    if (!running) return;
    stopFeed = null;
    reset();
    running();
  }

  async function markRound(ids: readonly string[]): Promise<number> {
    try {
      return await reads.markRead(ids);
    } catch {
      throw new AppError('INTERNAL');
    }
  }

  return {
    start() {
      stop();
      reset();
      stopFeed = deps.feed.open(onInsert, () => void recount());
      void recount();
    },
    stop,
    recount,
    page: (from) => reads.page(from),
    async markRead(ids) {
      if (ids.length === 0) return 0;
      let marked = 0;
      try {
        for (let at = 0; at < ids.length; at += MARK_ROUND_IDS) {
          marked += await markRound(ids.slice(at, at + MARK_ROUND_IDS));
        }
      } finally {
        void recount();
      }
      return marked;
    },
    async markAllRead() {
      let marked = 0;
      try {
        for (let round = 0; round < MARK_ALL_MAX_ROUNDS; round += 1) {
          let ids: string[];
          try {
            ids = await reads.unreadIds(MARK_ROUND_IDS);
          } catch {
            throw new AppError('INTERNAL');
          }
          if (ids.length === 0) break;
          const done = await markRound(ids);
          marked += done;
          // A round that marks nothing would read the same ids again.
          if (ids.length < MARK_ROUND_IDS || done === 0) break;
        }
      } finally {
        void recount();
      }
      return marked;
    },
  };
}
