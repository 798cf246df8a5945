// A depot of 100,000 chunks streamed into the chunk map as fast as a quick download reports
// them, while every animation-frame callback is timed. The result lands in window.benchResult.
import { createRoot } from 'react-dom/client';
import { ChunkMap } from '../../src/library/chunkmap/ChunkMap';
import { ChunkMapModel } from '../../src/library/chunkmap/ChunkMapModel';
import type { InstallProgressEvent } from '../../src/bridge/events';
import '../../src/index.css';

const params = new URLSearchParams(location.search);
const FILES = Number(params.get('files') ?? 2000);
const CHUNKS_PER_FILE = Number(params.get('chunksPerFile') ?? 50);
const EVENTS_PER_SECOND = Number(params.get('rate') ?? 20000);
const SECONDS = Number(params.get('seconds') ?? 6);
const CHUNK = 1 << 20;

declare global {
  interface Window {
    benchResult?: unknown;
  }
}

// Time every frame callback: the map's draw is one of them.
const drawTimes: number[] = [];
const drawAt: number[] = [];
const nativeRaf = window.requestAnimationFrame.bind(window);
let timing = false;
window.requestAnimationFrame = (cb) =>
  nativeRaf((t) => {
    const start = performance.now();
    cb(t);
    if (timing) {
      drawTimes.push(performance.now() - start);
      drawAt.push(start);
    }
  });

const longTasks: number[] = [];
try {
  new PerformanceObserver((list) => list.getEntries().forEach((e) => timing && longTasks.push(e.duration))).observe({ type: 'longtask', buffered: false });
} catch {
  // Not every browser reports long tasks.
}

function* events(): Generator<InstallProgressEvent> {
  for (let f = 0; f < FILES; f++) {
    const path = `data/pack-${String(f).padStart(5, '0')}.bin`;
    const size = CHUNKS_PER_FILE * CHUNK;
    if (f % 97 === 13) {
      yield { kind: 'patch_started', path, bytes: size };
      for (let s = 1; s <= 4; s++) yield { kind: 'patch_progress', path, bytes_done: (size * s) / 4, total_bytes: size };
      yield { kind: 'chunk', path, bytes: size, bytes_done: 0, source: 'patched' };
      yield { kind: 'file_completed', path };
      continue;
    }
    yield { kind: 'file_started', path, file_size: size, chunk_count: CHUNKS_PER_FILE };
    for (let c = 0; c < CHUNKS_PER_FILE; c++) {
      const source = c % 7 === 0 ? 'reused' : c % 11 === 0 ? 'cached' : 'downloaded';
      yield { kind: 'chunk', path, bytes: CHUNK, bytes_done: 0, source };
    }
    if (f % 211 === 50) yield { kind: 'file_quarantined', path, error: 'hash mismatch' };
    else yield { kind: 'file_completed', path };
  }
}

const percentile = (values: number[], p: number) => {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const round = (n: number) => Math.round(n * 100) / 100;
const stats = (values: number[]) => ({
  count: values.length,
  p50: round(percentile(values, 50)),
  p95: round(percentile(values, 95)),
  p99: round(percentile(values, 99)),
  max: round(Math.max(0, ...values)),
});

async function run() {
  const model = new ChunkMapModel();
  createRoot(document.getElementById('root')!).render(<ChunkMap model={model} />);
  await new Promise((r) => setTimeout(r, 300));
  model.begin();
  const files = Array.from({ length: FILES }, (_, f) => ({
    path: `data/pack-${String(f).padStart(5, '0')}.bin`,
    size: CHUNKS_PER_FILE * CHUNK,
    chunks: CHUNKS_PER_FILE,
    chunk_size: CHUNK,
    expected_changed: f % 3 !== 0,
  }));
  const planStart = performance.now();
  model.accept({ kind: 'plan', files, removed: ['old/one.bin', 'old/two.bin'] });
  model.accept({ kind: 'stage', stage: 'Downloading', total_files: FILES, total_bytes: FILES * CHUNKS_PER_FILE * CHUNK, total_chunks: FILES * CHUNKS_PER_FILE });
  const planMs = performance.now() - planStart;

  // Frame intervals from a loop of our own.
  const intervals: number[] = [];
  const intervalAt: number[] = [];
  let last = 0;
  let looping = true;
  const loop = (t: number) => {
    if (last) {
      intervals.push(t - last);
      intervalAt.push(t);
    }
    last = t;
    if (looping) nativeRaf(loop);
  };
  nativeRaf(loop);

  timing = true;
  const stream = events();
  let sent = 0;
  let received = 0;
  const start = performance.now();
  await new Promise<void>((resolve) => {
    const tick = () => {
      const elapsed = performance.now() - start;
      const due = Math.floor((elapsed / 1000) * EVENTS_PER_SECOND);
      while (sent < due) {
        const next = stream.next();
        if (next.done) return resolve();
        model.accept(next.value);
        sent += 1;
      }
      received += CHUNK;
      model.accept({ kind: 'network', bytes_received: received });
      if (elapsed >= SECONDS * 1000) return resolve();
      setTimeout(tick, 4);
    };
    tick();
  });
  model.settle('finished');
  await new Promise((r) => setTimeout(r, 200));
  timing = false;
  looping = false;

  const frameBudget = 1000 / 60;
  // The first second holds the one-off costs of an install's start: the plan, the first layout
  // and the compilation of the drawing code.
  const warm = start + 1000;
  const after = (values: number[], at: number[]) => values.filter((_, i) => at[i] >= warm);
  window.benchResult = {
    chunks: FILES * CHUNKS_PER_FILE,
    files: FILES,
    devicePixelRatio: window.devicePixelRatio,
    canvas: (() => {
      const c = document.querySelector('canvas')!;
      return { width: c.width, height: c.height, label: c.getAttribute('aria-label') };
    })(),
    eventsSent: sent,
    eventsPerSecond: Math.round(sent / ((performance.now() - start) / 1000)),
    planMs: round(planMs),
    drawMs: stats(drawTimes),
    frameIntervalMs: stats(intervals),
    framesOverBudget: intervals.filter((i) => i > frameBudget * 1.5).length,
    afterFirstSecond: {
      drawMs: stats(after(drawTimes, drawAt)),
      frameIntervalMs: stats(after(intervals, intervalAt)),
      framesOverBudget: after(intervals, intervalAt).filter((i) => i > frameBudget * 1.5).length,
    },
    longTasksMs: stats(longTasks),
  };
}

void run();
