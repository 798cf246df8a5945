// The chunk grid in device pixels: sizes snapped to whole device pixels at any pixel ratio, the
// largest block that fits every chunk (down to a minimum), and pages when they do not fit.

export interface GridOptions {
  gap?: number;
  minBlock?: number;
  /** In CSS pixels: lets the grid grow past its base height up to this. */
  maxHeight?: number;
}

export interface ChunkGrid {
  width: number;
  height: number;
  /** Device pixels per CSS pixel, rounded, at least 1: the thickness of lines. */
  scale: number;
  pitch: number;
  block: number;
  columns: number;
  rows: number;
  capacity: number;
}

/** The device-pixel step on which CSS sizes land on whole device pixels. */
function snapStep(ratio: number): number {
  let unit = 64;
  for (let u = 1; u <= 63; u++) {
    const px = u * ratio;
    if (Math.abs(px - Math.round(px)) < 1e-6) {
      unit = u;
      break;
    }
  }
  return Math.max(1, Math.round(unit * ratio));
}

const floorTo = (value: number, step: number) => Math.max(step, Math.floor(value / step + 1e-9) * step);
const fit = (size: number, pitch: number) => Math.max(1, Math.floor(size / pitch));

export function layoutChunkGrid(
  cssWidth: number,
  ratio: number,
  baseHeight = 160,
  chunks = 0,
  options: GridOptions = {},
): ChunkGrid {
  const { gap: gapCss = 2, minBlock: minCss = 4, maxHeight } = options;
  const r = ratio > 0 && Number.isFinite(ratio) ? ratio : 1;
  const step = snapStep(r);
  const scale = Math.max(1, Math.round(r));
  const width = floorTo(Math.max(0, cssWidth) * r, step);
  let height = floorTo(baseHeight * r, step);
  const gap = Math.max(1, Math.round(gapCss * r));
  const minBlock = Math.max(1, Math.min(Math.round(minCss * r), width - gap, height - gap));

  if (maxHeight !== undefined && chunks >= 1) {
    const columns = fit(width, minBlock + gap);
    const needed = Math.ceil(Math.ceil(chunks / columns) * (minBlock + gap) / step) * step;
    height = Math.min(Math.max(needed, height), floorTo(maxHeight * r, step));
  }

  let block = Math.max(minBlock, Math.min(width, height) - gap);
  while (block > minBlock && fit(width, block + gap) * fit(height, block + gap) < chunks) block -= 1;

  const pitch = block + gap;
  const columns = fit(width, pitch);
  const rows = fit(height, pitch);
  return { width, height, scale, pitch, block, columns, rows, capacity: columns * rows };
}

export interface PageRange {
  page: number;
  pages: number;
  first: number;
  end: number;
}

/** The chunks a page shows; the page is kept within range. */
export function pageRange(chunks: number, capacity: number, page: number): PageRange {
  const pages = Math.max(1, Math.ceil(chunks / Math.max(1, capacity)));
  const kept = Math.min(Math.max(0, Math.floor(page)), pages - 1);
  const first = kept * capacity;
  return { page: kept, pages, first: Math.min(first, chunks), end: Math.min(chunks, first + capacity) };
}
