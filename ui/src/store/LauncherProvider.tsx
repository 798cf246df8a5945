import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { launcherApi, selfUpdateApi } from '../bridge/commands';
import { errorText, ListenerGroup } from '../bridge/core';
import { listenIn } from '../bridge/events';
import type { LibraryGame, PeerDecision, SelfUpdateStatus, SessionView, UpdateCheckResult } from '../bridge/types';
import { setDateLocale } from '../lib/dates';
import { KnownServersContext, knownServersOf } from '../lib/knownServers';
import { notifyDesktop } from '../lib/notify';
import { isStoreUnreachable, storeReachOf } from '../lib/storeReach';
import { showToast } from '../lib/toasts';
import { publishInstallEvent } from './installEvents';
import { publishInstalledApps } from './installedApps';
import { useInstallOperations, type InstallOperations } from './installOps';
import { CHUNK_MAP_ONLY_KINDS } from './progress';
import {
  initialLauncherState,
  launcherReducer,
  selectedGame,
  SIGNED_OUT,
  type LauncherAction,
  type LauncherUiState,
  type View,
} from './state';

export const PROFILE_REFRESH_MS = 900_000;
export const DOWNLOAD_RUNNING_ERROR = 'Pause or finish the current download, then update.';
/** The launcher-update check: every minute once a quarter of an hour has passed since the last. */
export const SELF_UPDATE_TICK_MS = 60_000;
export const SELF_UPDATE_INTERVAL_MS = 900_000;
/** On window focus, once five minutes have passed since the last check. */
export const SELF_UPDATE_FOCUS_MS = 300_000;

/** What this PC holds without the store: installed apps and added games, as library entries. */
async function localLibrary(): Promise<LibraryGame[]> {
  const [apps, custom] = await Promise.all([
    launcherApi.listApps().catch(() => []),
    launcherApi.listCustomGames().catch(() => []),
  ]);
  return [
    ...apps.map((a) => ({ id: a.app_id, display_name: a.display_name, installed_only: true, installed_version: a.installed_version })),
    ...custom.map((g) => ({ id: g.id, display_name: g.name, custom: true })),
  ];
}

export interface LauncherOperations extends InstallOperations {
  dispatch: (action: LauncherAction) => void;
  setView: (view: View) => void;
  selectGame: (id: string) => void;
  refreshLibrary: () => Promise<LibraryGame[] | null>;
  checkUpdates: (gameId?: string, options?: { fresh?: boolean }) => Promise<UpdateCheckResult | null>;
  refreshProfile: () => Promise<void>;
  avatarFailed: (url: string) => void;
  login: () => Promise<void>;
  cancelLogin: () => Promise<void>;
  logout: () => Promise<void>;
  skipSignIn: () => void;
  showSignIn: () => void;
  dismissSessionEnded: () => void;
  respondPeerAccess: (requestId: number, decision: PeerDecision) => Promise<void>;
  checkLauncherSelfUpdate: () => Promise<void>;
  applyLauncherSelfUpdate: (status?: SelfUpdateStatus | null) => Promise<void>;
  /** Runs the start-up reads again after they failed. */
  retryStartup: () => void;
}

export interface LauncherContextValue extends LauncherUiState, LauncherOperations {
  isAuthenticated: boolean;
  selectedGame: LibraryGame | undefined;
  /** Why the start-up reads failed; the frame shows it in place of the loading screen. */
  startupError: string | null;
  /** Why this launcher cannot install its own updates, as the status says from the first check: then none is offered or fetched. */
  selfUpdateManual: string | null;
}

const LauncherContext = createContext<LauncherContextValue | null>(null);

export function useLauncher(): LauncherContextValue {
  const value = useContext(LauncherContext);
  if (!value) throw new Error('useLauncher must be used within a LauncherProvider');
  return value;
}

/**
 * A reducer whose latest state is also readable synchronously, so that asynchronous operations
 * act on the state as it is when they resume rather than as it was when they started.
 */
