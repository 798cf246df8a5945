// One busy label per screen: a command runs under it, its failure becomes the screen's error.
import { useCallback, useState } from 'react';
import { errorText } from '../../bridge/core';

export interface BusyRun {
  busy: string | null;
  error: string | null;
  setError: (error: string | null) => void;
  run: <T>(label: string, action: () => Promise<T>) => Promise<T | undefined>;
}

export function useBusyRun(): BusyRun {
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const run = useCallback(async <T,>(label: string, action: () => Promise<T>): Promise<T | undefined> => {
    setBusy(label);
    setError(null);
    try {
      return await action();
    } catch (err) {
      setError(errorText(err));
      return undefined;
    } finally {
      setBusy(null);
    }
  }, []);
  return { busy, error, setError, run };
}
