// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PeerAccessRequest } from '../../src/bridge/types';
import { freshProgress } from '../../src/store/progress';
import {
  frameMode,
  initialLauncherState,
  launcherReducer,
  selectedGame,
  type LauncherAction,
  type LauncherUiState,
} from '../../src/store/state';

const request = (requestId: number): PeerAccessRequest => ({ requestId, identity: { pid: 1, startedAt: 1 } });
const base = (patch: Partial<LauncherUiState> = {}): LauncherUiState => ({ ...initialLauncherState(), ...patch });

// Each case: the state before (as a patch of the initial state), the action, and the fields
// that must differ afterwards (every other field stays).
const cases: [string, Partial<LauncherUiState>, LauncherAction, Partial<LauncherUiState>][] = [
  ['set_config', {}, { type: 'set_config', config: { api: { base_url: 'b' }, require_login: false } }, { config: { api: { base_url: 'b' }, require_login: false } }],
  // A new account (or none) starts a new epoch; the same session again does not.
  ['set_session', {}, { type: 'set_session', session: { authenticated: true, user_handle: 'h' } }, { session: { authenticated: true, user_handle: 'h' }, sessionEpoch: 1 }],
  ['set_session signing out', { session: { authenticated: true, user_handle: 'h' }, sessionEpoch: 3 }, { type: 'set_session', session: { authenticated: false, user_handle: null } }, { session: { authenticated: false, user_handle: null }, sessionEpoch: 4 }],
  ['set_session unchanged', { session: { authenticated: true, user_handle: 'h' }, sessionEpoch: 3 }, { type: 'set_session', session: { authenticated: true, user_handle: 'h' } }, { session: { authenticated: true, user_handle: 'h' } }],
  ['set_session_ended', {}, { type: 'set_session_ended', reason: 'banned' }, { sessionEnded: 'banned' }],
  ['add_peer_request appends', { peerRequests: [request(1)] }, { type: 'add_peer_request', request: request(2) }, { peerRequests: [request(1), request(2)] }],
  ['add_peer_request ignores a listed id', { peerRequests: [request(1)] }, { type: 'add_peer_request', request: request(1) }, {}],
  ['remove_peer_request', { peerRequests: [request(1), request(2)] }, { type: 'remove_peer_request', requestId: 1 }, { peerRequests: [request(2)] }],
  ['set_peer_requests', { peerRequests: [request(1)] }, { type: 'set_peer_requests', requests: [request(3)] }, { peerRequests: [request(3)] }],
  ['set_profile', {}, { type: 'set_profile', profile: { name: 'N' } }, { profile: { name: 'N' } }],
  ['set_library', {}, { type: 'set_library', library: [{ id: 'g' }] }, { library: [{ id: 'g' }] }],
  ['set_selected_game', {}, { type: 'set_selected_game', gameId: 'g' }, { selectedGameId: 'g' }],
  [
    'set_login_pending keeps the link while pending',
    { loginLink: { url: 'u', opened: true }, loginError: 'old' },
    { type: 'set_login_pending', pending: true },
    { loginPending: true },
  ],
  [
    'set_login_pending clears the link when done and sets a given error',
    { loginPending: true, loginLink: { url: 'u', opened: true } },
    { type: 'set_login_pending', pending: false, error: 'failed' },
    { loginPending: false, loginLink: null, loginError: 'failed' },
  ],
  ['set_login_pending with error null clears it', { loginError: 'old' }, { type: 'set_login_pending', pending: true, error: null }, { loginPending: true, loginError: null }],
  ['set_login_link', {}, { type: 'set_login_link', link: { url: 'u', opened: false } }, { loginLink: { url: 'u', opened: false } }],
  ['set_sign_in_skipped', {}, { type: 'set_sign_in_skipped', skipped: true }, { signInSkipped: true }],
  ['set_update_status', {}, { type: 'set_update_status', status: { kind: 'up_to_date', version: '2' } }, { updateStatus: { kind: 'up_to_date', version: '2' } }],
  ['set_update_progress', {}, { type: 'set_update_progress', progress: { ...freshProgress(), running: true } }, { updateProgress: { ...freshProgress(), running: true } }],
  ['patch_update_progress', {}, { type: 'patch_update_progress', patch: { stage: 'Starting', mode: 'install' } }, { updateProgress: { ...freshProgress(), stage: 'Starting', mode: 'install' } }],
  [
    'update_event folds the event',
    {},
    { type: 'update_event', event: { kind: 'file_verified', path: 'a' } },
    { updateProgress: { ...freshProgress(), filesVerified: 1, currentFile: 'a' } },
  ],
  ['update_event of another kind changes nothing', {}, { type: 'update_event', event: { kind: 'file_cleaned', path: 'a' } }, {}],
  [
    'finish_update builds the result from the summary',
    { updateProgress: { ...freshProgress(), mode: 'update', totalFiles: 10, totalBytes: 1000, filesUnchanged: 7, filesMoved: 1, filesPatched: 1, filesDownloaded: 2, bytesDownloaded: 300, transferMs: 2500, quarantined: [{ path: 'q', error: 'e' }] } },
    { type: 'finish_update', gameId: 'g', version: '1.2' },
    {
      updateResult: { mode: 'update', gameId: 'g', version: '1.2', files: 10, bytesChecked: 1000, unchanged: 7, moved: 1, patched: 1, downloaded: 1, quarantined: 1, bytesDownloaded: 300, seconds: 2.5 },
    },
  ],
  [
    'finish_update of an install that never transferred counts 0 seconds and no negative downloads',
    { updateProgress: { ...freshProgress(), filesPatched: 3, filesDownloaded: 1 } },
    { type: 'finish_update', gameId: 'g', version: '1' },
    { updateResult: { mode: 'update', gameId: 'g', version: '1', files: 0, bytesChecked: 0, unchanged: 0, moved: 0, patched: 3, downloaded: 0, quarantined: 0, bytesDownloaded: 0, seconds: 0 } },
  ],
  ['set_update_result', { updateResult: null }, { type: 'set_update_result', result: null }, {}],
  ['set_update_paused', {}, { type: 'set_update_paused', value: true }, { updatePaused: true }],
  ['set_update_game', {}, { type: 'set_update_game', gameId: 'g' }, { updateGameId: 'g' }],
  ['set_update_pausing', {}, { type: 'set_update_pausing', value: true }, { updatePausing: true }],
  [
    'set_update_pausing stops the transfer\'s clock: the wait for the run to stop is no transfer',
    { updateProgress: { ...freshProgress(), running: true, stage: 'Downloading', transferMs: 500, clockFrom: 1_000 } },
    { type: 'set_update_pausing', value: true },
    { updatePausing: true, updateProgress: { ...freshProgress(), running: true, stage: 'Downloading', transferMs: 500 + 4_000, clockFrom: null } },
  ],
  [
    'set_update_pausing false, the pause refused, sets the clock going again',
    { updatePausing: true, updateProgress: { ...freshProgress(), running: true, stage: 'Downloading', transferMs: 500 } },
    { type: 'set_update_pausing', value: false },
    { updatePausing: false, updateProgress: { ...freshProgress(), running: true, stage: 'Downloading', transferMs: 500, clockFrom: 5_000 } },
  ],
  [
    'end_update_run stops the run and its clock',
    { updateProgress: { ...freshProgress(), running: true, stage: 'Downloading', clockFrom: 2_000 } },
    { type: 'end_update_run' },
    { updateProgress: { ...freshProgress(), running: false, stage: 'Downloading', transferMs: 3_000, clockFrom: null } },
  ],
  [
    'set_install_failure keeps each game\'s last failure',
    { installFailures: { a: { gameId: 'a', name: 'a', mode: 'install', message: 'old' }, b: { gameId: 'b', name: 'b', mode: 'move', message: 'm' } } },
    { type: 'set_install_failure', failure: { gameId: 'a', name: 'a', mode: 'update', message: 'new' } },
    { installFailures: { a: { gameId: 'a', name: 'a', mode: 'update', message: 'new' }, b: { gameId: 'b', name: 'b', mode: 'move', message: 'm' } } },
  ],
  [
    'clear_install_failure drops only that game\'s',
    { installFailures: { a: { gameId: 'a', name: 'a', mode: 'install', message: 'x' }, b: { gameId: 'b', name: 'b', mode: 'verify', message: 'y' } } },
    { type: 'clear_install_failure', gameId: 'a' },
    { installFailures: { b: { gameId: 'b', name: 'b', mode: 'verify', message: 'y' } } },
  ],
  ['set_self_update', {}, { type: 'set_self_update', status: { available: true, latest_version: '1.0' } }, { selfUpdate: { available: true, latest_version: '1.0' } }],
  ['set_self_update_installing', {}, { type: 'set_self_update_installing', installing: true }, { selfUpdateInstalling: true }],
  ['set_self_update_progress', {}, { type: 'set_self_update_progress', progress: { downloaded: 5, total: 10 } }, { selfUpdateProgress: { downloaded: 5, total: 10 } }],
  ['set_self_update_checking with a time', {}, { type: 'set_self_update_checking', checking: false, checkedAt: 7 }, { selfUpdateCheckedAt: 7 }],
  ['set_self_update_checking without a time keeps it', { selfUpdateCheckedAt: 7 }, { type: 'set_self_update_checking', checking: true }, { selfUpdateChecking: true }],
  ['set_self_update_error', {}, { type: 'set_self_update_error', error: 'e' }, { selfUpdateError: 'e' }],
  ['set_view', {}, { type: 'set_view', view: 'downloads' }, { view: 'downloads' }],
  ['set_bootstrapped', {}, { type: 'set_bootstrapped', value: true }, { bootstrapped: true }],
];

