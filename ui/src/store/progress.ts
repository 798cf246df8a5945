// The summary of the running install, folded from update-progress events, and the values every
// progress display derives from it.
import type { InstallProgressEvent } from '../bridge/events';
import { DOWNLOAD_UNREACHABLE_TITLE } from '../lib/storeReach';

export type InstallMode = 'install' | 'update' | 'rollback' | 'verify';

export interface UpdateProgress {
  mode: InstallMode;
  stage: string;
  totalFiles: number;
  totalBytes: number;
  totalChunks: number;
  bytesDone: number;
  bytesDownloaded: number;
  bytesWritten: number;
  filesVerified: number;
  filesCompleted: number;
  currentFile: string | null;
  quarantined: { path: string; error: string }[];
  patching: string[];
  filesUnchanged: number;
  filesMoved: number;
  filesPatched: number;
  filesDownloaded: number;
  /** Files an earlier run of this install made ready, which this run takes over as they are. */
  filesTaken: number;
  /**
   * How long this run's transfer has been under way, waiting for answers included, up to
   * `clockFrom`: the time in the "Downloading" stage, less a hold or a pause (from when it was asked).
   */
  transferMs: number;
  /** Since when the transfer has been under way and not yet counted in `transferMs`; null while it is not. */
  clockFrom: number | null;
  running: boolean;
  /** What the runs of this install before its last pause did: a resumed run goes on from there. */
  earlier: EarlierRuns;
  /** The download server sends nothing and the client retries: when its next try comes (null while one runs). */
  unreachable: { nextTryAt: number | null } | null;
}

export interface EarlierRuns {
  bytesDownloaded: number;
  filesDownloaded: number;
  filesPatched: number;
  filesMoved: number;
  seconds: number;
}

export const NO_EARLIER_RUNS: EarlierRuns = { bytesDownloaded: 0, filesDownloaded: 0, filesPatched: 0, filesMoved: 0, seconds: 0 };

export interface UpdateResult {
  mode: InstallMode;
  gameId: string;
  version: string;
  files: number;
  bytesChecked: number;
  unchanged: number;
  moved: number;
  patched: number;
  downloaded: number;
  quarantined: number;
  bytesDownloaded: number;
  seconds: number;
}

export function freshProgress(): UpdateProgress {
  return {
    mode: 'update',
    stage: 'idle',
    totalFiles: 0,
    totalBytes: 0,
    totalChunks: 0,
    bytesDone: 0,
    bytesDownloaded: 0,
    bytesWritten: 0,
    filesVerified: 0,
    filesCompleted: 0,
    currentFile: null,
    quarantined: [],
    patching: [],
    filesUnchanged: 0,
    filesMoved: 0,
    filesPatched: 0,
    filesDownloaded: 0,
    filesTaken: 0,
    transferMs: 0,
    clockFrom: null,
    running: false,
    earlier: NO_EARLIER_RUNS,
    unreachable: null,
  };
}

/** The time this run's transfer has been under way, until `now`. */
const transferTime = (p: UpdateProgress, now: number) => p.transferMs + (p.clockFrom === null ? 0 : Math.max(0, now - p.clockFrom));

/** The summary with the transfer's clock stopped at `now`: the run pauses, waits or ends. */
export function stopClock(p: UpdateProgress, now = Date.now()): UpdateProgress {
  return p.clockFrom === null ? p : { ...p, transferMs: transferTime(p, now), clockFrom: null };
}

/** The summary with the transfer's clock going from `now`, when it is downloading and not yet counting. */
export function startClock(p: UpdateProgress, now = Date.now()): UpdateProgress {
  return p.clockFrom !== null || p.stage !== 'Downloading' ? p : { ...p, clockFrom: now };
}

/** Everything the runs of an install that ended paused have done, for the run that resumes it. */
export function runsSoFar(p: UpdateProgress, now = Date.now()): EarlierRuns {
  const e = p.earlier;
  return {
    bytesDownloaded: e.bytesDownloaded + p.bytesDownloaded,
    filesDownloaded: e.filesDownloaded + p.filesDownloaded,
    filesPatched: e.filesPatched + p.filesPatched,
    filesMoved: e.filesMoved + p.filesMoved,
    seconds: e.seconds + transferTime(p, now) / 1000,
  };
}

