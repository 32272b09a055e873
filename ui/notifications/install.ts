// The notifications joined to the app: they run while an Administrator is in
// the app and stop as soon as the phase leaves it.

import { isAdministrator } from '../app/routes';
import { appStore, type AppState } from '../app/state';
import type { Store } from '../app/store';
import { server } from '../server/connection';
import { supabaseNotificationFeed } from './live';
import { createNotifications, type Notifications } from './notifications';
import { clientNotificationReads } from './reads';
import { createNoticeShower, webViewNotices } from './system_notice';

/** Whose notifications should be running in this state: the Administrator's profile id, or null. */
function runningFor(state: AppState): string | null {
  return state.phase === 'app' && state.profile && isAdministrator(state.profile.role) ? state.profile.id : null;
}

/** Starts and stops `notifications` with the phase and the signed-in person; answers the stop function. */
export function followAppPhase(notifications: Notifications, store: Store<AppState>): () => void {
  let current: string | null = null;
  const follow = (state: AppState) => {
    const wanted = runningFor(state);
    if (wanted === current) return;
    current = wanted;
    if (wanted === null) notifications.stop();
    else notifications.start();
  };
  follow(store.get());
  const unsubscribe = store.subscribe(follow);
  return () => {
    unsubscribe();
    current = null;
    notifications.stop();
  };
}

let installed: Notifications | null = null;

/** The app's notifications; call once before the app starts. */
export function installNotifications(): Notifications {
  if (installed) return installed;
  const notifications = createNotifications({
    store: appStore,
    reads: clientNotificationReads(() => server.supabase()),
    feed: supabaseNotificationFeed(server),
    notify: createNoticeShower(webViewNotices()),
  });
  followAppPhase(notifications, appStore);
  installed = notifications;
  return notifications;
}

/** The app's notifications, once installed. */
export function appNotifications(): Notifications | null {
  return installed;
}
