import type { ComponentChildren } from 'preact';

import { DomainIcon } from '../../catalogue/DomainIcon';
import { domainView } from '../../catalogue/catalogue';
import { Icon, MenuButton } from '../../design';
import { useAppState } from '../hooks';
import { NOTIFICATIONS_SECTION, isAdministrator, navigate, openAdminSection, routesFor } from '../routes';
import { sessionFlows } from '../session_flows';
import type { Profile } from '../state';
import { BrandLogo } from './BrandLogo';

/** The user's domain with its icon name, or "Administrator" for administrators without one. */
export function profileBadge(profile: Profile | null): { icon: string | null; text: string } | null {
  if (!profile) return null;
  const domain = domainView(profile.domainId);
  if (domain) return { icon: domain.icon, text: domain.name };
  if (isAdministrator(profile.role)) return { icon: null, text: 'Administrator' };
  return null;
}

/** The label of the notifications bell; `unread` null when the count is unknown. */
export function bellLabel(unread: number | null): string {
  if (unread === null) return 'Notifications';
  if (unread === 0) return 'Notifications, none unread';
  // The name holds what the badge shows, so the button can be called by it.
  return unread > MAX_BADGE_COUNT ? `Notifications, ${unread} unread, shown as ${badgeText(unread)}` : `Notifications, ${unread} unread`;
}

const MAX_BADGE_COUNT = 99;

function badgeText(unread: number): string {
  return unread > MAX_BADGE_COUNT ? `${MAX_BADGE_COUNT}+` : String(unread);
}

function Bell({ unread }: { unread: number | null }) {
  return (
    <button type="button" class="btn btn--ghost bell" aria-label={bellLabel(unread)} onClick={() => openAdminSection(NOTIFICATIONS_SECTION)}>
      <Icon name="bell" />
      {unread !== null && unread > 0 && (
        <span class="bell__count" aria-hidden="true">
          {badgeText(unread)}
        </span>
      )}
    </button>
  );
}

/**
 * The main window of a signed-in user: header, navigation, the route's screen
 * (`children`) and the preview panel (`preview`, given by the window so the
 * shell does not depend on it).
 */
export function Shell({ children, preview }: { children?: ComponentChildren; preview?: ComponentChildren }) {
  const branding = useAppState((s) => s.branding);
  const profile = useAppState((s) => s.profile);
  const route = useAppState((s) => s.route);
  const previewExpanded = useAppState((s) => s.preview?.expanded === true);
  const unread = useAppState((s) => s.notifications.unread);
  const routes = routesFor(profile?.role);
  const badge = profileBadge(profile);
  const signOut = sessionFlows().signOut;

  const link = (info: (typeof routes)[number]) => (
    <button
      key={info.route}
      type="button"
      class="nav-link"
      aria-current={route === info.route ? 'page' : undefined}
      onClick={() => navigate(info.route)}
    >
      {info.label}
    </button>
  );

  return (
    <div class="shell" data-screen="app">
      <header class="shell__header" inert={previewExpanded}>
        <div class="shell__brand">
          <BrandLogo branding={branding} size={28} />
          <span>{branding.appDisplayName}</span>
          {badge && (
            <span class="shell__badge">
              {badge.icon && <DomainIcon icon={badge.icon} />}
              {badge.text}
            </span>
          )}
        </div>
        <nav class="shell__nav" aria-label="Main">
          <div class="shell__nav-group">{routes.filter((r) => r.primary).map(link)}</div>
          <div class="shell__nav-group shell__nav-group--secondary">{routes.filter((r) => !r.primary).map(link)}</div>
        </nav>
        {isAdministrator(profile?.role) && <Bell unread={unread} />}
        <MenuButton
          label={`User menu for ${profile?.displayName ?? 'this user'}`}
          heading={profile?.displayName}
          items={signOut ? [{ label: 'Sign out', onSelect: () => void signOut(null, 'logout') }] : []}
        >
          <Icon name="user" />
          <span>{profile?.displayName ?? ''}</span>
        </MenuButton>
      </header>
      <div class="shell__body">
        <main class="shell__main" inert={previewExpanded}>
          {children}
        </main>
        {preview}
      </div>
    </div>
  );
}
