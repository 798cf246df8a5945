import type {
  AppConfig,
  LibraryGame,
  PeerAccessRequest,
  Profile,
  SelfUpdateStatus,
  SessionView,
  UpdateCheckResult,
} from '../bridge/types';
import type { InstallProgressEvent } from '../bridge/events';
import { applyProgressEvent, buildResult, freshProgress, startClock, stopClock, type InstallMode, type UpdateProgress, type UpdateResult } from './progress';

/** What a run that failed was doing: an install in its mode, or a move of the game's folder. */
export type FailedRun = InstallMode | 'move';

/** A run of a game's files that failed: whose, what it was, and the launcher's words for why. */
export interface InstallFailure {
  gameId: string;
  /** The game's name when it failed, for where the library no longer lists it. */
  name: string;
  mode: FailedRun;
  message: string;
}

export type View = 'game' | 'create' | 'chat' | 'downloads' | 'settings' | 'profile';

export interface LoginLink {
  url: string;
  opened: boolean;
}

export interface SelfUpdateProgress {
  downloaded: number;
  total?: number | null;
}

/** What more than one screen needs, held by LauncherProvider. */
export interface LauncherUiState {
  config: AppConfig | null;
  session: SessionView;
  profile: Profile | null;
  library: LibraryGame[];
  /** Why the last library read failed; cleared by the next one that succeeds. */
  libraryError: string | null;
  /** The last answer from the store, or the lack of one, said it cannot be reached. */
  storeUnreachable: boolean;
  /**
   * What the launcher last failed to reach, the store or the download server; null once the
   * last of them it tried answered. The account's status follows it.
   */
  unreached: Unreached;
  selectedGameId: string | null;
  loginPending: boolean;
  loginError: string | null;
  loginLink: LoginLink | null;
  signInSkipped: boolean;
  updateStatus: UpdateCheckResult | null;
  updateProgress: UpdateProgress;
  updateResult: UpdateResult | null;
  updatePaused: boolean;
  updatePausing: boolean;
  updateGameId: string | null;
  /** An install was asked for and its request has not been answered yet. */
  installStarting: boolean;
  /**
   * The last failed install, update, roll-back, repair or move of each game, by game id: kept
   * until the game's next run starts, its files are discarded, or the user dismisses it.
   */
  installFailures: Readonly<Record<string, InstallFailure>>;
  selfUpdate: SelfUpdateStatus | null;
  selfUpdateInstalling: boolean;
  selfUpdateProgress: SelfUpdateProgress | null;
  selfUpdateChecking: boolean;
  selfUpdateCheckedAt: number | null;
  selfUpdateError: string | null;
  view: View;
  bootstrapped: boolean;
  sessionEnded: string | null;
  peerRequests: PeerAccessRequest[];
  /** Rises whenever the signed-in account changes: answers read under an older one are dropped. */
  sessionEpoch: number;
}

export type Unreached = 'store' | 'download' | null;

export const SIGNED_OUT: SessionView = { authenticated: false, user_handle: null };

export function initialLauncherState(): LauncherUiState {
  return {
    config: null,
    session: SIGNED_OUT,
    profile: null,
    library: [],
    libraryError: null,
    storeUnreachable: false,
    unreached: null,
    selectedGameId: null,
    loginPending: false,
    loginError: null,
    loginLink: null,
    signInSkipped: false,
    updateStatus: null,
    updateProgress: freshProgress(),
    updateResult: null,
    updatePaused: false,
    updatePausing: false,
    updateGameId: null,
    installStarting: false,
    installFailures: {},
    selfUpdate: null,
    selfUpdateInstalling: false,
    selfUpdateProgress: null,
    selfUpdateChecking: false,
    selfUpdateCheckedAt: null,
    selfUpdateError: null,
    view: 'game',
    bootstrapped: false,
    sessionEnded: null,
    peerRequests: [],
    sessionEpoch: 0,
  };
}

