// The picture of the install that runs: one record per planned file with one light (a byte) per
// chunk, fed by every update-progress event. One model serves the whole interface and keeps its
// picture after the install ends.
import type { InstallProgressEvent } from '../../bridge/events';
import { onInstallEvent } from '../../store/installEvents';
import { ChunkState } from './chunkStates';

export interface PlanFile {
  path: string;
  size: number;
  chunks: number;
  chunk_size: number;
  expected_changed: boolean;
}

export interface FileRecord {
  plan: PlanFile;
  /** One state per chunk; at least one entry, also for a file without chunks. */
  lights: Uint8Array;
  /** Chunks done, in order. */
  finished: number;
  started: boolean;
  patching: boolean;
  patchBytesDone: number | null;
  quarantined: boolean;
  complete: boolean;
  rebuilt: boolean;
  cleaned: boolean;
  error: string | null;
}

export type SettleOutcome = 'paused' | 'finished' | 'failed' | 'cancelled';

const REMOVED_CHUNK_SIZE = 4194304;
/** Chunks after the finished ones that show as waiting while a file is worked on. */
export const WORKING_WINDOW = 8;

const SETTLED_STAGE: Record<SettleOutcome, string> = {
  paused: 'Paused',
  finished: 'Up to date',
  failed: 'Update interrupted',
  cancelled: 'Cancelled',
};
// A first install updates nothing.
const SETTLED_FIRST_INSTALL: Record<SettleOutcome, string> = { ...SETTLED_STAGE, finished: 'Installed', failed: 'Install interrupted' };

function modelStage(stage: string, firstInstall: boolean): string {
  if (stage === 'Downloading') return firstInstall ? 'Installing' : 'Updating';
  if (stage === 'Cleaning' || stage === 'Finalizing' || stage === 'Verifying') return stage;
  return 'Preparing';
}

function record(plan: PlanFile): FileRecord {
  const lights = new Uint8Array(Math.max(1, plan.chunks));
  lights.fill(plan.expected_changed ? ChunkState.Expected : ChunkState.Dark);
  return {
    plan,
    lights,
    finished: 0,
    started: false,
    patching: false,
    patchBytesDone: null,
    quarantined: false,
    complete: false,
    rebuilt: false,
    cleaned: false,
    error: null,
  };
}

function settleFile(f: FileRecord): void {
  f.complete = true;
  f.started = false;
  f.patching = false;
}

export class ChunkMapModel {
  files = new Map<string, FileRecord>();
  removedPaths = new Set<string>();
  revision = 0;
  hasPlan = false;
  stage = 'Preparing';
  /** The run puts a game on this PC for the first time. */
  firstInstall = false;
  paused = false;
  /** The run waits for the games that play to exit. */
  held = false;
  finished = false;
  failed = false;
  fetched = 0;
  rebuilt = 0;
  cleaned = 0;
  bytesDone = 0;
  totalBytes = 0;
  bytesReceived = 0;
  renderVersion = 0;
  private listeners = new Set<() => void>();

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(redraw = true): void {
    if (redraw) this.renderVersion += 1;
    for (const listener of this.listeners) {
      try {
        listener();
      } catch (err) {
        console.error('chunk map listener failed', err);
      }
    }
  }

  private clearRun(): void {
    this.paused = false;
    this.held = false;
    this.finished = false;
    this.failed = false;
    this.fetched = 0;
    this.rebuilt = 0;
    this.cleaned = 0;
    this.bytesDone = 0;
    this.totalBytes = 0;
    this.bytesReceived = 0;
  }

  begin(firstInstall = false): void {
    this.firstInstall = firstInstall;
    this.files = new Map();
    this.removedPaths = new Set();
    this.hasPlan = false;
    this.stage = 'Preparing';
    this.clearRun();
    this.revision += 1;
    this.notify();
  }

  settle(outcome: SettleOutcome): void {
    this.paused = outcome === 'paused';
    this.held = false;
    this.finished = outcome === 'finished';
    this.failed = outcome === 'failed';
    this.stage = (this.firstInstall ? SETTLED_FIRST_INSTALL : SETTLED_STAGE)[outcome];
    for (const f of this.files.values()) f.started = false;
    this.notify();
  }

