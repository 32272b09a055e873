// A section's data: read on mount, read again after every change and on
// "Try again".

import { useCallback, useEffect, useRef, useState } from 'preact/hooks';

import { adminErrorMessage } from '../forms/errors';

/**
 * Loads the section's data; `reload` keeps what is shown while it reads again
 * and shows the section's error only when nothing could be read at all.
 */
export function useSectionData<T>(load: () => Promise<T>) {
  const [data, setData] = useState<T | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const generation = useRef(0);
  const loadRef = useRef(load);
  loadRef.current = load;

  const reload = useCallback(async () => {
    const mine = ++generation.current;
    try {
      const next = await loadRef.current();
      if (mine !== generation.current) return;
      setData(next);
      setError(null);
    } catch (failure) {
      if (mine !== generation.current) return;
      setError(adminErrorMessage(failure));
    }
    setLoading(false);
  }, []);

  const retry = useCallback(() => {
    setLoading(true);
    setError(null);
    void reload();
  }, [reload]);

  useEffect(() => {
    void reload();
    return () => {
      generation.current++;
    };
  }, [reload]);

  return { data, error, loading, reload, retry };
}
