// An Administrator's live app against the server bundle on the platform
// stand-in: the bell's count rises when a user's upload on another PC raises
// notifications, and as the server raises more (past 99 it reads "99+");
// "Mark all as read" clears it, and a branding change reaches the open window
// without a restart.
import { createPerson } from '../../../server/tests/support/company_server.ts';
import { waitForChannel, withCompanyServer } from '../company_server.mjs';
import { assert, makeUser, saveScreenshot } from '../harness.mjs';
import { connectAndSignIn, pageText, press } from '../signin_support.mjs';
import { uploadFromAnotherPc } from '../server_uploads.mjs';

const bell = (driver) => driver.execute(
  `const b = document.querySelector('.bell');
   return b ? { label: b.getAttribute('aria-label'), badge: b.querySelector('.bell__count')?.textContent ?? null } : null;`);

async function adminLive(context, appearance) {
  await withCompanyServer(async (running) => {
    const priya = await createPerson(running.server, { username: 'priya', displayName: 'Priya Nair', role: 'admin' });
    const driver = await connectAndSignIn(context, running, appearance, makeUser(appearance), priya, {
      shots: `notifications-signin-${appearance}`,
      beforeSignIn: () => running.query('update public.devices set admin_login_allowed = true'),
    });
    try {
      await waitForChannel(running, 'admin:notifications');
      await driver.waitFor('the bell with nothing unread', () => bell(driver).then((b) => b?.label === 'Notifications, none unread'));

      const asha = await createPerson(running.server, { username: 'asha', displayName: 'Asha Rao', password: 'Quality2024', domainId: 'QQV' });
      await uploadFromAnotherPc(running, asha);
      await driver.waitFor('two unread', () => bell(driver).then((b) => b?.label === 'Notifications, 2 unread' && b.badge === '2'), 30000);
      await saveScreenshot(driver, context, `notifications-upload-${appearance}`);

      await running.query(
        "select private.raise_notification('level2_used', 'Level-2 password used', 'asha entered the Level-2 password to upload a document.', 'profiles', null) from generate_series(1, 148)");
      await driver.waitFor('150 unread', () => bell(driver).then((b) => b?.label === 'Notifications, 150 unread, shown as 99+' && b.badge === '99+'), 30000);
      await saveScreenshot(driver, context, `notifications-many-${appearance}`);

      await driver.execute(`document.querySelector('.bell').click();`);
      await driver.waitFor('the notifications in Admin Settings', () => pageText(driver).then((t) => t.includes('Admin Settings') && t.includes('Mark all as read')));
      await saveScreenshot(driver, context, `notifications-list-${appearance}`);
      await press(driver, 'Mark all as read');
      await driver.waitFor('nothing unread', () => bell(driver).then((b) => b?.label === 'Notifications, none unread' && b.badge === null), 30000);
      const [left] = await running.query('select count(*)::int as n from public.notifications where read_at is null');
      assert.equal(left.n, 0, 'every notification is marked read on the server');

      // The company's branding changes; the open window follows.
      await waitForChannel(running, 'tenant:branding');
      await running.query("update public.branding set app_display_name = 'Halden Assist', company_name = 'Halden Pharma'");
      await running.query("select realtime.send('{}'::jsonb, 'branding_changed', 'tenant:branding', true)");
      await driver.waitFor('the new name in the header', () => driver.execute(
        `return document.querySelector('header')?.textContent?.includes('Halden Assist') ?? false;`), 30000);
      await saveScreenshot(driver, context, `notifications-branding-${appearance}`);
    } catch (error) {
      await saveScreenshot(driver, context, `notifications-failed-${appearance}`).catch(() => undefined);
      throw error;
    } finally {
      await driver.stop();
    }
  });
}

export const journeys = [
  { name: 'notifications: a user’s upload raises the bell’s live count, Mark all as read clears it, branding follows live (light)', run: (c) => adminLive(c, 'light') },
  { name: 'notifications: a user’s upload raises the bell’s live count, Mark all as read clears it, branding follows live (dark)', run: (c) => adminLive(c, 'dark') },
];