  accept(e: InstallProgressEvent): void {
    switch (e.kind) {
      case 'plan': {
        const files = new Map<string, FileRecord>();
        for (const f of e.files) {
          files.set(f.path, record({ path: f.path, size: f.size, chunks: f.chunks, chunk_size: f.chunk_size, expected_changed: f.expected_changed }));
        }
        for (const path of e.removed) {
          if (!files.has(path)) files.set(path, record({ path, size: 0, chunks: 0, chunk_size: REMOVED_CHUNK_SIZE, expected_changed: false }));
        }
        this.files = files;
        this.removedPaths = new Set(e.removed);
        this.hasPlan = true;
        this.stage = 'Preparing';
        this.clearRun();
        this.revision += 1;
        this.notify();
        return;
      }
      case 'network':
        if (e.bytes_received > this.bytesReceived) {
          this.bytesReceived = e.bytes_received;
          this.notify(false);
        }
        return;
      case 'stage':
        this.held = false;
        this.stage = modelStage(e.stage, this.firstInstall);
        if (e.stage === 'Downloading') {
          this.totalBytes = e.total_bytes;
          this.bytesDone = 0;
        } else if (e.stage === 'Finalizing') {
          for (const path of this.removedPaths) this.markCleaned(path);
        }
        this.notify();
        return;
      case 'held':
        // The run that goes on after the games announces its own plan.
        this.held = true;
        this.notify();
        return;
      default:
        break;
    }
    const f = this.files.get(e.path);
    if (!f) return;
    switch (e.kind) {
      case 'file_started':
        f.started = true;
        f.patching = false;
        f.patchBytesDone = null;
        f.finished = 0;
        f.complete = false;
        f.lights.fill(ChunkState.NeedsWork);
        break;
      case 'patch_started':
        f.patching = true;
        f.started = true;
        f.patchBytesDone = 0;
        f.complete = false;
        f.lights.fill(ChunkState.Patch);
        break;
      case 'patch_progress': {
        const done = e.bytes_done;
        const taken =
          f.patching &&
          !f.complete &&
          !f.quarantined &&
          Number.isInteger(done) &&
          done >= 0 &&
          done <= e.total_bytes &&
          e.total_bytes === f.plan.size &&
          done > (f.patchBytesDone ?? 0);
        if (!taken) return;
        f.patchBytesDone = done;
        break;
      }
      case 'chunk':
        this.bytesDone += e.bytes;
        if (e.source === 'patched') {
          f.lights.fill(ChunkState.Updated);
          if (!f.rebuilt) {
            f.rebuilt = true;
            this.rebuilt += 1;
          }
          f.patching = false;
          f.started = false;
          f.patchBytesDone = f.plan.size;
          f.finished = f.plan.chunks;
        } else {
          if (f.patching) {
            f.patching = false;
            f.lights.fill(ChunkState.NeedsWork);
          }
          f.started = true;
          if (f.finished < f.plan.chunks) {
            f.lights[f.finished] =
              e.source === 'reused' ? ChunkState.Reused : e.source === 'cached' ? ChunkState.Cached : ChunkState.Fetched;
            f.finished += 1;
          }
          if (e.source === 'downloaded') this.fetched += 1;
        }
        break;
      case 'file_completed':
        if (f.plan.chunks === 0) f.lights[0] = ChunkState.Updated;
        for (let i = 0; i < f.lights.length; i++) {
          if (f.lights[i] === ChunkState.Cached || f.lights[i] === ChunkState.Fetched) f.lights[i] = ChunkState.Updated;
        }
        settleFile(f);
        break;
      case 'file_verified':
        if (this.stage !== 'Verifying') return;
        f.lights.fill(ChunkState.Reused);
        settleFile(f);
        break;
      case 'file_skipped':
        if (!f.complete) this.bytesDone += e.bytes;
        // Moved, or made by an earlier run of this install: new content of this install either way.
        f.lights.fill(e.reason === 'moved' || e.reason === 'staged' ? ChunkState.Updated : ChunkState.Reused);
        settleFile(f);
        break;
      case 'file_quarantined':
        f.error = e.error;
        f.quarantined = true;
        f.started = false;
        f.patching = false;
        f.lights.fill(ChunkState.Quarantined);
        break;
      case 'file_cleaned':
        if (!this.markCleaned(e.path)) return;
        break;
      default:
        return;
    }
    this.notify();
  }

  private markCleaned(path: string): boolean {
    if (!this.removedPaths.has(path)) return false;
    const f = this.files.get(path);
    if (!f || f.cleaned) return false;
    f.cleaned = true;
    this.cleaned += 1;
    return true;
  }

  /** The state to draw for chunks [from, to) of a file. */
  light(f: FileRecord, from: number, to: number): ChunkState {
    if (f.quarantined) return ChunkState.Quarantined;
    if (f.patching) return ChunkState.Patch;
    if (!this.paused && !this.failed && !this.finished && f.started && from < f.finished + WORKING_WINDOW && to > f.finished) {
      return ChunkState.Working;
    }
    const end = Math.min(Math.max(to, from + 1), f.lights.length);
    let highest = 0;
    for (let i = Math.max(0, from); i < end; i++) if (f.lights[i] > highest) highest = f.lights[i];
    return highest as ChunkState;
  }
}

/** The one model of the interface; every update-progress event reaches it. */
export const chunkMapModel = new ChunkMapModel();

// The store's first update-progress listener publishes every event, unfiltered, to this feed.
onInstallEvent((event) => chunkMapModel.accept(event));
