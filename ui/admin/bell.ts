// The notifications bell in the window's header opens Admin Settings on its
// Notifications section. The bell belongs to the shell, which knows nothing
// of Admin Settings' sections, so Admin Settings hears the bell's click here
// (before the bell's own handler opens the route) and turns to Notifications.

import { appStore } from '../app/state';
import { FIRST_ADMIN_SECTION, selectAdminSection } from './forms/sections';

export const BELL_SELECTOR = '.shell__header button.bell';

let installedOn: Document | null = null;

export function followBell(doc: Document | undefined = typeof document === 'undefined' ? undefined : document): void {
  if (!doc || installedOn === doc) return;
  installedOn = doc;
  doc.addEventListener(
    'click',
    (event) => {
      const target = event.target;
      if (target && typeof (target as Element).closest === 'function' && (target as Element).closest(BELL_SELECTOR)) selectAdminSection('A6');
    },
    { capture: true },
  );
  // The next administrator to sign in starts at Admin Home.
  appStore.subscribe((state, previous) => {
    if (state.profile?.id !== previous.profile?.id) selectAdminSection(FIRST_ADMIN_SECTION);
  });
}
