// Runs `run` when `key` changes after the first render, never for the first
// one: a form filled from loaded values is reset when those values change
// (after a save and reload), not once more just after it first appears, which
// would throw away what was typed in between.

import { useEffect, useRef } from 'preact/hooks';

export function useOnChange(key: unknown, run: () => void): void {
  const seen = useRef(key);
  useEffect(() => {
    if (Object.is(seen.current, key)) return;
    seen.current = key;
    run();
  }, [key]);
}
