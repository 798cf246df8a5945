import type { SelfUpdateStatus } from '../bridge/types';

const twoDigits = (n: number) => String(n).padStart(2, '0');

/** The one-line status of the launcher's own update, as the menus and the About section show it. */
export function launcherUpdateStatusText(
  status: SelfUpdateStatus | null,
  checking: boolean,
  checkedAt: number | null,
): string {
  if (checking) return 'Checking…';
  if (status?.available) return status.latest_version ? `${status.latest_version} available` : 'New version available';
  if (status?.held_back_version) return `${status.held_back_version} failed its signature check`;
  if (status?.error) return "Couldn't check for updates";
  if (checkedAt !== null) {
    const at = new Date(checkedAt);
    return `Up to date (checked ${twoDigits(at.getHours())}:${twoDigits(at.getMinutes())})`;
  }
  return '-';
}

/** Whether the status line is a call for attention: an update to take, or a check that failed. */
export function launcherUpdateNeedsAttention(status: SelfUpdateStatus | null, checking: boolean): boolean {
  if (checking) return false;
  return Boolean(status?.available || status?.error);
}

/** "Update", " to {version}" when known. */
export function updateLabel(status: SelfUpdateStatus | null): string {
  return status?.latest_version ? `Update to ${status.latest_version}` : 'Update';
}

/** The short line offered in place of an install button when the launcher cannot install it. */
export function manualUpdateLine(status: SelfUpdateStatus | null): string {
  const version = status?.latest_version;
  return version ? `Launcher ${version} is available from the Orvane website` : 'A new launcher is available from the Orvane website';
}

/** The same with why, for where there is room: which version, why, and where to get it. */
export function manualUpdateText(status: SelfUpdateStatus | null, reason: string): string {
  const version = status?.latest_version;
  return `${version ? `Launcher ${version} is available.` : 'A new launcher is available.'} ${reason}`;
}
