// Whether the game page offers to delete what an install left on disk, and in which words.
import type { UpdateCheckResult } from '../../bridge/types';
import type { InstallFailure } from '../../store/state';

export interface DiscardOffer {
  title: string;
  /** Why the install stopped, when this session saw it fail. */
  reason: string | null;
}

export interface DiscardOfferInput {
  gameId: string;
  name: string;
  status: UpdateCheckResult | null;
  failure: InstallFailure | null;
  /** An install runs or waits paused: its own panel pauses, resumes and cancels it. */
  installActive: boolean;
}

const STOPPED: Record<InstallFailure['mode'], (name: string) => string> = {
  install: (name) => `${name} didn't finish installing`,
  update: (name) => `The update of ${name} didn't finish`,
  rollback: (name) => `The roll-back of ${name} didn't finish`,
  verify: (name) => `The repair of ${name} didn't finish`,
};

export function discardOffer(i: DiscardOfferInput): DiscardOffer | null {
  if (i.installActive) return null;
  const failure = i.failure?.gameId === i.gameId ? i.failure : null;
  const available = i.status?.kind === 'available' ? i.status : null;
  // A first install that left files, whenever it stopped; an installed game whose update or
  // repair failed just now keeps what it staged for it until that is discarded. A run refused
  // before it began (the game was running, say) staged nothing and leaves nothing to offer.
  const unfinished = available !== null && !available.installed_version && available.files_present === true;
  const installed = i.status?.kind === 'up_to_date' || !!available?.installed_version;
  const staged = (i.status?.kind === 'up_to_date' || i.status?.kind === 'available') && i.status.staged_files === true;
  const installedKeepsParts = failure !== null && installed && staged;
  if (!unfinished && !installedKeepsParts) return null;
  const mode = unfinished ? 'install' : failure!.mode;
  // The status line already says that the disk is full and how much room is still needed.
  const roomTold = unfinished && (available.room_needed_bytes ?? 0) > 0;
  return { title: STOPPED[mode](i.name), reason: roomTold ? null : (failure?.message ?? null) };
}
