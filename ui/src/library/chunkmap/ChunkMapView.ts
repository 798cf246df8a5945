// Draws one chunk map on a canvas: blocks straight into a pixel buffer (a page holds tens of
// thousands), patch bars, outlines and the selection frame on top. At most one frame is pending,
// and none is drawn while the model has nothing new.
import {
  ChunkState,
  FOCUS_DEFAULT,
  FOCUS_PATCHING,
  LEGEND_ORDER,
  MAP_BACKGROUND,
  PATCH_BAR_BACKGROUND,
  PATCH_EDGE,
  PATCHING_OUTLINE,
  REBUILT_OUTLINE,
  SELECTED_FRAME,
  STATE_LOOKS,
} from './chunkStates';
import { WORKING_WINDOW, type ChunkMapModel, type FileRecord } from './ChunkMapModel';
import { buildInventory, fileIndexOf, type Inventory } from './inventory';
import { layoutChunkGrid, pageRange, type ChunkGrid } from './layout';
import { describeSelection, INSPECT_HINT } from './texts';

export interface ChunkMapViewOptions {
  baseHeight: number;
  maxHeight?: number;
  minBlock: number;
  gap: number;
}

export interface ChunkMapFrame {
  inventory: Inventory;
  grid: ChunkGrid;
  page: number;
  pages: number;
  first: number;
  end: number;
  description: string;
  /** A chunk or a file is focused. */
  inspected: boolean;
  focusedPath: string | null;
  patchingFiles: number;
  quarantinedFiles: number;
  completeFiles: number;
  /** The states drawn in this frame, in legend order. */
  states: ChunkState[];
}

export type MoveKey = 'ArrowUp' | 'ArrowDown' | 'ArrowLeft' | 'ArrowRight' | 'Home' | 'End';

interface Remembered {
  revision: number;
  pageFirst: number;
  selected: number | null;
  focusedPath: string | null;
}

// Per model: where the last view of it stood, so that a new view of the same install picks up there.
const remembered = new WeakMap<ChunkMapModel, Remembered>();

const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

function pixel(hex: string): number {
  const v = parseInt(hex.slice(1), 16);
  const r = (v >> 16) & 255;
  const g = (v >> 8) & 255;
  const b = v & 255;
  return (littleEndian ? ((255 << 24) | (b << 16) | (g << 8) | r) : ((r << 24) | (g << 16) | (b << 8) | 255)) >>> 0;
}

const PIXELS = LEGEND_ORDER.reduce<number[]>((all, s) => {
  all[s] = pixel(STATE_LOOKS[s].colour);
  return all;
}, []);
const BACKGROUND_PIXEL = pixel(MAP_BACKGROUND);

export class ChunkMapView {
  private ctx: CanvasRenderingContext2D | null = null;
  private inventory: Inventory | null = null;
  private inventoryRevision = -1;
  private grid: ChunkGrid | null = null;
  private gridKey = '';
  private page = 0;
  private selected: number | null = null;
  private focusedPath: string | null = null;
  private message = INSPECT_HINT;
  private painted = -1;
  private dirty = true;
  private frame = 0;
  private cssWidth = 0;
  private ratio = 1;
  private buffer: ImageData | null = null;
  private restore: Remembered | null;
  private releases: (() => void)[] = [];
  private destroyed = false;

  constructor(
    private readonly canvas: HTMLCanvasElement,
    private readonly container: HTMLElement,
    private readonly model: ChunkMapModel,
    private readonly onFrame: (frame: ChunkMapFrame) => void,
    private readonly options: ChunkMapViewOptions,
  ) {
    const memo = remembered.get(model);
    this.restore = memo && memo.revision === model.revision ? memo : null;
    try {
      this.ctx = canvas.getContext('2d');
    } catch {
      this.ctx = null;
    }
    this.ratio = window.devicePixelRatio || 1;
    this.cssWidth = container.clientWidth;
    this.releases.push(model.subscribe(() => this.schedule()));
    this.observeSize();
    this.observeRatio();
    const onScroll = () => this.alignToPixels();
    window.addEventListener('scroll', onScroll, true);
    const onResize = () => this.resized();
    window.addEventListener('resize', onResize);
    this.releases.push(() => {
      window.removeEventListener('scroll', onScroll, true);
      window.removeEventListener('resize', onResize);
    });
    this.schedule(true);
  }