export type LauncherAction =
  | { type: 'set_config'; config: AppConfig | null }
  | { type: 'set_session'; session: SessionView }
  | { type: 'set_session_ended'; reason: string | null }
  | { type: 'add_peer_request'; request: PeerAccessRequest }
  | { type: 'remove_peer_request'; requestId: number }
  | { type: 'set_peer_requests'; requests: PeerAccessRequest[] }
  | { type: 'set_profile'; profile: Profile | null }
  | { type: 'set_library'; library: LibraryGame[] }
  | { type: 'set_library_error'; error: string | null }
  | { type: 'set_store_unreachable'; value: boolean }
  | { type: 'set_install_starting'; value: boolean }
  | { type: 'set_install_failure'; failure: InstallFailure }
  | { type: 'clear_install_failure'; gameId: string }
  | { type: 'set_selected_game'; gameId: string | null }
  | { type: 'set_login_pending'; pending: boolean; error?: string | null }
  | { type: 'set_login_link'; link: LoginLink | null }
  | { type: 'set_sign_in_skipped'; skipped: boolean }
  | { type: 'set_update_status'; status: UpdateCheckResult | null }
  | { type: 'set_update_progress'; progress: UpdateProgress }
  | { type: 'patch_update_progress'; patch: Partial<UpdateProgress> }
  | { type: 'update_event'; event: InstallProgressEvent }
  /** The install command has answered: nothing runs, and the transfer's clock stops. */
  | { type: 'end_update_run' }
  | { type: 'finish_update'; gameId: string; version: string }
  | { type: 'set_update_result'; result: UpdateResult | null }
  | { type: 'set_update_paused'; value: boolean }
  | { type: 'set_update_game'; gameId: string | null }
  | { type: 'set_update_pausing'; value: boolean }
  | { type: 'set_self_update'; status: SelfUpdateStatus | null }
  | { type: 'set_self_update_installing'; installing: boolean }
  | { type: 'set_self_update_progress'; progress: SelfUpdateProgress | null }
  | { type: 'set_self_update_checking'; checking: boolean; checkedAt?: number | null }
  | { type: 'set_self_update_error'; error: string | null }
  | { type: 'set_view'; view: View }
  | { type: 'set_bootstrapped'; value: boolean };

