// The words around the chunk map: summary, selection description, screen-reader status.
import { HELD_LABEL } from '../../store/progress';
import { legendName } from './chunkStates';
import type { ChunkMapModel, FileRecord } from './ChunkMapModel';
import type { Inventory } from './inventory';

export const INSPECT_HINT = 'Point to a block or use arrow keys to inspect a chunk.';
export const PREPARING_INVENTORY = 'Preparing file inventory…';

// Made once at load: the first use of the locale's number formatting is slow, and it would land
// on the first frame of an install.
const numbers = new Intl.NumberFormat();
export const count = (n: number) => numbers.format(n);
const plural = (n: number, one: string, many: string) => `${count(n)} ${n === 1 ? one : many}`;
/** Before its plan, a run that waits for the games that play: the panel's title says why. */
export const HELD_NO_PLAN_SUMMARY = 'No file inventory yet';
export const HELD_NO_PLAN_NOTE = 'It goes on once the game closes.';

export interface FrameCounts {
  chunks: number;
  patchingFiles: number;
  quarantinedFiles: number;
  completeFiles: number;
}

export function summaryLine(model: ChunkMapModel, c: FrameCounts): string {
  if (c.quarantinedFiles > 0) return `${plural(c.quarantinedFiles, 'file', 'files')} quarantined`;
  if (!model.hasPlan) return model.held ? HELD_NO_PLAN_SUMMARY : PREPARING_INVENTORY;
  if (model.finished) return `${count(c.chunks)} chunks ready`;
  if (model.paused || model.held) return `${count(c.chunks)} chunks, paused`;
  const patching = c.patchingFiles > 0 ? `, ${plural(c.patchingFiles, 'file', 'files')} patching` : '';
  return `${count(c.chunks)} chunks${patching}`;
}

/** What the map says when it has no block to draw; null when it has. */
export function emptyNote(model: ChunkMapModel, inv: Inventory): string | null {
  if (inv.chunks > 0) return null;
  if (!model.hasPlan) return model.held ? HELD_NO_PLAN_NOTE : PREPARING_INVENTORY;
  return inv.emptyFiles > 0 ? `${count(inv.emptyFiles)} empty files, no chunk data` : 'No chunk data in this build';
}

export const shownStage = (model: ChunkMapModel) => (model.paused ? 'Paused' : model.held ? HELD_LABEL : model.stage);

export function canvasLabel(model: ChunkMapModel, page: number, pages: number): string {
  return `Chunk map. ${shownStage(model)}. Page ${page + 1} of ${pages}.`;
}

const NOT_DETERMINATE = new Set(['Preparing', 'Cleaning', 'Finalizing', 'Verifying', 'Cancelled']);

export function mapPercent(model: ChunkMapModel): { percent: number; determinate: boolean } {
  if (model.finished) return { percent: 100, determinate: true };
  const percent = model.totalBytes > 0 ? Math.min(100, Math.floor((model.bytesDone / model.totalBytes) * 100)) : 0;
  return { percent, determinate: model.totalBytes > 0 && !NOT_DETERMINATE.has(model.stage) };
}

export function progressStatus(model: ChunkMapModel, inv: Inventory, c: FrameCounts): string {
  const { percent, determinate } = mapPercent(model);
  const processed = determinate ? `, ${percent}% processed` : '';
  const quarantined = c.quarantinedFiles > 0 ? ` ${c.quarantinedFiles} quarantined files.` : '';
  return `${shownStage(model)}${processed}. ${c.completeFiles} / ${inv.files.length} files ready.${quarantined}`;
}

/** What one chunk, or a file without a chunk position, is: "{path}, {position}, {state}…". */
export function describeSelection(model: ChunkMapModel, f: FileRecord, chunkInFile: number | null): string {
  const chunks = f.plan.chunks;
  let position: string;
  let state: string;
  if (chunks === 0) {
    position = '0 chunks';
    state = f.quarantined ? 'Quarantined' : f.complete ? 'Complete' : 'Empty file';
  } else {
    const k = Math.min(Math.max(chunkInFile ?? 0, 0), chunks - 1);
    position = `chunk ${k + 1} / ${chunks}`;
    state = legendName(model.light(f, k, k + 1), model.firstInstall);
  }
  let text = `${f.plan.path}, ${position}, ${state}`;
  if (f.patching && f.plan.size > 0 && f.patchBytesDone !== null) {
    text += `, ${Math.min(100, Math.floor((f.patchBytesDone / f.plan.size) * 100))}%`;
  }
  if (f.error) text += `, ${f.error}`;
  return text;
}