  private observeSize(): void {
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver((entries) => {
      const entry = entries[entries.length - 1];
      const device = entry.devicePixelContentBoxSize?.[0]?.inlineSize;
      const width = device !== undefined ? device / (window.devicePixelRatio || 1) : entry.contentRect.width;
      if (width !== this.cssWidth) {
        this.cssWidth = width;
        this.schedule(true);
      }
    });
    try {
      observer.observe(this.container, { box: 'device-pixel-content-box' });
    } catch {
      observer.observe(this.container);
    }
    this.releases.push(() => observer.disconnect());
  }

  private observeRatio(): void {
    if (typeof window.matchMedia !== 'function') return;
    let query: MediaQueryList | null = null;
    const onChange = () => {
      query?.removeEventListener('change', onChange);
      this.ratio = window.devicePixelRatio || 1;
      this.schedule(true);
      watch();
    };
    const watch = () => {
      if (this.destroyed) return;
      query = window.matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
      query.addEventListener('change', onChange);
    };
    watch();
    this.releases.push(() => query?.removeEventListener('change', onChange));
  }

  private resized(): void {
    this.ratio = window.devicePixelRatio || 1;
    this.cssWidth = this.container.clientWidth;
    this.schedule(true);
  }

  /** Asks for a frame; without `force` only when the model changed since the last one. */
  schedule(force = false): void {
    if (this.destroyed) return;
    if (force) this.dirty = true;
    if (!this.dirty && this.model.renderVersion === this.painted) return;
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.draw();
    });
  }

  private ensureInventory(): Inventory {
    if (!this.inventory || this.inventoryRevision !== this.model.revision) {
      this.inventory = buildInventory(this.model);
      const fresh = this.inventoryRevision !== -1;
      this.inventoryRevision = this.model.revision;
      if (fresh) {
        // A new install: nothing of the old one's position stays.
        this.page = 0;
        this.selected = null;
        this.focusedPath = null;
        this.message = INSPECT_HINT;
        this.restore = null;
      }
    }
    return this.inventory;
  }

  private ensureGrid(inv: Inventory): ChunkGrid {
    const width = Math.max(0, this.cssWidth - 1 / this.ratio);
    const key = `${this.inventoryRevision}|${inv.chunks}|${this.ratio}|${width}`;
    if (!this.grid || key !== this.gridKey) {
      const anchor = this.selected ?? (this.grid ? pageRange(inv.chunks, this.grid.capacity, this.page).first : 0);
      this.grid = layoutChunkGrid(width, this.ratio, this.options.baseHeight, inv.chunks, {
        gap: this.options.gap,
        minBlock: this.options.minBlock,
        maxHeight: this.options.maxHeight,
      });
      this.gridKey = key;
      this.page = Math.floor(anchor / this.grid.capacity);
      if (this.restore) {
        const r = this.restore;
        this.restore = null;
        this.selected = r.selected !== null && r.selected < inv.chunks ? r.selected : null;
        this.focusedPath = r.focusedPath;
        this.page = Math.floor((this.selected ?? r.pageFirst) / this.grid.capacity);
      }
      this.sizeCanvas(this.grid);
    }
    return this.grid;
  }

  private sizeCanvas(grid: ChunkGrid): void {
    if (this.canvas.width !== grid.width) this.canvas.width = grid.width;
    if (this.canvas.height !== grid.height) this.canvas.height = grid.height;
    this.canvas.style.width = `${grid.width / this.ratio}px`;
    this.canvas.style.height = `${grid.height / this.ratio}px`;
    this.container.style.height = `${grid.height / this.ratio}px`;
    if (this.ctx) this.ctx.imageSmoothingEnabled = false;
    this.buffer = null;
    this.alignToPixels();
  }

  /** Moves the canvas by the fraction of a device pixel that its place on the page is off. */
  alignToPixels(): void {
    if (this.destroyed) return;
    const r = this.ratio;
    const box = this.container.getBoundingClientRect();
    const fx = box.left * r - Math.round(box.left * r);
    const fy = box.top * r - Math.round(box.top * r);
    const shift = `translate(${-fx / r}px, ${-fy / r}px)`;
    if (this.canvas.style.transform !== shift) this.canvas.style.transform = fx || fy ? shift : '';
  }

  private draw(): void {
    if (this.destroyed) return;
    const inv = this.ensureInventory();
    const grid = this.ensureGrid(inv);
    const range = pageRange(inv.chunks, grid.capacity, this.page);
    this.page = range.page;
    this.painted = this.model.renderVersion;
    this.dirty = false;

    let drawn = 0;
    if (this.ctx) drawn = this.paint(inv, grid, range.first, range.end);

    let patchingFiles = 0;
    let quarantinedFiles = 0;
    let completeFiles = 0;
    for (const f of inv.files) {
      if (f.quarantined) quarantinedFiles += 1;
      if (f.complete) completeFiles += 1;
      if (f.patching || (f.rebuilt && !f.complete && !f.quarantined)) patchingFiles += 1;
    }
    const focus = this.focusedFile(inv);
    const description = focus ? describeSelection(this.model, focus.file, focus.chunkInFile) : this.message;
    this.onFrame({
      inventory: inv,
      grid,
      page: range.page,
      pages: range.pages,
      first: range.first,
      end: range.end,
      description,
      inspected: focus !== null,
      focusedPath: focus ? focus.file.plan.path : null,
      patchingFiles,
      quarantinedFiles,
      completeFiles,
      states: LEGEND_ORDER.filter((s) => drawn & (1 << s)),
    });
  }

  private focusedFile(inv: Inventory): { file: FileRecord; chunkInFile: number | null } | null {
    if (this.selected !== null) {
      const i = fileIndexOf(inv, this.selected);
      if (i >= 0) return { file: inv.files[i], chunkInFile: this.selected - inv.starts[i] };
    }
    if (this.focusedPath !== null) {
      const file = this.model.files.get(this.focusedPath);
      if (file) return { file, chunkInFile: null };
    }
    return null;
  }

  /** Paints the page; answers the states drawn as a bit set. */
  private paint(inv: Inventory, grid: ChunkGrid, first: number, end: number): number {
    const ctx = this.ctx!;
    if (!this.buffer || this.buffer.width !== grid.width || this.buffer.height !== grid.height) {
      this.buffer = ctx.createImageData(grid.width, grid.height);
    }
    const px = new Uint32Array(this.buffer.data.buffer);
    px.fill(BACKGROUND_PIXEL);
    const { block, pitch, rows, width } = grid;
    const inset = Math.max(1, Math.floor(block / 4));
    const stripeTop = Math.floor((block - inset) / 2);
    let drawn = 0;
    const bars: { file: FileRecord; from: number; to: number; start: number }[] = [];

    const fill = (x0: number, y0: number, w: number, h: number, value: number) => {
      for (let y = y0; y < y0 + h; y++) {
        const row = y * width;
        px.fill(value, row + x0, row + x0 + w);
      }
    };

    const firstFile = Math.max(0, fileIndexOf(inv, first));
    const model = this.model;
    for (let i = firstFile; i < inv.files.length && inv.starts[i] < end; i++) {
      const f = inv.files[i];
      const start = inv.starts[i];
      const from = Math.max(first, start);
      const to = Math.min(end, inv.ends[i]);
      if (from >= to) continue;
      if ((f.patching || f.rebuilt) && !f.quarantined) {
        bars.push({ file: f, from, to, start });
        continue;
      }
      // The state of each chunk as `light` answers it for one chunk, worked out once per file.
      const working = !model.paused && !model.failed && !model.finished && f.started;
      const workFrom = start + f.finished;
      const workTo = workFrom + WORKING_WINDOW;
      const lights = f.lights;
      for (let k = from; k < to; k++) {
        const state: ChunkState = f.quarantined
          ? ChunkState.Quarantined
          : working && k >= workFrom && k < workTo
            ? ChunkState.Working
            : (lights[k - start] as ChunkState);
        drawn |= 1 << state;
        const local = k - first;
        const x = Math.floor(local / rows) * pitch;
        const y = (local % rows) * pitch;
        fill(x, y, block, block, PIXELS[state]);
        if (state === ChunkState.Working) {
          if (block > 2 * inset) fill(x + inset, y + inset, block - 2 * inset, block - 2 * inset, BACKGROUND_PIXEL);
        } else if (state === ChunkState.NeedsWork) {
          fill(x, y + stripeTop, block, inset, BACKGROUND_PIXEL);
        }
      }
    }
    ctx.putImageData(this.buffer, 0, 0);

    for (const bar of bars) drawn |= 1 << this.paintBar(ctx, grid, first, bar.file, bar.from, bar.to, bar.start);

    const focus = this.focusedFile(inv);
    if (focus) {
      const i = inv.files.indexOf(focus.file);
      if (i >= 0) {
        const f = focus.file;
        const colour = f.quarantined ? STATE_LOOKS[ChunkState.Quarantined].colour : f.patching ? FOCUS_PATCHING : FOCUS_DEFAULT;
        const from = Math.max(first, inv.starts[i]);
        const to = Math.min(end, inv.ends[i]);
        this.eachColumn(grid, first, from, to, (x, y, h) => frame(ctx, x - grid.scale, y - grid.scale, block + 2 * grid.scale, h + 2 * grid.scale, grid.scale, colour));
      }
    }
    if (this.selected !== null && this.selected >= first && this.selected < end) {
      const local = this.selected - first;
      const x = Math.floor(local / rows) * pitch;
      const y = (local % rows) * pitch;
      frame(ctx, x - grid.scale, y - grid.scale, block + 2 * grid.scale, block + 2 * grid.scale, grid.scale, SELECTED_FRAME);
    }
    return drawn;
  }

  /** Calls back once per column that chunks [from, to) of the page occupy: x, y, height and the chunk span. */
  private eachColumn(
    grid: ChunkGrid,
    first: number,
    from: number,
    to: number,
    draw: (x: number, y: number, h: number, firstChunk: number, lastChunk: number) => void,
  ): void {
    const { rows, pitch, block } = grid;
    let k = from;
    while (k < to) {
      const local = k - first;
      const column = Math.floor(local / rows);
      const last = Math.min(to - 1, first + (column + 1) * rows - 1);
      const y = (local % rows) * pitch;
      draw(column * pitch, y, (last - k) * pitch + block, k, last);
      k = last + 1;
    }
  }

  private paintBar(
    ctx: CanvasRenderingContext2D,
    grid: ChunkGrid,
    first: number,
    f: FileRecord,
    from: number,
    to: number,
    start: number,
  ): ChunkState {
    const { block, scale } = grid;
    const rebuilt = f.rebuilt && !f.patching;
    const state = rebuilt ? ChunkState.Updated : ChunkState.Patch;
    const done = rebuilt ? f.plan.size : (f.patchBytesDone ?? 0);
    this.eachColumn(grid, first, from, to, (x, y, h, firstChunk, lastChunk) => {
      const shareStart = (firstChunk - start) * f.plan.chunk_size;
      const shareLength = Math.min(f.plan.size, (lastChunk + 1 - start) * f.plan.chunk_size) - shareStart;
      const progress = shareLength > 0 ? Math.min(1, Math.max(0, (done - shareStart) / shareLength)) : 0;
      ctx.fillStyle = PATCH_BAR_BACKGROUND;
      ctx.fillRect(x, y, block, h);
      const filled = Math.round(h * progress);
      if (filled > 0) {
        ctx.fillStyle = STATE_LOOKS[state].colour;
        ctx.fillRect(x, y, block, filled);
      }
      if (progress > 0 && progress < 1) {
        ctx.fillStyle = PATCH_EDGE;
        ctx.fillRect(x, Math.min(y + h - scale, y + filled), block, scale);
      }
      ctx.globalAlpha = 0.6;
      frame(ctx, x, y, block, h, scale, rebuilt ? REBUILT_OUTLINE : PATCHING_OUTLINE);
      ctx.globalAlpha = 1;
    });
    return state;
  }

  // Interaction.

  private get capacity(): number {
    return this.grid?.capacity ?? 1;
  }

  private get chunks(): number {
    return this.ensureInventory().chunks;
  }

  setPage(page: number): void {
    const range = pageRange(this.chunks, this.capacity, page);
    this.page = range.page;
    this.clearSelection();
  }

  select(chunk: number): void {
    const chunks = this.chunks;
    if (chunks === 0) return;
    const k = Math.min(Math.max(0, Math.floor(chunk)), chunks - 1);
    this.selected = k;
    const inv = this.ensureInventory();
    const i = fileIndexOf(inv, k);
    this.focusedPath = i >= 0 ? inv.files[i].plan.path : null;
    this.page = Math.floor(k / this.capacity);
    this.schedule(true);
  }

  /** Moves the selection by a key; answers whether the key was one of the moves. */
  move(key: MoveKey): boolean {
    const chunks = this.chunks;
    if (chunks === 0) return true;
    const rows = this.grid?.rows ?? 1;
    if (key === 'Home') this.select(0);
    else if (key === 'End') this.select(chunks - 1);
    else if (this.selected === null) this.select(pageRange(chunks, this.capacity, this.page).first);
    else {
      const by = { ArrowUp: -1, ArrowDown: 1, ArrowLeft: -rows, ArrowRight: rows }[key];
      this.select(this.selected + by);
    }
    return true;
  }

  clearSelection(): void {
    this.selected = null;
    this.focusedPath = null;
    this.message = INSPECT_HINT;
    this.schedule(true);
  }

  /** Selects the chunk under a pointer position; a gap between blocks selects nothing new. */
  selectAt(clientX: number, clientY: number): void {
    const grid = this.grid;
    const inv = this.inventory;
    if (!grid || !inv || inv.chunks === 0) return;
    const box = this.canvas.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) return;
    const x = (clientX - box.left) * (this.canvas.width / box.width);
    const y = (clientY - box.top) * (this.canvas.height / box.height);
    if (x < 0 || y < 0) return;
    const column = Math.floor(x / grid.pitch);
    const row = Math.floor(y / grid.pitch);
    if (column >= grid.columns || row >= grid.rows) return;
    if (x - column * grid.pitch >= grid.block) return;
    const range = pageRange(inv.chunks, grid.capacity, this.page);
    const k = range.first + column * grid.rows + row;
    if (k >= range.end) return;
    if (y - row * grid.pitch >= grid.block) {
      // Between two blocks: only inside one patch bar does the gap belong to a chunk.
      if (row + 1 >= grid.rows || k + 1 >= range.end) return;
      const i = fileIndexOf(inv, k);
      const f = inv.files[i];
      if (fileIndexOf(inv, k + 1) !== i || !((f.patching || f.rebuilt) && !f.quarantined)) return;
    }
    if (k !== this.selected) this.select(k);
  }

  /** Focuses a file and shows its page; its first chunk is selected when it has chunks. */
  showFile(path: string): void {
    const inv = this.ensureInventory();
    const i = inv.files.findIndex((f) => f.plan.path === path);
    if (i < 0) return;
    if (inv.ends[i] > inv.starts[i]) {
      this.select(inv.starts[i]);
      return;
    }
    this.selected = null;
    this.focusedPath = path;
    this.page = Math.floor(Math.min(inv.starts[i], Math.max(0, inv.chunks - 1)) / this.capacity);
    this.schedule(true);
  }

  /** Focuses the next quarantined file after the focused one, wrapping; false when there is none. */
  nextIssue(): boolean {
    const inv = this.ensureInventory();
    const n = inv.files.length;
    const at = this.focusedPath === null ? -1 : inv.files.findIndex((f) => f.plan.path === this.focusedPath);
    for (let step = 1; step <= n; step++) {
      const f = inv.files[(at + step + n) % n];
      if (f.quarantined) {
        this.showFile(f.plan.path);
        return true;
      }
    }
    return false;
  }

  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
    const grid = this.grid;
    remembered.set(this.model, {
      revision: this.inventoryRevision === -1 ? this.model.revision : this.inventoryRevision,
      pageFirst: grid && this.inventory ? pageRange(this.inventory.chunks, grid.capacity, this.page).first : 0,
      selected: this.selected,
      focusedPath: this.focusedPath,
    });
    for (const release of this.releases.splice(0)) release();
  }
}

/** A frame of `t` pixels just inside the rectangle. */
function frame(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, t: number, colour: string): void {
  ctx.fillStyle = colour;
  ctx.fillRect(x, y, w, t);
  ctx.fillRect(x, y + h - t, w, t);
  ctx.fillRect(x, y + t, t, h - 2 * t);
  ctx.fillRect(x + w - t, y + t, t, h - 2 * t);
}
