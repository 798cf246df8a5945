// The one install of the interface: start (install, update, roll back, repair, resume), pause,
// cancel and the result, as operations of the app-wide store.
import { useCallback, useMemo, useRef, type RefObject } from 'react';
import { launcherApi } from '../bridge/commands';
import { errorText } from '../bridge/core';
import type { UpdateCheckResult } from '../bridge/types';
import { chunkMapModel } from '../library/chunkmap/ChunkMapModel';
import { throughputSampler } from '../library/throughput/ThroughputSampler';
import { notifyDesktop } from '../lib/notify';
import { confirmDialog } from '../lib/dialogs';
import { isDiskFilledDuringRun } from '../lib/diskFull';
import { isStoreUnreachable, STORE_UNREACHABLE_TITLE } from '../lib/storeReach';
import { CHECK_CONNECTION } from '../lib/failureText';
import { showToast } from '../lib/toasts';
import { NO_EARLIER_RUNS, freshProgress, runsSoFar, type InstallMode } from './progress';
import type { LauncherAction, LauncherUiState } from './state';

export interface InstallOperations {
  installUpdates: (options?: { verify?: boolean }) => Promise<void>;
  cancelUpdate: () => Promise<void>;
  cancelAndDelete: () => Promise<void>;
  /** Deletes what a failed or unfinished install of the game left on disk, when no install runs. */
  discardInstall: (gameId: string) => Promise<void>;
  dismissUpdateResult: () => void;
  /** The user has read why the game's last run failed: the page and Downloads stop saying it. */
  dismissInstallFailure: (gameId: string) => void;
}

const FAILED: Record<InstallMode, string> = {
  install: 'Install failed',
  update: 'Update failed',
  rollback: 'Roll-back failed',
  verify: 'Repair failed',
};

/**
 * The toast of a failed run, named after what the run was. A disk that filled during the run
 * leaves the run's files, and the game page then says how much room is still needed: the toast
 * only says why it stopped, so that the figure is given once.
 */
export function failureToast(mode: InstallMode, message: string): string {
  return `${FAILED[mode]}: ${isDiskFilledDuringRun(message) ? 'the disk is full.' : message}`;
}

/**
 * Why a repair cannot start from the check made just before it, in the words of its failure
 * toast; null when it can.
 */
export function repairRefusal(status: UpdateCheckResult | null): string | null {
  switch (status?.kind) {
    case 'available':
    case 'up_to_date':
      return null;
    case 'error':
      return isStoreUnreachable(status.message) ? `${STORE_UNREACHABLE_TITLE}. ${CHECK_CONNECTION}` : status.message;
    case 'not_signed_in':
      return 'sign in to the launcher first.';
    case 'custom':
      return 'an added game has no store files to repair.';
    default:
      return 'the store did not answer. Try again in a moment.';
  }
}

/**
 * A repair of a game whose installed version the store no longer offers installs the one it
 * does: said first, and started only when the user agrees.
 */
async function repairMayUpdate(status: UpdateCheckResult | null, name: string): Promise<boolean> {
  if (status?.kind !== 'available' || !status.installed_version) return true;
  const to = status.available_version;
  return confirmDialog(
    `${name} ${status.installed_version} can't be repaired as it is: the store now offers ${to} only. Repairing brings the game to ${to}, restoring any missing or damaged file on the way.`,
    { title: `Repair ${name}`, kind: 'info', okLabel: status.older ? `Roll back to ${to}` : `Update to ${to}`, cancelLabel: 'Cancel' },
  ).catch(() => false);
}

/** The mode of an install that starts from this check result. */
export function installMode(status: UpdateCheckResult | null, verify: boolean): InstallMode {
  if (verify && status?.kind === 'up_to_date') return 'verify';
  if (status?.kind === 'available' && !status.installed_version) return 'install';
  if (status?.kind === 'available' && status.older) return 'rollback';
  return 'update';
}