function useLatestReducer(initial: () => LauncherUiState) {
  const [state, setState] = useState(initial);
  const ref = useRef(state);
  const dispatch = useCallback((action: LauncherAction) => {
    const next = launcherReducer(ref.current, action);
    if (next === ref.current) return;
    ref.current = next;
    setState(next);
  }, []);
  return [state, ref, dispatch] as const;
}

export function LauncherProvider({ children }: { children: ReactNode }) {
  const [state, ref, dispatch] = useLatestReducer(initialLauncherState);
  const [startupError, setStartupError] = useState<string | null>(null);
  const lastAnnounced = useRef<string | null>(null);
  const lastFailedPicture = useRef<string | null>(null);
  const lastSelfUpdateCheck = useRef(0);
  const selfUpdateCheckRunning = useRef(false);
  const selfUpdateDownloadRunning = useRef(false);
  const lastSelfUpdateAnnounced = useRef<string | null>(null);
  // The apply operation, for the first check, which is defined before it.
  const applySelfUpdateRef = useRef<(status?: SelfUpdateStatus | null) => Promise<void>>(async () => {});
  const alive = useRef(true);

  const refreshProfile = useCallback(async () => {
    const epoch = ref.current.sessionEpoch;
    try {
      const profile = await launcherApi.fetchProfile();
      // An answer read for an account that has signed out since belongs to nobody.
      if (ref.current.sessionEpoch === epoch) dispatch({ type: 'set_profile', profile });
    } catch (err) {
      console.error('fetch_profile failed', errorText(err));
    }
  }, [dispatch, ref]);

  const checkUpdates = useCallback(
    async (gameId?: string, options?: { fresh?: boolean }): Promise<UpdateCheckResult | null> => {
      const id = gameId ?? ref.current.selectedGameId;
      if (!id) {
        dispatch({ type: 'set_update_status', status: null });
        return null;
      }
      const entry = ref.current.library.find((g) => g.id === id);
      if (entry?.installed_only) {
        const status: UpdateCheckResult = { kind: 'up_to_date', version: entry.installed_version ?? '' };
        dispatch({ type: 'set_update_status', status });
        return status;
      }
      const epoch = ref.current.sessionEpoch;
      let status: UpdateCheckResult;
      try {
        status = await launcherApi.checkForUpdates(id, options?.fresh ?? false);
      } catch (err) {
        console.error('check_for_updates failed', errorText(err));
        return null;
      }
      // A failed check says nothing of what is on disk, so the page goes by the installed-apps
      // list; it is read now, so that a game uninstalled since it was last read is not offered.
      const apps = status.kind === 'error' ? await launcherApi.listApps().catch(() => null) : null;
      const reached = storeReachOf(status);
      if (reached !== null) dispatch({ type: 'set_store_unreachable', value: !reached });
      if (ref.current.sessionEpoch !== epoch) return null;
      if (apps) publishInstalledApps(apps);
      // An answer for a game that is no longer selected must not show on the selected one.
      if (ref.current.selectedGameId === id) dispatch({ type: 'set_update_status', status });
      // Only an installed game has an update to tell about; a first install is no news.
      if (status.kind === 'available' && status.installed_version && status.available_version !== lastAnnounced.current) {
        lastAnnounced.current = status.available_version;
        const name = entry?.display_name || id;
        void launcherApi.getSettings().then(
          (settings) => {
            if (!settings.notifications?.update_available) return;
            void notifyDesktop(
              status.kind === 'available' && status.older ? 'Older version available' : 'Update available',
              `${name} ${status.kind === 'available' ? status.available_version : ''} is ready to download.`,
            );
          },
          () => {},
        );
      }
      return status;
    },
    [dispatch, ref],
  );

  const refreshLibrary = useCallback(async (): Promise<LibraryGame[] | null> => {
    const epoch = ref.current.sessionEpoch;
    let library: LibraryGame[];
    try {
      library = await launcherApi.getLibrary();
    } catch (err) {
      console.error('get_library failed', errorText(err));
      if (isStoreUnreachable(errorText(err))) dispatch({ type: 'set_store_unreachable', value: true });
      if (ref.current.sessionEpoch !== epoch) return null;
      dispatch({ type: 'set_library_error', error: errorText(err) });
      // Without the store, what is on this PC stays reachable: installed apps and added games.
      const local = await localLibrary();
      if (ref.current.sessionEpoch !== epoch || ref.current.libraryError === null) return null;
      if (ref.current.library.length === 0 && local.length > 0) {
        dispatch({ type: 'set_library', library: local });
        dispatch({ type: 'set_selected_game', gameId: local[0].id });
        void checkUpdates(local[0].id);
      }
      return null;
    }
    dispatch({ type: 'set_store_unreachable', value: false });
    if (ref.current.sessionEpoch !== epoch) return null;
    dispatch({ type: 'set_library_error', error: null });
    dispatch({ type: 'set_library', library });
    const selected = ref.current.selectedGameId;
    if (selected !== null && library.some((g) => g.id === selected)) return library;
    if (library.length > 0) {
      dispatch({ type: 'set_selected_game', gameId: library[0].id });
      void checkUpdates(library[0].id);
    } else {
      dispatch({ type: 'set_selected_game', gameId: null });
      dispatch({ type: 'set_update_status', status: null });
    }
    return library;
  }, [checkUpdates, dispatch, ref]);

  const clearAccount = useCallback(() => {
    dispatch({ type: 'set_profile', profile: null });
    dispatch({ type: 'set_library', library: [] });
    dispatch({ type: 'set_library_error', error: null });
    dispatch({ type: 'set_selected_game', gameId: null });
    dispatch({ type: 'set_update_status', status: null });
  }, [dispatch]);

  const firstSelfUpdateCheck = useCallback(async () => {
    lastSelfUpdateCheck.current = Date.now();
    try {
      const status = await selfUpdateApi.checkSelfUpdate();
      dispatch({ type: 'set_self_update', status });
      dispatch({ type: 'set_self_update_checking', checking: false, checkedAt: Date.now() });
      // An update found at start is applied at once, without waiting for a click.
      if (status.available) void applySelfUpdateRef.current(status);
    } catch (err) {
      console.error('check_self_update failed', errorText(err));
    }
  }, [dispatch]);

  // Steps 7 to 11 of the start-up; a failed configuration read stops here with its error shown.
  const boot = useCallback(async () => {
    setStartupError(null);
    let config;
    try {
      config = await launcherApi.getConfig();
    } catch (err) {
      console.error('get_config failed', errorText(err));
      if (alive.current) setStartupError(errorText(err));
      return;
    }
    if (!alive.current) return;
    setDateLocale(config.date_locale);
    dispatch({ type: 'set_config', config });
    // No session that can be read is no session: the sign-in screen (or, when sign-in is not
    // required, the frame) is what the user can go on from.
    let session: SessionView = SIGNED_OUT;
    try {
      session = await launcherApi.currentSession();
    } catch (err) {
      console.error('current_session failed', errorText(err));
    }
    if (!alive.current) return;
    dispatch({ type: 'set_session', session });
    dispatch({ type: 'set_bootstrapped', value: true });
    void firstSelfUpdateCheck();
    if (session.authenticated) {
      void refreshProfile();
      await refreshLibrary();
    }
  }, [dispatch, firstSelfUpdateCheck, refreshLibrary, refreshProfile]);

  useEffect(() => {
    alive.current = true;
    const group = new ListenerGroup();
    void (async () => {
      await listenIn(group, 'peer-access-request', (request) => dispatch({ type: 'add_peer_request', request }));
      await listenIn(group, 'peer-access-withdrawn', (p) => dispatch({ type: 'remove_peer_request', requestId: p.requestId }));
      launcherApi.listPeerAccess().then(
        (snapshot) => dispatch({ type: 'set_peer_requests', requests: snapshot.pending ?? [] }),
        () => {},
      );
      await listenIn(group, 'session-changed', ({ session, reason }) => {
        dispatch({ type: 'set_session', session });
        if (!session.authenticated) {
          clearAccount();
          dispatch({ type: 'set_session_ended', reason });
        }
      });
      await listenIn(group, 'login-finished', ({ session, error, warning }) => {
        if (error) {
          dispatch({ type: 'set_login_pending', pending: false, error });
          return;
        }
        if (warning) showToast({ kind: 'warning', message: warning, duration: 0 });
        dispatch({ type: 'set_session', session });
        dispatch({ type: 'set_session_ended', reason: null });
        dispatch({ type: 'set_login_pending', pending: false, error: null });
        void refreshProfile();
        void refreshLibrary();
      });
      await listenIn(group, 'update-progress', publishInstallEvent);
      await listenIn(group, 'update-progress', (event) => {
        if (!CHUNK_MAP_ONLY_KINDS.has(event.kind)) dispatch({ type: 'update_event', event });
      });
      if (!group.isTornDown) await boot();
    })();
    return () => {
      alive.current = false;
      group.tearDown();
    };
  }, [boot, clearAccount, dispatch, refreshLibrary, refreshProfile]);

  // The quarter-hourly refresh of the profile and of the selected game's update check.
  useEffect(() => {
    const timer = setInterval(() => {
      const s = ref.current;
      if (!s.session.authenticated) return;
      void refreshProfile();
      if (!s.updateProgress.running && !s.updatePaused && s.selectedGameId) void checkUpdates();
    }, PROFILE_REFRESH_MS);
    return () => clearInterval(timer);
  }, [checkUpdates, ref, refreshProfile]);

  const login = useCallback(async () => {
    dispatch({ type: 'set_login_pending', pending: true, error: null });
    try {
      const attempt = await launcherApi.beginLogin();
      dispatch({ type: 'set_login_link', link: { url: attempt.url, opened: attempt.opened } });
    } catch (err) {
      dispatch({ type: 'set_login_pending', pending: false, error: errorText(err) });
    }
  }, [dispatch]);

  // The background download of an offered build: single-flight; an apply started meanwhile keeps
  // its answer from overwriting the status. A failure is only logged; the next check tries again.
  // A build held back after its signature check failed comes back as a status that offers none.
  const downloadLauncherSelfUpdate = useCallback(async () => {
    if (selfUpdateDownloadRunning.current) return;
    selfUpdateDownloadRunning.current = true;
    try {
      const status = await selfUpdateApi.downloadSelfUpdate();
      if (!ref.current.selfUpdateInstalling) dispatch({ type: 'set_self_update', status });
    } catch (err) {
      console.error('download_self_update failed', errorText(err));
    } finally {
      selfUpdateDownloadRunning.current = false;
    }
  }, [dispatch, ref]);

  // The periodic and manual check. Single-flight, and it gives way to an update being applied.
  const checkLauncherSelfUpdate = useCallback(async () => {
    if (selfUpdateCheckRunning.current || ref.current.selfUpdateInstalling) return;
    selfUpdateCheckRunning.current = true;
    lastSelfUpdateCheck.current = Date.now();
    dispatch({ type: 'set_self_update_checking', checking: true });
    dispatch({ type: 'set_self_update_error', error: null });
    try {
      const status = await selfUpdateApi.checkSelfUpdate();
      if (!ref.current.selfUpdateInstalling) {
        const known = ref.current.selfUpdate;
        // A failed check does not take back an update that is already offered; a build held
        // back after its signature check failed is no longer offered.
        if (status.error && known?.available && !status.held_back_version) {
          dispatch({ type: 'set_self_update', status: { ...known, error: status.error } });
        } else {
          dispatch({ type: 'set_self_update', status });
          if (status.available) {
            const version = status.latest_version;
            if (version && version !== lastSelfUpdateAnnounced.current) {
              lastSelfUpdateAnnounced.current = version;
              void launcherApi.getSettings().then(
                (settings) => {
                  if (settings.notifications?.update_available) {
                    void notifyDesktop('Update available', `Launcher ${version} is ready to install.`);
                  }
                },
                () => {},
              );
            }
            // A build this launcher cannot install is not fetched for nothing.
            if (!status.ready && !status.cannot_install) void downloadLauncherSelfUpdate();
          }
        }
      }
      selfUpdateCheckRunning.current = false;
      dispatch({ type: 'set_self_update_checking', checking: false, checkedAt: Date.now() });
    } catch (err) {
      // The command itself failed (it reports its own failures inside the status): nothing is
      // known, so nothing is claimed.
      console.error('check_self_update failed', errorText(err));
      selfUpdateCheckRunning.current = false;
      dispatch({ type: 'set_self_update_checking', checking: false, checkedAt: null });
    }
  }, [dispatch, downloadLauncherSelfUpdate, ref]);

  const applyLauncherSelfUpdate = useCallback(
    async (given?: SelfUpdateStatus | null) => {
      const status = given ?? ref.current.selfUpdate;
      // A launcher that cannot install its updates is not asked to: it says where the new version is.
      if (!status?.available || status.cannot_install || ref.current.selfUpdateInstalling) return;
      if (ref.current.updateProgress.running) {
        dispatch({ type: 'set_self_update_error', error: DOWNLOAD_RUNNING_ERROR });
        return;
      }
      dispatch({ type: 'set_self_update_error', error: null });
      dispatch({ type: 'set_self_update_installing', installing: true });
      dispatch({ type: 'set_self_update_progress', progress: { downloaded: 0 } });
      // Progress of a download that the apply makes itself; heard only while the apply runs.
      const group = new ListenerGroup();
      const listening = listenIn(group, 'self-update-progress', (event) => {
        if (event.kind === 'finished') {
          dispatch({ type: 'set_self_update_progress', progress: { downloaded: event.downloaded, total: event.downloaded } });
        } else {
          dispatch({
            type: 'set_self_update_progress',
            progress: { downloaded: event.downloaded, total: event.content_length ?? null },
          });
        }
      }).catch((err) => console.error('listening to self-update-progress failed', errorText(err)));
      try {
        await listening;
        // Normally the launcher restarts before this answers.
        const heldBack = await selfUpdateApi.applySelfUpdate();
        dispatch({ type: 'set_self_update_installing', installing: false });
        dispatch({
          type: 'set_self_update',
          status: heldBack ?? { ...status, available: false, latest_version: null, ready: false },
        });
      } catch (err) {
        dispatch({ type: 'set_self_update_error', error: errorText(err) });
        dispatch({ type: 'set_self_update_installing', installing: false });
      } finally {
        group.tearDown();
      }
    },
    [dispatch, ref],
  );
  applySelfUpdateRef.current = applyLauncherSelfUpdate;

  // The launcher-update timers: the minute tick and window focus, both once bootstrapped.
  useEffect(() => {
    const tick = setInterval(() => {
      if (!ref.current.bootstrapped) return;
      if (Date.now() - lastSelfUpdateCheck.current >= SELF_UPDATE_INTERVAL_MS) void checkLauncherSelfUpdate();
    }, SELF_UPDATE_TICK_MS);
    const onFocus = () => {
      if (!ref.current.bootstrapped) return;
      if (ref.current.selfUpdateError) dispatch({ type: 'set_self_update_error', error: null });
      if (Date.now() - lastSelfUpdateCheck.current >= SELF_UPDATE_FOCUS_MS) void checkLauncherSelfUpdate();
    };
    window.addEventListener('focus', onFocus);
    return () => {
      clearInterval(tick);
      window.removeEventListener('focus', onFocus);
    };
  }, [checkLauncherSelfUpdate, dispatch, ref]);

  // The refusal during a game download goes once that download ends.
  const gameDownloadRunning = state.updateProgress.running;
  useEffect(() => {
    if (!gameDownloadRunning && ref.current.selfUpdateError === DOWNLOAD_RUNNING_ERROR) {
      dispatch({ type: 'set_self_update_error', error: null });
    }
  }, [dispatch, gameDownloadRunning, ref]);

  const installOperations = useInstallOperations(ref, dispatch, checkUpdates, DOWNLOAD_RUNNING_ERROR);

  const operations = useMemo<LauncherOperations>(
    () => ({
      ...installOperations,
      dispatch,
      setView: (view) => dispatch({ type: 'set_view', view }),
      selectGame: (id) => {
        dispatch({ type: 'set_selected_game', gameId: id });
        dispatch({ type: 'set_view', view: 'game' });
        void checkUpdates(id);
      },
      refreshLibrary,
      checkUpdates,
      refreshProfile,
      avatarFailed: (url) => {
        if (url === lastFailedPicture.current) return;
        lastFailedPicture.current = url;
        console.info('profile picture failed to load; refreshing the profile');
        void refreshProfile();
      },
      login,
      cancelLogin: async () => {
        try {
          await launcherApi.cancelLogin();
        } catch (err) {
          console.error('cancel_login failed', errorText(err));
        }
        dispatch({ type: 'set_login_pending', pending: false, error: null });
      },
      logout: async () => {
        try {
          await launcherApi.logout();
        } catch (err) {
          // Still signed in: say so rather than leave the button doing nothing.
          console.error('logout failed', errorText(err));
          showToast({ kind: 'error', message: `Sign out failed: ${errorText(err)}` });
          return;
        }
        dispatch({ type: 'set_session', session: SIGNED_OUT });
        clearAccount();
        dispatch({ type: 'set_session_ended', reason: null });
        dispatch({ type: 'set_sign_in_skipped', skipped: false });
      },
      skipSignIn: () => dispatch({ type: 'set_sign_in_skipped', skipped: true }),
      showSignIn: () => {
        dispatch({ type: 'set_sign_in_skipped', skipped: false });
        // Without required sign-in the sign-in screen would not appear by itself.
        if (ref.current.config?.require_login === false) void login();
      },
      dismissSessionEnded: () => dispatch({ type: 'set_session_ended', reason: null }),
      respondPeerAccess: async (requestId, decision) => {
        try {
          const snapshot = await launcherApi.respondPeerAccess(requestId, decision);
          dispatch({ type: 'set_peer_requests', requests: snapshot.pending ?? [] });
        } catch (err) {
          console.error('respond_peer_access failed', errorText(err));
          dispatch({ type: 'remove_peer_request', requestId });
        }
      },
      retryStartup: () => void boot(),
      checkLauncherSelfUpdate,
      applyLauncherSelfUpdate,
    }),
    [
      applyLauncherSelfUpdate,
      boot,
      checkLauncherSelfUpdate,
      checkUpdates,
      clearAccount,
      dispatch,
      installOperations,
      login,
      ref,
      refreshLibrary,
      refreshProfile,
    ],
  );

  const value = useMemo<LauncherContextValue>(
    () => ({
      ...state,
      ...operations,
      isAuthenticated: state.session.authenticated,
      selfUpdateManual: state.selfUpdate?.cannot_install ?? null,
      selectedGame: selectedGame(state),
      startupError,
    }),
    [operations, startupError, state],
  );

  const servers = useMemo(() => knownServersOf(state.config), [state.config]);
  return (
    <LauncherContext.Provider value={value}>
      <KnownServersContext.Provider value={servers}>{children}</KnownServersContext.Provider>
    </LauncherContext.Provider>
  );
}
