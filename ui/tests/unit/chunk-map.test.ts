// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { InstallProgressEvent } from '../../src/bridge/events';
import { ChunkState, legendName } from '../../src/library/chunkmap/chunkStates';
import { ChunkMapModel } from '../../src/library/chunkmap/ChunkMapModel';
import { buildInventory, fileIndexOf } from '../../src/library/chunkmap/inventory';
import { layoutChunkGrid, pageRange, type ChunkGrid, type GridOptions } from '../../src/library/chunkmap/layout';
import { canvasLabel, describeSelection, emptyNote, mapPercent, shownStage, summaryLine } from '../../src/library/chunkmap/texts';

const MAP: GridOptions = { gap: 1, minBlock: 3, maxHeight: 192 };

describe('layoutChunkGrid', () => {
  // CSS width, pixel ratio, base height, chunks, options → the grid.
  it.each([
    ['3 chunks get large blocks', 1200, 1, 96, 3, MAP, { width: 1200, height: 96, scale: 1, block: 95, pitch: 96, columns: 12, rows: 1, capacity: 12 }],
    ['a million chunks shrink to the minimum and grow to the cap', 1200, 1, 96, 1_000_000, MAP, { width: 1200, height: 192, block: 3, pitch: 4, columns: 300, rows: 48, capacity: 14400 }],
    ['the map grows only as far as its chunks need', 1200, 1, 96, 30_000, MAP, { height: 192, block: 3, capacity: 14400 }],
    ['ratio 2 doubles every size', 600, 2, 96, 100_000, MAP, { width: 1200, height: 384, scale: 2, block: 6, pitch: 8, columns: 150, rows: 48, capacity: 7200 }],
    ['ratio 1.25 snaps to steps of 5 device pixels', 1000, 1.25, 96, 10_000, MAP, { width: 1250, height: 200, scale: 1, block: 4, pitch: 5, columns: 250, rows: 40, capacity: 10000 }],
    ['ratio 1.1 snaps to steps of 11', 500, 1.1, 96, 1, MAP, { width: 550, height: 99 }],
    ['the defaults: base 160, gap 2, minimum 4', 100, 1, undefined, 50, {}, { width: 100, height: 160, block: 14, pitch: 16, columns: 6, rows: 10, capacity: 60 }],
    ['a width below one step is one step, with the smallest block', 0, 1, 96, 5, MAP, { width: 1, block: 1, pitch: 2, columns: 1, rows: 48 }],
  ] as [string, number, number, number | undefined, number, GridOptions, Partial<ChunkGrid>][])(
    '%s',
    (_name, width, ratio, base, chunks, options, want) => {
      expect(layoutChunkGrid(width, ratio, base, chunks, options)).toMatchObject(want);
    },
  );
});

describe('pageRange', () => {
  it.each([
    [0, 12, 0, { page: 0, pages: 1, first: 0, end: 0 }],
    [60, 30, 1, { page: 1, pages: 2, first: 30, end: 60 }],
    [100, 30, 5, { page: 3, pages: 4, first: 90, end: 100 }],
    [100, 30, -1, { page: 0, pages: 4, first: 0, end: 30 }],
    [1_000_000, 14400, 69, { page: 69, pages: 70, first: 993_600, end: 1_000_000 }],
  ])('%i chunks at %i a page, page %i', (chunks, capacity, page, want) => {
    expect(pageRange(chunks, capacity, page)).toEqual(want);
  });
});

const file = (path: string, chunks: number, extra: Partial<{ size: number; chunk_size: number; expected_changed: boolean }> = {}) => ({
  path,
  chunks,
  size: extra.size ?? chunks * 4,
  chunk_size: extra.chunk_size ?? 4,
  expected_changed: extra.expected_changed ?? false,
});

function planned(files: ReturnType<typeof file>[], removed: string[] = [], firstInstall = false): ChunkMapModel {
  const m = new ChunkMapModel();
  m.begin(firstInstall);
  m.accept({ kind: 'plan', files, removed });
  return m;
}

const feed = (m: ChunkMapModel, ...events: InstallProgressEvent[]) => events.forEach((e) => m.accept(e));