describe('launcherReducer', () => {
  // The reducer reads the clock for the transfer's time: it is five seconds in.
  beforeEach(() => void vi.spyOn(Date, 'now').mockReturnValue(5_000));
  afterEach(() => void vi.restoreAllMocks());

  it.each(cases)('%s', (_name, before, action, changed) => {
    const state = base(before);
    expect(launcherReducer(state, action)).toEqual({ ...state, ...changed });
  });

  it('keeps the same state object when an error is set to the value it has', () => {
    const state = base({ selfUpdateError: 'same' });
    expect(launcherReducer(state, { type: 'set_self_update_error', error: 'same' })).toBe(state);
  });

  it('keeps the same state object for a request already listed', () => {
    const state = base({ peerRequests: [request(1)] });
    expect(launcherReducer(state, { type: 'add_peer_request', request: request(1) })).toBe(state);
  });
});

describe('derived values', () => {
  it.each([
    ['not bootstrapped', {}, 'loading'],
    ['sign-in required, nobody signed in', { bootstrapped: true, config: { api: { base_url: '' }, require_login: true } }, 'sign-in'],
    ['sign-in required when the configuration does not say', { bootstrapped: true, config: { api: { base_url: '' } } }, 'sign-in'],
    ['sign-in skipped', { bootstrapped: true, signInSkipped: true }, 'main'],
    ['signed in', { bootstrapped: true, session: { authenticated: true, user_handle: 'h' } }, 'main'],
    ['sign-in not required', { bootstrapped: true, config: { api: { base_url: '' }, require_login: false } }, 'main'],
  ] as [string, Partial<LauncherUiState>, string][])('frame for %s: %s', (_name, patch, mode) => {
    expect(frameMode(base(patch))).toBe(mode);
  });

  it('selects the library entry with the selected id, or nothing', () => {
    const library = [{ id: 'a' }, { id: 'b', display_name: 'B' }];
    expect(selectedGame(base({ library, selectedGameId: 'b' }))).toEqual({ id: 'b', display_name: 'B' });
    expect(selectedGame(base({ library, selectedGameId: 'gone' }))).toBeUndefined();
    expect(selectedGame(base({ library }))).toBeUndefined();
  });
});
