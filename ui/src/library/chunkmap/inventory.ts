// The files the map draws, in one running chunk numbering: the plan's files less the removed
// ones, sorted by path.
import type { ChunkMapModel, FileRecord } from './ChunkMapModel';

export interface Inventory {
  files: FileRecord[];
  /** starts[i], ends[i]: the chunk range [start, end) of files[i]. */
  starts: Float64Array;
  ends: Float64Array;
  chunks: number;
  emptyFiles: number;
  removedFiles: number;
}

export function buildInventory(model: ChunkMapModel): Inventory {
  const files: FileRecord[] = [];
  for (const [path, f] of model.files) if (!model.removedPaths.has(path)) files.push(f);
  // Plain code-unit order, as the paths compare in the manifest.
  files.sort((a, b) => (a.plan.path < b.plan.path ? -1 : a.plan.path > b.plan.path ? 1 : 0));
  const starts = new Float64Array(files.length);
  const ends = new Float64Array(files.length);
  let at = 0;
  let emptyFiles = 0;
  files.forEach((f, i) => {
    starts[i] = at;
    at += f.plan.chunks;
    ends[i] = at;
    if (f.plan.chunks === 0) emptyFiles += 1;
  });
  return { files, starts, ends, chunks: at, emptyFiles, removedFiles: model.removedPaths.size };
}

/** The index of the file that holds chunk k, or -1 outside the range. */
export function fileIndexOf(inv: Inventory, k: number): number {
  if (k < 0 || k >= inv.chunks) return -1;
  // The last file whose start is at most k: files without chunks share their start with the
  // next file and so never come last.
  let lo = 0;
  let hi = inv.files.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (inv.starts[mid] <= k) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}
