// Loading a section's data: the state AdminSection shows while it loads or
// after it failed, and a reload for "Try again" and after every change.

import { useCallback, useEffect, useRef, useState } from 'preact/hooks';

import { adminErrorMessage } from './errors';

export interface Loaded<T> {
  data: T | null;
  state: { loading: boolean; error: string | null };
  /** Reads again; the data shown stays until the new data arrives. */
  reload: () => Promise<void>;
}

export function useLoad<T>(load: () => Promise<T>): Loaded<T> {
  const [data, setData] = useState<T | null>(null);
  const [state, setState] = useState<{ loading: boolean; error: string | null }>({ loading: true, error: null });
  const generation = useRef(0);
  const hasData = useRef(false);
  const loader = useRef(load);
  loader.current = load;

  const reload = useCallback(async () => {
    const mine = ++generation.current;
    setState({ loading: !hasData.current, error: null });
    try {
      const value = await loader.current();
      if (mine !== generation.current) return;
      hasData.current = true;
      setData(value);
      setState({ loading: false, error: null });
    } catch (error) {
      if (mine !== generation.current) return;
      setState({ loading: false, error: adminErrorMessage(error) });
    }
  }, []);

  useEffect(() => {
    void reload();
    return () => {
      generation.current += 1;
    };
  }, [reload]);

  return { data, state, reload };
}
