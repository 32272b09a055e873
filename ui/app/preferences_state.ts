// The preferences of this PC: the `preferences` slice of the application
// state, saved to the web view's storage and applied to the page on change.

import { savePreferences, type Preferences } from '../server/preferences';
import { appStore, storageOrNull, type AppState } from './state';
import type { Store } from './store';

export interface PreferencesTarget {
  storage: Pick<Storage, 'getItem' | 'setItem'> | null;
  root: { setAttribute(name: string, value: string): void; style: { fontSize: string } };
}

function pageTarget(): PreferencesTarget {
  return { storage: storageOrNull(), root: document.documentElement };
}

/** Saves a change and applies it at once. */
export function updatePreferences(
  change: Partial<Preferences>,
  store: Store<AppState> = appStore,
  target: PreferencesTarget = pageTarget(),
): void {
  store.set((state) => {
    const current = state.preferences;
    const changed = (Object.keys(change) as Array<keyof Preferences>).some((key) => !Object.is(current[key], change[key]));
    return changed ? { preferences: { ...current, ...change } } : {};
  });
  savePreferences(store.get().preferences, target.storage, target.root);
}