export function useInstallOperations(
  ref: RefObject<LauncherUiState>,
  dispatch: (action: LauncherAction) => void,
  checkUpdates: (gameId?: string, options?: { fresh?: boolean }) => Promise<UpdateCheckResult | null>,
  runningDownloadError: string,
): InstallOperations {
  // One request at a time, from the click until its answer: a second click (or a second row)
  // while the first is still checking or running must neither start nor end anything.
  const inFlight = useRef(false);

  const installUpdates = useCallback(
    async (options?: { verify?: boolean }) => {
      const gameId = ref.current.selectedGameId;
      if (!gameId || inFlight.current || ref.current.updateProgress.running) return;
      inFlight.current = true;
      dispatch({ type: 'set_install_starting', value: true });
      try {
        await runInstall(gameId, options?.verify === true);
      } finally {
        inFlight.current = false;
        dispatch({ type: 'set_install_starting', value: false });
      }
    },
    // runInstall is declared below and reads nothing beyond these.
    [dispatch, ref, checkUpdates, runningDownloadError],
  );

  async function runInstall(gameId: string, verify: boolean) {
    let status = ref.current.updateStatus;
    const entry = ref.current.library.find((g) => g.id === gameId);
    const name = entry?.display_name || gameId;
    if (verify) {
      status = await checkUpdates(gameId, { fresh: true });
      const refused = repairRefusal(status);
      if (refused !== null) {
        showToast({ kind: 'error', message: `${FAILED.verify}: ${refused}` });
        dispatch({ type: 'set_install_failure', failure: { gameId, name, mode: 'verify', message: refused } });
        return;
      }
      if (!(await repairMayUpdate(status, name))) return;
    }
    const mode = installMode(status, verify);
    const before = ref.current;
    // A resume goes on counting from where the paused runs of the same install left off.
    const earlier =
      mode !== 'verify' && before.updatePaused && before.updateGameId === gameId ? runsSoFar(before.updateProgress) : NO_EARLIER_RUNS;

    chunkMapModel.begin(mode === 'install');
    throughputSampler.begin(() => {
      const p = ref.current.updateProgress;
      return p.running && p.stage === 'Downloading' ? { download: p.bytesDownloaded, disk: p.bytesWritten } : null;
    });
    dispatch({ type: 'set_update_result', result: null });
    // The game's next attempt: what the last one came to is no longer news.
    dispatch({ type: 'clear_install_failure', gameId });
    dispatch({
      type: 'set_update_progress',
      progress: { ...freshProgress(), mode, running: true, stage: 'Starting', earlier },
    });
    dispatch({ type: 'set_update_paused', value: false });
    dispatch({ type: 'set_update_pausing', value: false });
    dispatch({ type: 'set_update_game', gameId });

    let keepGame = false;
    try {
      const outcome = await launcherApi.installUpdates(gameId, name);
      chunkMapModel.settle(outcome.discarded ? 'cancelled' : outcome.paused ? 'paused' : 'finished');
      if (outcome.discarded) {
        dispatch({ type: 'set_update_paused', value: false });
        dispatch({ type: 'set_update_progress', progress: freshProgress() });
        void checkUpdates();
      } else if (outcome.paused && mode === 'verify') {
        // A stopped verification cannot resume.
        dispatch({ type: 'set_update_progress', progress: freshProgress() });
      } else if (outcome.paused) {
        dispatch({ type: 'set_update_paused', value: true });
        keepGame = true;
      } else {
        keepGame = true;
        // The answer of a game no longer shown must not show on the selected one.
        if (ref.current.selectedGameId === gameId) {
          dispatch({ type: 'set_update_status', status: { kind: 'up_to_date', version: outcome.version } });
        }
        dispatch({ type: 'finish_update', gameId, version: outcome.version });
        if (!outcome.up_to_date_before) {
          void launcherApi.getSettings().then(
            (settings) => {
              if (settings.notifications?.download_complete) {
                void notifyDesktop('Download complete', `${name} ${outcome.version} is installed and ready to launch.`);
              }
            },
            () => {},
          );
        }
      }
    } catch (err) {
      chunkMapModel.settle('failed');
      showToast({ kind: 'error', message: failureToast(mode, errorText(err)) });
      // What the run left on disk decides whether its files can be discarded: asked afresh.
      dispatch({ type: 'set_install_failure', failure: { gameId, name, mode, message: errorText(err) } });
      void checkUpdates(gameId);
    } finally {
      throughputSampler.stop();
      dispatch({ type: 'end_update_run' });
      dispatch({ type: 'set_update_pausing', value: false });
      if (!keepGame) dispatch({ type: 'set_update_game', gameId: null });
      if (ref.current.selfUpdateError === runningDownloadError) dispatch({ type: 'set_self_update_error', error: null });
    }
  }

  const cancelUpdate = useCallback(async () => {
    dispatch({ type: 'set_update_pausing', value: true });
    try {
      await launcherApi.cancelInstall(false);
    } catch (err) {
      console.error('cancel_install failed', errorText(err));
      dispatch({ type: 'set_update_pausing', value: false });
    }
  }, [dispatch]);

  const cancelAndDelete = useCallback(async () => {
    const s = ref.current;
    if (s.updateProgress.running) {
      dispatch({ type: 'set_update_pausing', value: true });
      try {
        await launcherApi.cancelInstall(true);
      } catch (err) {
        console.error('cancel_install failed', errorText(err));
        dispatch({ type: 'set_update_pausing', value: false });
      }
      return;
    }
    if (!s.updatePaused) return;
    const gameId = s.updateGameId ?? s.selectedGameId;
    if (!gameId) return;
    try {
      await launcherApi.discardPartialInstall(gameId);
    } catch (err) {
      console.error('discard_partial_install failed', errorText(err));
      return;
    }
    dispatch({ type: 'set_update_paused', value: false });
    dispatch({ type: 'set_update_game', gameId: null });
    dispatch({ type: 'set_update_progress', progress: freshProgress() });
    void checkUpdates();
  }, [checkUpdates, dispatch, ref]);

  const discardInstall = useCallback(
    async (gameId: string) => {
      const s = ref.current;
      if (s.updateProgress.running || (s.updatePaused && s.updateGameId === gameId)) return;
      try {
        await launcherApi.discardPartialInstall(gameId);
      } catch (err) {
        console.error('discard_partial_install failed', errorText(err));
        return;
      }
      dispatch({ type: 'clear_install_failure', gameId });
      await checkUpdates(gameId);
    },
    [checkUpdates, dispatch, ref],
  );

  const dismissUpdateResult = useCallback(() => dispatch({ type: 'set_update_result', result: null }), [dispatch]);
  const dismissInstallFailure = useCallback((gameId: string) => dispatch({ type: 'clear_install_failure', gameId }), [dispatch]);

  return useMemo(
    () => ({ installUpdates, cancelUpdate, cancelAndDelete, discardInstall, dismissUpdateResult, dismissInstallFailure }),
    [cancelAndDelete, cancelUpdate, discardInstall, dismissInstallFailure, dismissUpdateResult, installUpdates],
  );
}
