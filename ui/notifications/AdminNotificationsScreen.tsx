// Admin Settings as far as it goes in this version: its notifications
// section, where the bell leads. The other sections arrive later.
import { ComingScreen } from '../app/screens/ComingScreen';
import { appNotifications } from './install';
import { NotificationList } from './NotificationList';

export const ADMIN_TITLE = 'Admin Settings';
export const ADMIN_COMING_TEXT = 'Administration of users, AI providers, budgets and branding comes with the next version of the app.';

export function AdminNotificationsScreen() {
  const notifications = appNotifications();
  return (
    <div class="stack" data-screen-section="admin">
      <ComingScreen title={ADMIN_TITLE} text={ADMIN_COMING_TEXT} />
      {notifications && (
        <section class="card" aria-labelledby="admin-notifications-title">
          <h2 id="admin-notifications-title">Notifications</h2>
          <NotificationList notifications={notifications} />
        </section>
      )}
    </div>
  );
}
