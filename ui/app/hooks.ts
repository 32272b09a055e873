// Reading the application state from components.

import { useEffect, useState } from 'preact/hooks';

import { appStore, type AppState } from './state';
import type { Store } from './store';

/** The selected slice of the state; re-renders only when that slice changes. */
export function useAppState<T>(select: (state: AppState) => T, store: Store<AppState> = appStore): T {
  const [value, setValue] = useState(() => select(store.get()));
  useEffect(() => {
    // The state may have changed between the first render and this effect.
    setValue(() => select(store.get()));
    return store.subscribe((state) => {
      const next = select(state);
      setValue((current) => (Object.is(current, next) ? current : next));
    });
    // The selector is expected to be a stable projection of the state.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [store]);
  return value;
}
