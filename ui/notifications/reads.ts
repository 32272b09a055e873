// Reading and marking the Administrators' notifications on the company
// server: the unread count, pages of the list, the ids of unread rows and
// the database function that marks them read.

import type { SupabaseClient } from '@supabase/supabase-js';

import { AppError } from '../bridge/errors';
import { isNotificationId, NOTIFICATION_COLUMNS, notificationOf, type NotificationRow } from './rows';

export const PAGE_ROWS = 50;
/** The most ids one call of the marking function takes. */
export const MARK_ROUND_IDS = 1_000;
export const MARK_READ_RPC = 'mark_notifications_read';

export const LOAD_FAILED_MESSAGE = 'This section could not be loaded. Check your network and try again.';

export interface NotificationPage {
  rows: NotificationRow[];
  /** How many rows the server sent, well-shaped or not: where the next page starts. */
  received: number;
  /** The server sent a whole page, so there may be older rows. */
  full: boolean;
}

export interface NotificationReads {
  /** The exact number of unread notifications. */
  countUnread(): Promise<number>;
  /** The notifications from the `from`-th newest on, newest first. */
  page(from: number): Promise<NotificationPage>;
  /** The ids of up to `limit` unread notifications, by id. */
  unreadIds(limit: number): Promise<string[]>;
  /** Marks the notifications read; answers how many were still unread. */
  markRead(ids: readonly string[]): Promise<number>;
}

interface Answer {
  data: unknown;
  error: unknown;
  status: number;
  count?: number | null;
}

async function answerOf(query: PromiseLike<Answer>, failure: () => AppError): Promise<Answer> {
  let answer: Answer;
  try {
    answer = await query;
  } catch {
    throw failure();
  }
  if (answer.error) throw failure();
  return answer;
}

const loadFailed = () => new AppError('LOAD_FAILED', LOAD_FAILED_MESSAGE);
const internal = () => new AppError('INTERNAL');

function isCount(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
}

/** The reads and the marking through a Supabase client; the row rules let only Administrators see rows. */
export function clientNotificationReads(client: () => SupabaseClient): NotificationReads {
  return {
    async countUnread() {
      const answer = await answerOf(
        client().from('notifications').select('id', { count: 'exact', head: true }).is('read_at', null),
        loadFailed,
      );
      if (!isCount(answer.count)) throw new AppError('BAD_RESPONSE');
      return answer.count;
    },
    async page(from) {
      const answer = await answerOf(
        client()
          .from('notifications')
          .select(NOTIFICATION_COLUMNS)
          .order('created_at', { ascending: false })
          .order('id', { ascending: false })
          .range(from, from + PAGE_ROWS - 1),
        loadFailed,
      );
      if (!Array.isArray(answer.data)) throw loadFailed();
      const rows = answer.data.map(notificationOf).filter((row): row is NotificationRow => row !== null);
      return { rows, received: answer.data.length, full: answer.data.length >= PAGE_ROWS };
    },
    async unreadIds(limit) {
      const answer = await answerOf(
        client().from('notifications').select('id').is('read_at', null).order('id', { ascending: true }).limit(limit),
        internal,
      );
      if (!Array.isArray(answer.data)) throw internal();
      return answer.data.map((row: unknown) => (row as { id?: unknown } | null)?.id).filter(isNotificationId);
    },
    async markRead(ids) {
      const answer = await answerOf(client().rpc(MARK_READ_RPC, { p_ids: [...ids] }), internal);
      if (!isCount(answer.data)) throw internal();
      return answer.data;
    },
  };
}