describe('the chunk-map model', () => {
  it('numbers chunks in path order without removed paths and finds each chunk by binary search', () => {
    const m = planned([file('b', 2), file('a', 3), file('a0', 0), file('c', 1)], ['gone']);
    const inv = buildInventory(m);
    expect(inv.files.map((f) => f.plan.path)).toEqual(['a', 'a0', 'b', 'c']);
    expect([inv.chunks, inv.emptyFiles, inv.removedFiles]).toEqual([6, 1, 1]);
    expect([0, 2, 3, 4, 5, 6, -1].map((k) => fileIndexOf(inv, k))).toEqual([0, 0, 2, 2, 3, -1, -1]);
    expect(m.files.get('gone')!.plan).toMatchObject({ chunks: 0, size: 0, chunk_size: 4194304 });
    feed(m, { kind: 'stage', stage: 'Finalizing', total_files: 0, total_bytes: 0, total_chunks: 0 });
    expect(m.cleaned).toBe(1);
    feed(m, { kind: 'file_cleaned', path: 'gone' });
    expect(m.cleaned).toBe(1);
  });

  it('lights one planned chunk once however many chunk events come, while the bytes still count', () => {
    const m = planned([file('one', 1)]);
    feed(m, { kind: 'stage', stage: 'Downloading', total_files: 1, total_bytes: 4, total_chunks: 1 }, { kind: 'file_started', path: 'one' });
    feed(m, { kind: 'chunk', path: 'one', bytes: 4, bytes_done: 4, source: 'downloaded' }, { kind: 'chunk', path: 'one', bytes: 4, bytes_done: 8, source: 'reused' });
    const f = m.files.get('one')!;
    expect([f.finished, Array.from(f.lights), m.bytesDone]).toEqual([1, [ChunkState.Fetched], 8]);
  });

  it('takes patch progress only forward and only for the planned size', () => {
    const m = planned([file('p', 2, { size: 8 })]);
    const f = m.files.get('p')!;
    feed(m, { kind: 'patch_started', path: 'p', bytes: 8 });
    const before = m.renderVersion;
    for (const [done, total] of [[4, 9], [9, 8], [-1, 8], [1.5, 8]]) feed(m, { kind: 'patch_progress', path: 'p', bytes_done: done, total_bytes: total });
    expect([f.patchBytesDone, m.renderVersion]).toEqual([0, before]);
    feed(m, { kind: 'patch_progress', path: 'p', bytes_done: 6, total_bytes: 8 }, { kind: 'patch_progress', path: 'p', bytes_done: 5, total_bytes: 8 });
    expect(f.patchBytesDone).toBe(6);
    expect(m.light(f, 0, 2)).toBe(ChunkState.Patch);
    expect(describeSelection(m, f, 1)).toBe('p, chunk 2 / 2, Patching, 75%');
  });

  it('counts a verified file only in the verifying stage', () => {
    const m = planned([file('v', 2, { expected_changed: true })]);
    feed(m, { kind: 'file_verified', path: 'v' });
    expect(m.files.get('v')!.complete).toBe(false);
    feed(m, { kind: 'stage', stage: 'Verifying', total_files: 1, total_bytes: 0, total_chunks: 0 }, { kind: 'file_verified', path: 'v' });
    expect(Array.from(m.files.get('v')!.lights)).toEqual([ChunkState.Reused, ChunkState.Reused]);
  });

  it('shows the chunks being worked on as waiting until the install settles', () => {
    const m = planned([file('w', 20)]);
    feed(m, { kind: 'file_started', path: 'w' }, { kind: 'chunk', path: 'w', bytes: 4, bytes_done: 4, source: 'cached' });
    const f = m.files.get('w')!;
    expect([m.light(f, 0, 1), m.light(f, 1, 2), m.light(f, 8, 9), m.light(f, 9, 10)]).toEqual([
      ChunkState.Cached,
      ChunkState.Working,
      ChunkState.Working,
      ChunkState.NeedsWork,
    ]);
    m.settle('paused');
    expect([m.light(f, 1, 2), m.stage]).toEqual([ChunkState.NeedsWork, 'Paused']);
    expect(summaryLine(m, { chunks: 20, patchingFiles: 0, quarantinedFiles: 0, completeFiles: 0 })).toBe('20 chunks, paused');
  });

  it('ignores events for paths outside the plan', () => {
    const m = planned([file('x', 1)]);
    const before = m.renderVersion;
    feed(m, { kind: 'chunk', path: 'y', bytes: 4, bytes_done: 4, source: 'downloaded' });
    expect([m.renderVersion, m.bytesDone]).toEqual([before, 0]);
  });

  it.each([
    ['all files empty', [file('a', 0), file('b', 0)], true, '2 empty files, no chunk data'],
    ['no files', [], true, 'No chunk data in this build'],
    ['no plan yet', [], false, 'Preparing file inventory…'],
  ])('says so when there is nothing to draw: %s', (_name, files, withPlan, note) => {
    const m = withPlan ? planned(files) : new ChunkMapModel();
    expect(emptyNote(m, buildInventory(m))).toBe(note);
  });

  it.each([
    // The panel's title says why it waits; the map says what it has and when it goes on.
    ['before its plan', [], 'No file inventory yet', 'It goes on once the game closes.'],
    ['after its plan', [file('w', 20)], '20 chunks, paused', null],
  ])('a run held for the games that play, %s, tells what it has and when it goes on', (_name, files, summary, note) => {
    const counts = { chunks: files.length > 0 ? 20 : 0, patchingFiles: 0, quarantinedFiles: 0, completeFiles: 0 };
    const m = new ChunkMapModel();
    m.begin(true);
    if (files.length > 0) feed(m, { kind: 'plan', files, removed: [] });
    feed(m, { kind: 'held' });
    expect([summaryLine(m, counts), emptyNote(m, buildInventory(m)), shownStage(m)]).toEqual([summary, note, 'Paused while a game is running']);
    feed(m, { kind: 'plan', files: [file('w', 20)], removed: [] });
    expect([summaryLine(m, { ...counts, chunks: 20 }), shownStage(m)]).toEqual(['20 chunks', 'Preparing']);
  });

  it.each([
    [true, 'Installing', 'Installed', 'Installed', 'Install interrupted'],
    [false, 'Updating', 'Updated', 'Up to date', 'Update interrupted'],
  ] as const)('a first install (%s) reads "%s" while it downloads, a written chunk "%s", then "%s" or "%s"', (first, running, chunk, finished, failed) => {
    for (const [outcome, word] of [['finished', finished], ['failed', failed]] as const) {
      const m = planned([file('a', 1, { expected_changed: true }), file('b', 1)], [], first);
      feed(
        m,
        { kind: 'stage', stage: 'Downloading', total_files: 2, total_bytes: 8, total_chunks: 2 },
        { kind: 'file_started', path: 'a', file_size: 4, chunk_count: 1 },
        { kind: 'chunk', path: 'a', bytes: 4, bytes_done: 4, source: 'downloaded' },
        { kind: 'file_completed', path: 'a' },
      );
      expect(canvasLabel(m, 0, 1)).toBe(`Chunk map. ${running}. Page 1 of 1.`);
      expect(describeSelection(m, m.files.get('a')!, 0)).toBe(`a, chunk 1 / 1, ${chunk}`);
      m.settle(outcome);
      expect(shownStage(m)).toBe(word);
    }
  });

  it('is determinate only while it updates with a total, or once finished', () => {
    const m = planned([file('a', 4)]);
    feed(m, { kind: 'stage', stage: 'Downloading', total_files: 1, total_bytes: 16, total_chunks: 4 }, { kind: 'chunk', path: 'a', bytes: 4, bytes_done: 4, source: 'downloaded' });
    expect(mapPercent(m)).toEqual({ percent: 25, determinate: true });
    feed(m, { kind: 'stage', stage: 'Finalizing', total_files: 0, total_bytes: 0, total_chunks: 0 });
    expect(mapPercent(m)).toEqual({ percent: 25, determinate: false });
    m.settle('finished');
    expect(mapPercent(m)).toEqual({ percent: 100, determinate: true });
  });
});

describe('legend names', () => {
  it.each([
    [ChunkState.NeedsWork, false, 'Needs update'],
    [ChunkState.NeedsWork, true, 'To download'],
    [ChunkState.Updated, false, 'Updated'],
    [ChunkState.Updated, true, 'Installed'],
    [ChunkState.Fetched, true, 'Downloaded'],
  ] as const)('state %s in a first install (%s) reads "%s"', (state, firstInstall, name) => {
    expect(legendName(state, firstInstall)).toBe(name);
  });
});
