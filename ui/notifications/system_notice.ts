// System notifications through the web view's Notification API. The system
// draws the title and body as plain text.

export type NoticePermission = 'default' | 'granted' | 'denied';

export interface SystemNotices {
  permission(): NoticePermission;
  /** Asks the person; answers their choice. */
  requestPermission(): Promise<NoticePermission>;
  show(title: string, body: string, options: { silent: boolean }): void;
}

interface NotificationApi {
  readonly permission: NotificationPermission;
  requestPermission(): Promise<NotificationPermission>;
  new (title: string, options?: NotificationOptions): Notification;
}

/** The web view's notifications, or null where the web view has none. */
export function webViewNotices(scope: { Notification?: unknown } = globalThis): SystemNotices | null {
  const api = scope.Notification as NotificationApi | undefined;
  if (typeof api !== 'function' || typeof api.requestPermission !== 'function') return null;
  return {
    permission: () => api.permission,
    requestPermission: () => api.requestPermission(),
    show(title, body, { silent }) {
      new api(title, { body, silent });
    },
  };
}

/**
 * Shows one notice, asking for permission first while the person has not
 * decided. Notices that arrive while the question is open wait for the same
 * answer. Without permission nothing is shown.
 */
export function createNoticeShower(notices: SystemNotices | null): (title: string, body: string, silent: boolean) => Promise<boolean> {
  let asking: Promise<NoticePermission> | null = null;

  async function permission(api: SystemNotices): Promise<NoticePermission> {
    const now = api.permission();
    if (now !== 'default') return now;
    asking ??= api
      .requestPermission()
      .catch((): NoticePermission => 'default')
      .finally(() => {
        asking = null;
      });
    return asking;
  }

  return async (title, body, silent) => {
    if (!notices) return false;
    if ((await permission(notices)) !== 'granted') return false;
    try {
      notices.show(title, body, { silent });
      return true;
    } catch {
      // A system that refuses the notice leaves the bell's count as the record.
      return false;
    }
  };
}
