// The sections of Admin Settings and which one is open (`adminSection` of the
// application state). Another screen opens a given section with
// `openAdminSection` of the app's routes; sign-out returns to the first.

import { useAppState } from '../../app/hooks';
import { appStore, type AppState } from '../../app/state';
import type { Store } from '../../app/store';

export type AdminSectionCode = 'A1' | 'A2' | 'A3' | 'A4' | 'A5' | 'A6' | 'A7' | 'A8' | 'A9' | 'A11';

export interface AdminSectionInfo {
  code: AdminSectionCode;
  label: string;
}

export const ADMIN_SECTIONS: readonly AdminSectionInfo[] = [
  { code: 'A1', label: 'Admin Home' },
  { code: 'A2', label: 'Users & Domains' },
  { code: 'A3', label: 'AI Models & API Keys' },
  { code: 'A4', label: 'Token Limits & Budgets' },
  { code: 'A5', label: 'Activity & Audit' },
  { code: 'A6', label: 'Notifications' },
  { code: 'A7', label: 'Branding' },
  { code: 'A8', label: 'Data & Retention' },
  { code: 'A9', label: 'Security' },
  { code: 'A11', label: 'System & Updates' },
];

export const FIRST_ADMIN_SECTION: AdminSectionCode = 'A1';

export function isAdminSectionCode(value: unknown): value is AdminSectionCode {
  return ADMIN_SECTIONS.some((section) => section.code === value);
}

export function adminSectionLabel(code: AdminSectionCode): string {
  return ADMIN_SECTIONS.find((section) => section.code === code)?.label ?? code;
}

/** Makes a section the open one of Admin Settings. */
export function selectAdminSection(code: AdminSectionCode, store: Store<AppState> = appStore): void {
  store.set({ adminSection: code });
}

/** The open section of the application state: its first until one is chosen. */
export function openSectionOf(state: AppState): AdminSectionCode {
  return isAdminSectionCode(state.adminSection) ? state.adminSection : FIRST_ADMIN_SECTION;
}

/** The open section, re-rendering when it changes. */
export function useAdminSection(): AdminSectionCode {
  return useAppState(openSectionOf);
}
