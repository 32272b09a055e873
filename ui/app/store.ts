// A small subscribe/notify store. Screens read slices of one state record and
// re-render when their slice changes.

export type Listener<S> = (state: S, previous: S) => void;
export type Patch<S> = Partial<S> | ((state: S) => Partial<S>);

export interface Store<S extends object> {
  get(): S;
  /** Merges the patch into the state and notifies when anything changed. */
  set(patch: Patch<S>): void;
  subscribe(listener: Listener<S>): () => void;
}

export function createStore<S extends object>(initial: S): Store<S> {
  let state = initial;
  const listeners = new Set<Listener<S>>();
  return {
    get: () => state,
    set(patch) {
      const changes = typeof patch === 'function' ? patch(state) : patch;
      let changed = false;
      for (const key of Object.keys(changes) as Array<keyof S>) {
        if (!Object.is(state[key], changes[key])) changed = true;
      }
      if (!changed) return;
      const previous = state;
      state = { ...state, ...changes };
      // A listener that unsubscribes others while running must not skip them.
      for (const listener of [...listeners]) listener(state, previous);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
