// The one line at the bottom of the game page: first matching row wins.
import type { InstallCondition, LibraryGame, UpdateCheckResult } from '../../bridge/types';
import { formatBytes } from '../../lib/format';
import { isStoreUnreachable, STORE_UNREACHABLE_TITLE } from '../../lib/storeReach';
import type { InstallMode } from '../../store/progress';
import { MODE_LABELS } from './mainButton';

export interface StatusLine {
  text: string;
  spinner?: boolean;
  /** A bar: a percent, or null while indeterminate; absent without a bar. */
  bar?: number | null;
  percent?: number;
}

export interface StatusBarInput {
  game: LibraryGame;
  status: UpdateCheckResult | null;
  removing: boolean;
  /** The install that runs or is paused, of any game. */
  install: {
    mode: InstallMode;
    paused: boolean;
    percent: number;
    indeterminate: boolean;
    gameName: string;
    held?: boolean;
    /** The install's plan has come; before it there is no percent to show. */
    planned?: boolean;
    /** The download server sends nothing: what the download panel says of it. */
    unreachable?: string | null;
  } | null;
  /** The last launch did not start the game, or the game ended with an error soon after: why. */
  launchNote?: string | null;
  /** The library could not be read: the page lists what is on this PC. */
  libraryUnavailable?: boolean;
  /** This PC's installed-apps record holds the game. */
  installedOnDisk?: boolean;
}

/** What the page says of a folder that needs a run before the game can start. */
const CONDITION_TEXT: Record<InstallCondition, string> = {
  update_unfinished: "The last update didn't finish, so the game can't start - choose Resume update to complete it.",
  repair_unfinished: "The last repair didn't finish, so the game can't start - choose Resume repair to complete it.",
  files_missing: 'Some game files are missing - choose Repair files to restore them.',
};
// An unfinished run towards an older version resumes as a roll-back.
const ROLLBACK_UNFINISHED_TEXT = "The last roll-back didn't finish, so the game can't start - choose Resume roll-back to complete it.";

export function statusBar(i: StatusBarInput): StatusLine | null {
  const { game, status } = i;
  if (i.removing) return { text: `Uninstalling ${game.display_name || game.id}…`, spinner: true, bar: null };
  if (i.install?.held && !i.install.paused) {
    const { percent } = i.install;
    const text = `Paused ${i.install.gameName} while a game is running`;
    return i.install.planned === false ? { text } : { text, bar: percent, percent };
  }
  if (i.install?.unreachable && !i.install.paused) {
    const { percent, indeterminate } = i.install;
    const text = i.install.unreachable;
    if (i.install.planned === false) return { text };
    return { text, bar: indeterminate ? null : percent, percent };
  }
  if (i.install) {
    const { paused, percent, indeterminate } = i.install;
    const label = paused ? 'Paused' : MODE_LABELS[i.install.mode];
    const shown = paused || !indeterminate;
    return shown ? { text: `${label} ${i.install.gameName}`, bar: percent, percent } : { text: `${label} ${i.install.gameName}`, bar: null };
  }
  // What the last launch from this page came to is news, whatever the check says.
  if (i.launchNote !== undefined && i.launchNote !== null) return { text: i.launchNote || 'Game not installed.' };
  if (game.installed_only && i.libraryUnavailable) return { text: 'Installed on this PC.' };
  if (game.installed_only) return { text: 'Installed, but not in your library on this server. You can still launch or uninstall it.' };
  if (status?.kind === 'error' && isStoreUnreachable(status.message)) {
    return {
      text: i.installedOnDisk
        ? `${STORE_UNREACHABLE_TITLE} to check for updates. The installed version can still be played.`
        : `${STORE_UNREACHABLE_TITLE} to check this game.`,
    };
  }
  if (status?.kind === 'error') return { text: `Update check failed: ${status.message}` };
  const condition = status?.kind === 'available' || status?.kind === 'up_to_date' ? status.install_condition : undefined;
  // With an update on offer, the update brings a missing program back: its row says so.
  if (condition && (condition !== 'files_missing' || status?.kind === 'up_to_date')) {
    const rollback = condition === 'update_unfinished' && status?.kind === 'available' && status.older === true;
    return { text: rollback ? ROLLBACK_UNFINISHED_TEXT : CONDITION_TEXT[condition] };
  }
  if (status?.kind === 'available') {
    if (!status.installed_version && status.files_present) {
      const short = status.room_needed_bytes ?? 0;
      if (short > 0) {
        return { text: `The disk is full: the install still needs ${formatBytes(short)} more. Free some space, then choose Resume install.` };
      }
      return { text: "The install didn't finish - choose Resume install to complete it." };
    }
    // Always binary units here, whatever the preference.
    const size = formatBytes(status.download_size_bytes ?? 0);
    // A first install updates nothing.
    if (!status.installed_version) return { text: `Not installed: ${status.available_version} available (${size} download)` };
    const head = status.older ? 'Older version on this channel' : 'Update available';
    return { text: `${head}: ${status.installed_version} → ${status.available_version} (${size} download)` };
  }
  if (status?.kind === 'up_to_date') return { text: 'Up to date' };
  return null;
}

/** The version the page shows, when one is known; `onDisk` is the installed-apps record's. */
export function shownVersion(game: LibraryGame, status: UpdateCheckResult | null, onDisk?: string | null): string | null {
  if (status?.kind === 'up_to_date') return status.version || null;
  if (status?.kind === 'available') return status.installed_version || status.available_version;
  if (game.installed_only) return game.installed_version || null;
  return onDisk || null;
}

/** The version the channel offers, for the latest-update card: the one on disk only when nothing newer is on offer. */
export function offeredVersion(game: LibraryGame, status: UpdateCheckResult | null, onDisk?: string | null): string | null {
  if (status?.kind === 'available') return status.available_version || null;
  return shownVersion(game, status, onDisk);
}
