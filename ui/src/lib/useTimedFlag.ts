import { useCallback, useEffect, useRef, useState } from 'react';

/** A flag that goes back to false by itself `ms` after it was raised (or at once on reset). */
export function useTimedFlag(ms: number): [boolean, () => void, () => void] {
  const [on, setOn] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const clear = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);
  const raise = useCallback(() => {
    clear();
    setOn(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      setOn(false);
    }, ms);
  }, [clear, ms]);
  const reset = useCallback(() => {
    clear();
    setOn(false);
  }, [clear]);
  useEffect(() => clear, [clear]);
  return [on, raise, reset];
}
