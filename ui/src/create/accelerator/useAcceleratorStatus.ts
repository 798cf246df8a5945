// Reads the Accelerator status, again on every accelerator-changed while the screen is shown,
// and runs the screen's changes under one busy label.
import { useCallback, useEffect, useRef, useState } from 'react';
import { acceleratorApi } from '../../bridge/commands';
import { errorText } from '../../bridge/core';
import { onEvent } from '../../bridge/events';
import type { AcceleratorPrefsUpdate, AcceleratorView } from '../../bridge/types';
import { useBusyRun } from '../useBusyRun';

export interface AcceleratorStatusReader {
  view: AcceleratorView | null;
  error: string | null;
  loading: boolean;
  busy: string | null;
  reload: () => void;
  setView: (view: AcceleratorView) => void;
  /** Runs an action under a busy label; its answer becomes the view. False when it failed. */
  apply: (label: string, action: () => Promise<AcceleratorView>) => Promise<boolean>;
  /** The same for an action whose answer is not a view. */
  run: <T>(label: string, action: () => Promise<T>) => Promise<T | undefined>;
  /** Writes Accelerator preferences under a busy label, "Updating" unless named. */
  setPrefs: (update: AcceleratorPrefsUpdate, label?: string) => void;
}

export function useAcceleratorStatus(enabled = true, light = false): AcceleratorStatusReader {
  const [view, setView] = useState<AcceleratorView | null>(null);
  const { busy, error, setError, run } = useBusyRun();
  const [loading, setLoading] = useState(false);
  const generation = useRef(0);

  const reload = useCallback(() => {
    const mine = ++generation.current;
    setLoading(true);
    acceleratorApi.status(light).then(
      (answer) => {
        if (mine !== generation.current) return;
        setView(answer);
        setError(null);
        setLoading(false);
      },
      (err: unknown) => {
        if (mine !== generation.current) return;
        setError(errorText(err));
        setLoading(false);
      },
    );
  }, [light]);

  useEffect(() => {
    if (!enabled) return;
    reload();
    const release = onEvent('accelerator-changed', reload);
    return () => {
      generation.current++;
      release();
    };
  }, [enabled, reload]);

  const apply = useCallback(
    async (label: string, action: () => Promise<AcceleratorView>) => {
      const answer = await run(label, action);
      if (answer === undefined) return false;
      generation.current++;
      setView(answer);
      return true;
    },
    [run],
  );

  const set = useCallback((next: AcceleratorView) => {
    generation.current++;
    setView(next);
  }, []);

  const setPrefs = useCallback(
    (update: AcceleratorPrefsUpdate, label = 'Updating') => void apply(label, () => acceleratorApi.setPrefs(update)),
    [apply],
  );

  return { view, error, loading, busy, reload, setView: set, apply, run, setPrefs };
}
