// One command at a time under a busy label: its failure becomes the screen's error, and the input
// stays. A dialog that shows what its command answered keeps that answer as its result.
import { useCallback, useState } from 'react';
import { errorText } from '../bridge/core';

export interface BusyRun<R = never> {
  /** The running command's label; null while none runs. */
  busy: string | null;
  error: string | null;
  setError: (error: string | null) => void;
  /** Runs a command under a label; undefined when it failed. */
  run: <T>(label: string, action: () => Promise<T>) => Promise<T | undefined>;
  /** The last answer kept by runForResult. */
  result: R | null;
  /** Runs a command under a label; an answer that is not null becomes the result. */
  runForResult: (label: string, action: () => Promise<R | null>) => Promise<void>;
}

export function useBusyRun<R = never>(): BusyRun<R> {
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<R | null>(null);
  const execute = useCallback(async <T,>(label: string, action: () => Promise<T>, keep?: (answer: T) => void): Promise<T | undefined> => {
    setBusy(label);
    setError(null);
    try {
      const answer = await action();
      keep?.(answer);
      return answer;
    } catch (err) {
      setError(errorText(err));
      return undefined;
    } finally {
      setBusy(null);
    }
  }, []);
  const run = useCallback(<T,>(label: string, action: () => Promise<T>) => execute(label, action), [execute]);
  const runForResult = useCallback(
    async (label: string, action: () => Promise<R | null>) => {
      await execute(label, action, (answer) => {
        if (answer !== null) setResult(answer);
      });
    },
    [execute],
  );
  return { busy, error, setError, run, result, runForResult };
}
