// The routes of the signed-in app and who may open them.

import { appStore, type AppState, type Role, type Route } from './state';
import type { Store } from './store';

export interface RouteInfo {
  route: Route;
  label: string;
  /** Primary routes sit in the main navigation, the others in the secondary one. */
  primary: boolean;
  adminOnly: boolean;
}

export const ROUTES: readonly RouteInfo[] = [
  { route: 'home', label: 'Home', primary: true, adminOnly: false },
  { route: 'chat', label: 'Chat', primary: true, adminOnly: false },
  { route: 'history', label: 'History', primary: true, adminOnly: false },
  { route: 'settings', label: 'General Settings', primary: false, adminOnly: false },
  { route: 'about', label: 'About', primary: false, adminOnly: false },
  { route: 'admin', label: 'Admin Settings', primary: false, adminOnly: true },
];

export function isAdministrator(role: Role | undefined | null): boolean {
  return role === 'admin' || role === 'backup_admin';
}

export function routesFor(role: Role | undefined | null): RouteInfo[] {
  return ROUTES.filter((info) => !info.adminOnly || isAdministrator(role));
}

export function routeLabel(route: Route): string {
  return ROUTES.find((info) => info.route === route)?.label ?? route;
}

/** Opens a route; Admin Settings is ignored for anyone who is not an administrator. */
export function navigate(route: Route, store: Store<AppState> = appStore): void {
  const info = ROUTES.find((r) => r.route === route);
  if (!info) return;
  if (info.adminOnly && !isAdministrator(store.get().profile?.role)) return;
  store.set({ route });
}

/** Admin Settings' section of the notifications, where the bell leads. */
export const NOTIFICATIONS_SECTION = 'A6';

/** Opens Admin Settings on the section `code` (administrators only). */
export function openAdminSection(code: string, store: Store<AppState> = appStore): void {
  if (!isAdministrator(store.get().profile?.role)) return;
  store.set({ route: 'admin', adminSection: code });
}
