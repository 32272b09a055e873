// The Administrators' notifications as a list, newest first: unread ones
// marked, each can be marked read, all at once too, and older pages on
// request. It reads again when a new notification arrives.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';

import { useAppState } from '../app/hooks';
import { AppError } from '../bridge/errors';
import { Banner, Button } from '../design';
import { istDay, istTime } from '../history/rows';
import type { Notifications } from './notifications';
import { LOAD_FAILED_MESSAGE } from './reads';
import type { NotificationRow } from './rows';
import './notifications.css';

export const EMPTY_TEXT = 'No notifications yet.';
export const LOADING_TEXT = 'Loading notifications…';

/** "Unread: —" while the count is unknown, "No unread notifications", or "3 unread". */
export function unreadText(unread: number | null): string {
  if (unread === null) return 'Unread: —';
  return unread === 0 ? 'No unread notifications' : `${unread.toLocaleString('en-US')} unread`;
}

const messageOf = (error: unknown, fallback: string) => (error instanceof AppError ? error.message : fallback);

/** Rows held and a page, leaving out rows already held (a row may move across a page edge). */
function appendRows(held: readonly NotificationRow[], page: readonly NotificationRow[]): NotificationRow[] {
  const ids = new Set(held.map((row) => row.id));
  return [...held, ...page.filter((row) => !ids.has(row.id))];
}

interface ListView {
  rows: NotificationRow[];
  received: number;
  full: boolean;
}

export function NotificationList({ notifications }: { notifications: Notifications }) {
  const revision = useAppState((s) => s.notifications.revision);
  const unread = useAppState((s) => s.notifications.unread);
  const [view, setView] = useState<ListView | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  /** Each read takes the next number; an answer is used only when it is the newest read's. */
  const reading = useRef(0);

  const readFirstPage = useCallback(async () => {
    const mine = ++reading.current;
    try {
      const page = await notifications.page(0);
      if (mine !== reading.current) return;
      setView({ rows: page.rows, received: page.received, full: page.full });
      setLoadError(null);
    } catch (error) {
      if (mine === reading.current) setLoadError(messageOf(error, LOAD_FAILED_MESSAGE));
    }
  }, [notifications]);

  useEffect(() => {
    void readFirstPage();
  }, [readFirstPage, revision]);

  async function readOlder(): Promise<void> {
    if (!view) return;
    const mine = ++reading.current;
    setBusy('older');
    try {
      const page = await notifications.page(view.received);
      if (mine !== reading.current) return;
      setView({ rows: appendRows(view.rows, page.rows), received: view.received + page.received, full: page.full });
      setLoadError(null);
    } catch (error) {
      if (mine === reading.current) setLoadError(messageOf(error, LOAD_FAILED_MESSAGE));
    } finally {
      setBusy(null);
    }
  }

  async function act(which: string, work: () => Promise<unknown>): Promise<void> {
    setBusy(which);
    setActionError(null);
    try {
      await work();
    } catch (error) {
      setActionError(messageOf(error, new AppError('INTERNAL').message));
    } finally {
      setBusy(null);
      await readFirstPage();
    }
  }

  return (
    <div class="notifications stack" data-testid="notifications">
      <div class="row notifications__toolbar">
        <span class="notifications__unread-count" role="status" data-notifications-unread>
          {unreadText(unread)}
        </span>
        <Button
          busy={busy === 'all'}
          disabled={busy !== null || unread === 0}
          onClick={() => void act('all', () => notifications.markAllRead())}
        >
          Mark all as read
        </Button>
      </div>
      {actionError && (
        <Banner kind="error" onDismiss={() => setActionError(null)}>
          {actionError}
        </Banner>
      )}
      {loadError && (
        <Banner kind="error">
          {loadError}{' '}
          <Button kind="ghost" onClick={() => void readFirstPage()}>
            Try again
          </Button>
        </Banner>
      )}
      {!view && !loadError && (
        <p class="muted" role="status">
          {LOADING_TEXT}
        </p>
      )}
      {view && view.rows.length === 0 && !loadError && (
        <p class="muted" role="status">
          {EMPTY_TEXT}
        </p>
      )}
      {view && view.rows.length > 0 && (
        <ul class="notifications__rows">
          {view.rows.map((row) => (
            <li key={row.id} class={`notifications__row${row.readAt === null ? ' notifications__row--unread' : ''}`}>
              <strong class="notifications__title">{row.title}</strong>
              {row.body !== null && row.body !== '' && <p class="notifications__body">{row.body}</p>}
              <div class="notifications__meta">
                <span class="muted">
                  {istDay(Date.parse(row.createdAt))} {istTime(Date.parse(row.createdAt))}
                </span>
                {row.readAt === null && <span class="notifications__unread">Unread</span>}
                {row.readAt === null && (
                  <Button
                    kind="ghost"
                    class="notifications__action"
                    busy={busy === row.id}
                    disabled={busy !== null}
                    aria-label={`Mark as read: “${row.title}”`}
                    onClick={() => void act(row.id, () => notifications.markRead([row.id]))}
                  >
                    Mark as read
                  </Button>
                )}
              </div>
            </li>
          ))}
        </ul>
      )}
      {view?.full && (
        <div class="row">
          <Button busy={busy === 'older'} disabled={busy !== null} onClick={() => void readOlder()}>
            Show older notifications
          </Button>
        </div>
      )}
    </div>
  );
}