/** The stage of an install that waits for the games that play to exit. */
export const HELD_STAGE = 'Held';
/** What such an install is said to be doing. */
export const HELD_LABEL = 'Paused while a game is running';

/** Events that only the chunk map reads; they never reach the store. */
export const CHUNK_MAP_ONLY_KINDS: ReadonlySet<string> = new Set(['plan', 'file_cleaned', 'patch_progress']);

const without = (list: string[], path: string) => (list.includes(path) ? list.filter((p) => p !== path) : list);

/** Folds one update-progress event, arriving at `now`, into the summary. */
export function applyProgressEvent(p: UpdateProgress, e: InstallProgressEvent, now = Date.now()): UpdateProgress {
  switch (e.kind) {
    case 'held': {
      if (p.stage === HELD_STAGE) return p;
      // What ran so far counts as an earlier run, as for a resume; the wait counts no time.
      const earlier = runsSoFar(p, now);
      return {
        ...freshProgress(),
        mode: p.mode,
        running: p.running,
        stage: HELD_STAGE,
        totalFiles: p.totalFiles,
        totalBytes: p.totalBytes,
        totalChunks: p.totalChunks,
        bytesDone: p.bytesDone,
        earlier,
      };
    }
    case 'stage': {
      // The transfer is under way while the run downloads: from its "Downloading" stage to the next.
      const clocked = e.stage === 'Downloading' ? p : stopClock(p, now);
      if (e.stage === 'Finalizing') return { ...clocked, stage: e.stage, patching: [] };
      const next: UpdateProgress = {
        ...clocked,
        stage: e.stage,
        totalFiles: e.total_files,
        totalBytes: e.total_bytes,
        totalChunks: e.total_chunks,
        patching: [],
      };
      if (e.stage === 'Verifying' || e.stage === 'Downloading') next.filesVerified = 0;
      if (e.stage === 'Downloading') {
        next.filesCompleted = 0;
        next.bytesDone = 0;
        next.bytesWritten = 0;
        return startClock(next, now);
      }
      return next;
    }
    case 'file_verified':
      return { ...p, filesVerified: p.filesVerified + 1, currentFile: e.path };
    case 'file_started':
      return { ...p, currentFile: e.path };
    case 'patch_started':
      return { ...p, currentFile: e.path, patching: p.patching.includes(e.path) ? p.patching : [...p.patching, e.path] };
    case 'chunk':
      return {
        ...p,
        bytesDone: Math.max(p.bytesDone, e.bytes_done),
        currentFile: e.path,
        bytesWritten: e.source === 'cached' ? p.bytesWritten : p.bytesWritten + e.bytes,
        patching: without(p.patching, e.path),
        filesPatched: e.source === 'patched' ? p.filesPatched + 1 : p.filesPatched,
      };
    case 'network':
      return { ...p, bytesDownloaded: e.bytes_received, unreachable: unreachableOf(e, now) };
    case 'file_completed':
      return {
        ...p,
        filesCompleted: p.filesCompleted + 1,
        filesDownloaded: p.filesDownloaded + 1,
        patching: without(p.patching, e.path),
      };
    case 'file_skipped': {
      const counted = e.reason === 'moved' ? 'filesMoved' : e.reason === 'staged' ? 'filesTaken' : 'filesUnchanged';
      return { ...p, bytesDone: Math.max(p.bytesDone, e.bytes_done), filesCompleted: p.filesCompleted + 1, [counted]: p[counted] + 1 };
    }
    case 'file_quarantined':
      return {
        ...p,
        quarantined: [...p.quarantined, { path: e.path, error: e.error }],
        patching: without(p.patching, e.path),
      };
    default:
      return p;
  }
}

function unreachableOf(e: Extract<InstallProgressEvent, { kind: 'network' }>, now: number): UpdateProgress['unreachable'] {
  if (!e.unreachable) return null;
  const wait = e.unreachable.next_try_in_ms;
  return { nextTryAt: wait === undefined ? null : now + wait };
}

/**
 * While the download server sends nothing: what the panel and the status line say, with when
 * the client tries again; null while bytes come (and once the run has ended).
 */
export function unreachableText(p: UpdateProgress, now: number): string | null {
  if (!p.running || !p.unreachable) return null;
  const { nextTryAt } = p.unreachable;
  const seconds = nextTryAt === null ? 0 : Math.ceil((nextTryAt - now) / 1000);
  return `${DOWNLOAD_UNREACHABLE_TITLE} — retrying ${seconds > 0 ? `in ${seconds} s` : 'now'}`;
}