export function launcherReducer(state: LauncherUiState, action: LauncherAction): LauncherUiState {
  switch (action.type) {
    case 'set_config':
      return { ...state, config: action.config };
    case 'set_session': {
      const same =
        state.session.authenticated === action.session.authenticated && state.session.user_handle === action.session.user_handle;
      return { ...state, session: action.session, sessionEpoch: same ? state.sessionEpoch : state.sessionEpoch + 1 };
    }
    case 'set_session_ended':
      return { ...state, sessionEnded: action.reason };
    case 'add_peer_request':
      if (state.peerRequests.some((r) => r.requestId === action.request.requestId)) return state;
      return { ...state, peerRequests: [...state.peerRequests, action.request] };
    case 'remove_peer_request':
      return { ...state, peerRequests: state.peerRequests.filter((r) => r.requestId !== action.requestId) };
    case 'set_peer_requests':
      return { ...state, peerRequests: action.requests };
    case 'set_profile':
      return { ...state, profile: action.profile };
    case 'set_library':
      return { ...state, library: action.library };
    case 'set_library_error':
      return state.libraryError === action.error ? state : { ...state, libraryError: action.error };
    case 'set_store_unreachable': {
      const unreached: Unreached = action.value ? 'store' : null;
      if (state.storeUnreachable === action.value && state.unreached === unreached) return state;
      return { ...state, storeUnreachable: action.value, unreached };
    }
    case 'set_install_starting':
      return state.installStarting === action.value ? state : { ...state, installStarting: action.value };
    case 'set_install_failure':
      return { ...state, installFailures: { ...state.installFailures, [action.failure.gameId]: action.failure } };
    case 'clear_install_failure': {
      if (!(action.gameId in state.installFailures)) return state;
      const rest = { ...state.installFailures };
      delete rest[action.gameId];
      return { ...state, installFailures: rest };
    }
    case 'set_selected_game':
      return { ...state, selectedGameId: action.gameId };
    case 'set_login_pending':
      return {
        ...state,
        loginPending: action.pending,
        loginError: action.error !== undefined ? action.error : state.loginError,
        loginLink: action.pending ? state.loginLink : null,
      };
    case 'set_login_link':
      return { ...state, loginLink: action.link };
    case 'set_sign_in_skipped':
      return { ...state, signInSkipped: action.skipped };
    case 'set_update_status':
      return { ...state, updateStatus: action.status };
    case 'set_update_progress':
      return { ...state, updateProgress: action.progress };
    case 'patch_update_progress':
      return { ...state, updateProgress: { ...state.updateProgress, ...action.patch } };
    case 'update_event': {
      const folded = applyProgressEvent(state.updateProgress, action.event);
      // A pause asked for counts no time while the run winds down.
      const next = state.updatePausing ? stopClock(folded) : folded;
      const unreached = unreachedAfter(state, action.event);
      if (next === state.updateProgress && unreached === state.unreached) return state;
      return { ...state, updateProgress: next, unreached };
    }
    case 'end_update_run':
      return { ...state, updateProgress: { ...stopClock(state.updateProgress), running: false } };
    case 'finish_update':
      return {
        ...state,
        updateResult: buildResult(state.updateProgress, action.gameId, action.version),
      };
    case 'set_update_result':
      return { ...state, updateResult: action.result };
    case 'set_update_paused':
      return { ...state, updatePaused: action.value };
    case 'set_update_game':
      return { ...state, updateGameId: action.gameId };
    case 'set_update_pausing': {
      // The time from a pause asked for to the run's answer is no transfer; a pause refused goes on counting.
      const p = state.updateProgress;
      const updateProgress = action.value ? stopClock(p) : p.running ? startClock(p) : p;
      return { ...state, updatePausing: action.value, updateProgress };
    }
    case 'set_self_update':
      return { ...state, selfUpdate: action.status };
    case 'set_self_update_installing':
      return { ...state, selfUpdateInstalling: action.installing };
    case 'set_self_update_progress':
      return { ...state, selfUpdateProgress: action.progress };
    case 'set_self_update_checking':
      return {
        ...state,
        selfUpdateChecking: action.checking,
        selfUpdateCheckedAt: action.checkedAt !== undefined ? action.checkedAt : state.selfUpdateCheckedAt,
      };
    case 'set_self_update_error':
      return action.error === state.selfUpdateError ? state : { ...state, selfUpdateError: action.error };
    case 'set_view':
      return { ...state, view: action.view };
    case 'set_bootstrapped':
      return { ...state, bootstrapped: action.value };
  }
}

/**
 * A download's network sample tells of the download server: it sends nothing and the client
 * retries, or bytes came since the last sample. A sample that tells neither changes nothing.
 */
function unreachedAfter(state: LauncherUiState, e: InstallProgressEvent): Unreached {
  if (e.kind !== 'network') return state.unreached;
  if (e.unreachable) return 'download';
  return e.bytes_received > state.updateProgress.bytesDownloaded ? null : state.unreached;
}

export const isAuthenticated = (s: LauncherUiState) => s.session.authenticated;

export const selectedGame = (s: LauncherUiState): LibraryGame | undefined =>
  s.selectedGameId === null ? undefined : s.library.find((g) => g.id === s.selectedGameId);

/** Sign-in is required unless the configuration says otherwise. */
export const requiresLogin = (s: LauncherUiState) => s.config?.require_login !== false;

export type FrameMode = 'loading' | 'sign-in' | 'main';

export function frameMode(s: LauncherUiState): FrameMode {
  if (!s.bootstrapped) return 'loading';
  if (requiresLogin(s) && !s.session.authenticated && !s.signInSkipped) return 'sign-in';
  return 'main';
}

/** The store id of Pellix, the same the launcher uses for it. */
export const PELLIX_GAME_ID = 'pellixV7qK2mZr8Xw3NtA';

export const isPellixGame = (id: string | null | undefined) => id === PELLIX_GAME_ID;
