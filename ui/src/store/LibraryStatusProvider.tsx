import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { launcherApi } from '../bridge/commands';
import { errorText } from '../bridge/core';
import type { AppListEntry, LibraryGame, UpdateCheckResult } from '../bridge/types';
import { storeReachOf } from '../lib/storeReach';
import { onInstalledApps } from './installedApps';
import { PROFILE_REFRESH_MS, useLauncher } from './LauncherProvider';

export interface LibraryStatusValue {
  statuses: Record<string, UpdateCheckResult>;
  apps: Record<string, AppListEntry>;
  checking: Record<string, boolean>;
  updatesAvailable: number;
  recheck: (gameId: string, fresh?: boolean) => Promise<void>;
  recheckAll: (fresh?: boolean) => Promise<void>;
  /** Reads the installed-apps list again. */
  refreshApps: () => Promise<void>;
}

const LibraryStatusContext = createContext<LibraryStatusValue | null>(null);

export function useLibraryStatus(): LibraryStatusValue {
  const value = useContext(LibraryStatusContext);
  if (!value) throw new Error('useLibraryStatus must be used within a LibraryStatusProvider');
  return value;
}

/** Installed games with a newer version on their channel; roll-backs and first installs do not count. */
export function countUpdatesAvailable(library: LibraryGame[], statuses: Record<string, UpdateCheckResult>): number {
  return library.filter((game) => {
    const s = statuses[game.id];
    return s?.kind === 'available' && !!s.installed_version && !s.older;
  }).length;
}

/** An update-check result and an installed-app record for every game of the library. */
export function LibraryStatusProvider({ children }: { children: ReactNode }) {
  const { library, isAuthenticated, updateStatus, selectedGameId, updateProgress, sessionEpoch, dispatch } = useLauncher();
  const [statuses, setStatuses] = useState<Record<string, UpdateCheckResult>>({});
  const [apps, setApps] = useState<Record<string, AppListEntry>>({});
  const [checking, setChecking] = useState<Record<string, boolean>>({});
  const libraryRef = useRef(library);
  libraryRef.current = library;
  // Answers read under an account that has signed out since are dropped, and its results go.
  const epochRef = useRef(sessionEpoch);
  epochRef.current = sessionEpoch;
  useEffect(() => {
    setStatuses({});
    setApps({});
    setChecking({});
  }, [sessionEpoch]);

  const recheck = useCallback(async (gameId: string, fresh = false) => {
    const entry = libraryRef.current.find((g) => g.id === gameId);
    if (!entry || entry.installed_only) return;
    const epoch = epochRef.current;
    setChecking((c) => ({ ...c, [gameId]: true }));
    let status: UpdateCheckResult;
    try {
      status = await launcherApi.checkForUpdates(gameId, fresh);
      const reached = storeReachOf(status);
      if (reached !== null) dispatch({ type: 'set_store_unreachable', value: !reached });
    } catch (err) {
      status = { kind: 'error', message: errorText(err) };
    }
    if (epochRef.current !== epoch) return;
    setStatuses((s) => ({ ...s, [gameId]: status }));
    setChecking((c) => {
      const next = { ...c };
      delete next[gameId];
      return next;
    });
  }, [dispatch]);

  const refreshApps = useCallback(async () => {
    const epoch = epochRef.current;
    await launcherApi.listApps().then(
      (list) => epochRef.current === epoch && setApps(Object.fromEntries(list.map((app) => [app.app_id, app]))),
      (err) => console.error('list_apps failed', errorText(err)),
    );
  }, []);

  // A newer list read or answered elsewhere replaces this one.
  useEffect(() => onInstalledApps((list) => setApps(Object.fromEntries(list.map((app) => [app.app_id, app])))), []);

  const recheckAll = useCallback(
    async (fresh = false) => {
      await Promise.all([refreshApps(), ...libraryRef.current.map((g) => recheck(g.id, fresh))]);
    },
    [recheck, refreshApps],
  );

  // Not at mount: only when the library's ids or the sign-in state change.
  const libraryIds = library.map((g) => g.id).join('\n');
  const mounted = useRef(false);
  useEffect(() => {
    if (!mounted.current) {
      mounted.current = true;
      return;
    }
    void recheckAll();
  }, [libraryIds, isAuthenticated, recheckAll]);

  useEffect(() => {
    const timer = setInterval(() => void recheckAll(), PROFILE_REFRESH_MS);
    return () => clearInterval(timer);
  }, [recheckAll]);

  const wasRunning = useRef(updateProgress.running);
  useEffect(() => {
    if (wasRunning.current && !updateProgress.running) void recheckAll();
    wasRunning.current = updateProgress.running;
  }, [updateProgress.running, recheckAll]);

  useEffect(() => {
    if (updateStatus && selectedGameId) void recheck(selectedGameId);
  }, [updateStatus, selectedGameId, recheck]);

  const value = useMemo<LibraryStatusValue>(
    () => ({ statuses, apps, checking, updatesAvailable: countUpdatesAvailable(library, statuses), recheck, recheckAll, refreshApps }),
    [statuses, apps, checking, library, recheck, recheckAll, refreshApps],
  );
  return <LibraryStatusContext.Provider value={value}>{children}</LibraryStatusContext.Provider>;
}
