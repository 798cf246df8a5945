// The game page's main button: first matching row wins.
import type { LibraryGame, UpdateCheckResult } from '../../bridge/types';
import type { InstallMode } from '../../store/progress';

export const MODE_LABELS: Record<InstallMode, string> = {
  verify: 'Verifying',
  install: 'Installing',
  rollback: 'Rolling back',
  update: 'Updating',
};

export type MainAction = 'install' | 'repair' | 'launch' | 'retry' | 'signIn' | null;

export interface MainButton {
  label: string;
  action: MainAction;
  disabled: boolean;
  tooltip?: string;
  /** A second button beside it: the retry of a check that could not answer, beside the start of the installed version. */
  beside?: MainButton;
}

export interface MainButtonInput {
  game: LibraryGame;
  status: UpdateCheckResult | null;
  signedIn: boolean;
  /** Any install, whichever game it is for; held while it waits for the games that play. */
  install: { running: boolean; mode: InstallMode; percent: number; indeterminate: boolean; held?: boolean };
  /** An install of another game waits paused: starting this one would drop it. */
  otherPaused: boolean;
  /** This game's own install waits paused: the button resumes it, like the panel's "Resume". */
  ownPaused?: boolean;
  gameRunning: boolean;
  /** A launch, an uninstall or a removal is under way, or an install was asked for and not answered. */
  busy: boolean;
  /** This PC's installed-apps record holds the game, whatever the last check said. */
  installedOnDisk?: boolean;
}

export const isAddedGame = (game: LibraryGame, status: UpdateCheckResult | null) => game.custom === true || status?.kind === 'custom';

export function mainButton(i: MainButtonInput): MainButton {
  const { game, status } = i;
  const name = game.display_name || game.id;
  if (i.install.running && i.install.held) {
    return { label: 'Paused', action: null, disabled: true, tooltip: 'Paused while a game is running. It goes on once the game closes.' };
  }
  if (i.install.running) {
    // The same figure as the sidebar and the download panel, 0% included.
    const percent = i.install.indeterminate ? '' : ` ${i.install.percent}%`;
    return { label: `${MODE_LABELS[i.install.mode]}…${percent}`, action: null, disabled: true };
  }
  const available = status?.kind === 'available' ? status : null;
  const unfinished = available !== null && !available.installed_version && available.files_present === true;
  // A check that failed says nothing of what is on disk: the installed version still plays.
  const failedInstalled = status?.kind === 'error' && i.installedOnDisk === true;
  const installed =
    status?.kind === 'up_to_date' || (available !== null && !!available.installed_version) || isAddedGame(game, status) || failedInstalled;
  if (i.gameRunning && (installed || unfinished)) {
    return { label: 'Running', action: null, disabled: true, tooltip: `Close ${name} to update, repair or launch it again` };
  }
  const blocked = !i.signedIn || i.busy;
  if (i.ownPaused) return { label: 'Resume', action: 'install', disabled: blocked };
  const start = (label: string, action: MainAction): MainButton => ({ label, action, disabled: blocked || i.otherPaused });
  // A run that stopped while it put files in place is finished first; a missing program is
  // repaired. The game cannot start before.
  const condition = available ? available.install_condition : status?.kind === 'up_to_date' ? status.install_condition : undefined;
  // An offer older than the installed version makes the run a roll-back.
  if (condition === 'update_unfinished') return start(available?.older ? 'Resume roll-back' : 'Resume update', 'install');
  if (condition === 'repair_unfinished') return start('Resume repair', 'repair');
  if (condition === 'files_missing' && !available) return start('Repair files', 'repair');
  if (available) {
    // Nothing is installed to repair: the install goes on from the files it left, checked
    // afresh first as a repair is.
    if (unfinished) return start('Resume install', 'repair');
    if (!available.installed_version) return start('Install', 'install');
    return start(available.older ? 'Roll back' : 'Update', 'install');
  }
  if (status?.kind === 'up_to_date' || isAddedGame(game, status)) return { label: 'Launch', action: 'launch', disabled: blocked };
  if (status?.kind === 'error') {
    const retry: MainButton = { label: 'Retry', action: 'retry', disabled: blocked };
    // Whoever came to play starts the installed version first; the check can wait.
    return failedInstalled ? { label: 'Launch', action: 'launch', disabled: blocked, beside: retry } : retry;
  }
  if (i.signedIn) return { label: 'Checking…', action: null, disabled: true };
  return { label: 'Sign in', action: 'signIn', disabled: false };
}
