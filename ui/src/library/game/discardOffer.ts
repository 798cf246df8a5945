// What the game page says of a run that stopped: why the last one failed, and whether it offers
// to delete what an install left on disk.
import type { UpdateCheckResult } from '../../bridge/types';
import type { FailedRun, InstallFailure } from '../../store/state';

export interface DiscardOffer {
  title: string;
  /** Why the run stopped, when this session saw it fail. */
  reason: string | null;
  /** What the run left on disk can be discarded from here. */
  discard: boolean;
  /** The notice tells of a failure the user may dismiss (an unfinished install stays as long as its files). */
  dismiss: boolean;
}

export interface DiscardOfferInput {
  gameId: string;
  name: string;
  status: UpdateCheckResult | null;
  failure: InstallFailure | null;
  /** The game's own install runs or waits paused: its panel pauses, resumes and cancels it. */
  installActive: boolean;
}

const STOPPED: Record<FailedRun, (name: string) => string> = {
  install: (name) => `${name} didn't finish installing`,
  update: (name) => `The update of ${name} didn't finish`,
  rollback: (name) => `The roll-back of ${name} didn't finish`,
  verify: (name) => `The repair of ${name} didn't finish`,
  move: (name) => `${name} couldn't be moved`,
};

/** The title of a failed run's notice, on the game page and in Downloads. */
export const failureTitle = (mode: FailedRun, name: string) => STOPPED[mode](name);

export function discardOffer(i: DiscardOfferInput): DiscardOffer | null {
  if (i.installActive) return null;
  const failure = i.failure?.gameId === i.gameId ? i.failure : null;
  const available = i.status?.kind === 'available' ? i.status : null;
  // A first install that left files, whenever it stopped; an installed game whose update or
  // repair failed keeps what it staged for it until that is discarded. A run refused before it
  // began (the game was running, say) staged nothing and leaves nothing to discard; a check that
  // cannot answer says nothing of the disk, and then the failure's own words tell what was kept.
  const unfinished = available !== null && !available.installed_version && available.files_present === true;
  const installed = i.status?.kind === 'up_to_date' || !!available?.installed_version;
  const staged = (i.status?.kind === 'up_to_date' || i.status?.kind === 'available') && i.status.staged_files === true;
  const installedKeepsParts = failure !== null && failure.mode !== 'move' && installed && staged;
  const discard = unfinished || installedKeepsParts;
  if (!discard && failure === null) return null;
  const mode: FailedRun = failure?.mode ?? 'install';
  // The status line already says that the disk is full and how much room is still needed.
  const roomTold = unfinished && (available.room_needed_bytes ?? 0) > 0;
  return { title: STOPPED[mode](i.name), reason: roomTold ? null : (failure?.message ?? null), discard, dismiss: failure !== null };
}
