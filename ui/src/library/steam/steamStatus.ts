// One record of the Steam shortcut state for the whole interface, refreshed every 10 seconds
// while at least one notice is on screen.
import { useSyncExternalStore } from 'react';
import { launcherApi } from '../../bridge/commands';
import { errorText } from '../../bridge/core';
import type { SteamShortcutStatus } from '../../bridge/types';
import { showToast } from '../../lib/toasts';

export const STEAM_POLL_MS = 10_000;

export interface SteamRecord {
  status: SteamShortcutStatus | null;
  restarting: boolean;
  dismissed: boolean;
}

let record: SteamRecord = { status: null, restarting: false, dismissed: false };
const listeners = new Set<() => void>();
let notices = 0;
let timer: ReturnType<typeof setInterval> | null = null;

function publish(patch: Partial<SteamRecord>) {
  record = { ...record, ...patch };
  for (const listener of listeners) listener();
}

function take(status: SteamShortcutStatus) {
  publish(status.pending === null ? { status, dismissed: false } : { status });
}

export async function refreshSteamStatus(): Promise<void> {
  try {
    take(await launcherApi.steamShortcutStatus());
  } catch (err) {
    console.error('steam_shortcut_status failed', errorText(err));
  }
}

/** A notice came on screen: the first one refreshes at once and starts the timer. */
export function noticeShown(): () => void {
  notices += 1;
  if (notices === 1) {
    void refreshSteamStatus();
    timer = setInterval(() => void refreshSteamStatus(), STEAM_POLL_MS);
  }
  return () => {
    notices -= 1;
    if (notices === 0 && timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  };
}

export const dismissSteamNotice = () => publish({ dismissed: true });

export async function restartSteam(): Promise<void> {
  if (record.restarting) return;
  const adding = record.status?.pending !== false;
  publish({ restarting: true });
  const toast = showToast({ kind: 'progress', message: 'Restarting Steam...' });
  try {
    take(await launcherApi.restartSteam());
    showToast({
      id: toast,
      kind: 'ok',
      message: adding
        ? 'Steam restarted. PELLIX is in your Steam library.'
        : 'Steam restarted. PELLIX is out of your Steam library.',
    });
  } catch (err) {
    showToast({ id: toast, kind: 'error', message: errorText(err) });
    void refreshSteamStatus();
  } finally {
    publish({ restarting: false });
  }
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => listeners.delete(listener);
};

export const useSteamRecord = () => useSyncExternalStore(subscribe, () => record);

/** Back to nothing known; for tests. */
export function resetSteamRecord(): void {
  record = { status: null, restarting: false, dismissed: false };
}
