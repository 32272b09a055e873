// The preferences of this PC as a store, applied to the page when they change.

import { loadPreferences, savePreferences, type Preferences } from '../server/preferences';
import { createStore } from './store';

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export const preferencesStore = createStore<Preferences>(loadPreferences(storage()));

/** Saves a change and applies it at once. */
export function updatePreferences(change: Partial<Preferences>): void {
  preferencesStore.set(change);
  savePreferences(preferencesStore.get(), storage(), document.documentElement);
}
