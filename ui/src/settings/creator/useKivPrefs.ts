import { useCallback, useEffect, useRef, useState } from 'react';
import { kivApi } from '../../bridge/commands';
import { errorText } from '../../bridge/core';
import type { KivPrefs } from '../../bridge/types';

export interface KivPrefsReader {
  prefs: KivPrefs | null;
  busy: boolean;
  error: string | null;
  /** Runs a preference command; its answer becomes the preferences, a failure the error. */
  run: (action: () => Promise<unknown>) => Promise<boolean>;
}

/** Reads kiv_prefs once; a failed command keeps the preferences there were. */
export function useKivPrefs(): KivPrefsReader {
  const [prefs, setPrefs] = useState<KivPrefs | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);

  const run = useCallback(async (action: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      const next = (await action()) as KivPrefs;
      if (alive.current) setPrefs(next);
      return true;
    } catch (err) {
      if (alive.current) setError(errorText(err));
      return false;
    } finally {
      if (alive.current) setBusy(false);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void run(() => kivApi.prefs());
    return () => {
      alive.current = false;
    };
  }, [run]);

  return { prefs, busy, error, run };
}

export interface ApprovedSource {
  key: string;
  kind: 'Repository' | 'Publisher';
  who: string;
}

/** Approved repositories first, then approved publishers. */
export function approvedSources(prefs: KivPrefs): ApprovedSource[] {
  return [
    ...prefs.approvedRepositories.map((url) => ({ key: `repo:${url}`, kind: 'Repository' as const, who: url })),
    ...prefs.approvedPublishers.map((id) => ({ key: `publisher:${id}`, kind: 'Publisher' as const, who: id })),
  ];
}