/** The result card's figures for a finished install, its runs before a pause included. */
export function buildResult(p: UpdateProgress, gameId: string, version: string, now = Date.now()): UpdateResult {
  const e = p.earlier;
  const patched = e.filesPatched + p.filesPatched;
  // What an earlier run of this session finished comes back after the resume, taken over as it
  // was staged or found correct where it was put. What this run takes over beyond that, a run
  // the launcher did not see made (one stopped by a kill, say): work of this install all the same.
  const before = e.filesDownloaded + e.filesMoved;
  const takenUnseen = Math.max(0, p.filesTaken - before);
  const foundAgain = Math.max(0, before - p.filesTaken);
  return {
    mode: p.mode,
    gameId,
    version,
    files: p.totalFiles,
    bytesChecked: p.totalBytes,
    unchanged: Math.max(0, p.filesUnchanged - foundAgain),
    moved: e.filesMoved + p.filesMoved,
    patched,
    downloaded: Math.max(0, e.filesDownloaded + p.filesDownloaded + takenUnseen - patched),
    quarantined: p.quarantined.length,
    bytesDownloaded: e.bytesDownloaded + p.bytesDownloaded,
    seconds: e.seconds + transferTime(p, now) / 1000,
  };
}

/**
 * Whether the install's plan has come: the first stage event carries its totals. Before it,
 * starting or held for the games that play, there is nothing to count a percent against.
 */
export function planKnown(p: UpdateProgress): boolean {
  if (p.totalFiles > 0 || p.totalBytes > 0) return true;
  return p.stage !== 'idle' && p.stage !== 'Starting' && p.stage !== HELD_STAGE;
}

export function progressPercent(p: UpdateProgress): number {
  if ((p.stage === 'Downloading' || p.stage === HELD_STAGE) && p.totalBytes > 0) return Math.min(100, Math.floor((p.bytesDone / p.totalBytes) * 100));
  if (p.stage === 'Verifying' && p.totalFiles > 0) return Math.min(100, Math.floor((p.filesVerified / p.totalFiles) * 100));
  return 0;
}

export function progressIndeterminate(p: UpdateProgress): boolean {
  if (['idle', 'Starting', 'Cleaning', 'Finalizing'].includes(p.stage)) return true;
  if (p.stage === 'Downloading') return p.totalBytes === 0;
  if (p.stage === 'Verifying') return p.totalFiles === 0;
  return false;
}

export function progressLabel(p: UpdateProgress, paused: boolean): string {
  if (paused) return 'Paused';
  if (p.stage === HELD_STAGE) return HELD_LABEL;
  const verify = p.mode === 'verify';
  switch (p.stage) {
    case 'idle':
    case 'Starting':
      return 'Starting';
    case 'Cleaning':
      return verify ? 'Verifying files' : 'Preparing';
    case 'Finalizing':
      return 'Finishing';
    case 'Downloading': {
      if (p.patching.length > 0) return 'Patching';
      const transferred = p.bytesDownloaded > 0 || p.bytesWritten > 0;
      const checking = p.totalFiles > 0 && p.filesVerified < p.totalFiles;
      if (verify) {
        if (transferred && checking) return 'Verifying & repairing';
        return transferred ? 'Repairing' : 'Verifying files';
      }
      if (transferred && checking) return 'Checking & downloading';
      return transferred ? 'Downloading' : 'Checking files';
    }
    default:
      return p.stage;
  }
}

/** What the sidebar and other compact displays show of an install in flight. */
export interface InstallIndicator {
  gameId: string;
  paused: boolean;
  indeterminate: boolean;
  percent: number;
  label: string;
}

export function installIndicator(
  p: UpdateProgress,
  paused: boolean,
  gameId: string | null,
): InstallIndicator | null {
  if (!gameId || !(p.running || paused)) return null;
  // Held for the games that play, it reads as paused where there is room for one word.
  const stopped = paused || p.stage === HELD_STAGE;
  return {
    gameId,
    paused: stopped,
    indeterminate: !stopped && progressIndeterminate(p),
    percent: progressPercent(p),
    label: progressLabel(p, stopped),
  };
}
