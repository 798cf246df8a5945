// A recorded update-progress stream through the real store and the chunk-map model: the labels,
// percents, figures and the result card at each checkpoint.
import { act, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { InstallProgressEvent } from '../../src/bridge/events';
import { ChunkState } from '../../src/library/chunkmap/chunkStates';
import { chunkMapModel } from '../../src/library/chunkmap/ChunkMapModel';
import { buildInventory } from '../../src/library/chunkmap/inventory';
import { progressStatus, summaryLine } from '../../src/library/chunkmap/texts';
import { UpdateResultCard } from '../../src/library/downloads/UpdateResultCard';
import { LauncherProvider, useLauncher, type LauncherContextValue } from '../../src/store/LauncherProvider';
import { progressIndeterminate, progressLabel, progressPercent } from '../../src/store/progress';
import { installFakeBridge, type FakeBridge } from '../fake-bridge.js';

let fake: FakeBridge;
let latest: LauncherContextValue;
function Probe() {
  latest = useLauncher();
  return null;
}

const plan: InstallProgressEvent = {
  kind: 'plan',
  files: [
    { path: 'a.pak', size: 12, chunks: 3, chunk_size: 4, expected_changed: true },
    { path: 'b.pak', size: 8, chunks: 2, chunk_size: 4, expected_changed: false },
    { path: 'c.dat', size: 4, chunks: 1, chunk_size: 4, expected_changed: true },
    { path: 'd.bin', size: 4, chunks: 1, chunk_size: 4, expected_changed: false },
    { path: 'e.bin', size: 8, chunks: 2, chunk_size: 4, expected_changed: true },
  ],
  removed: ['old.txt'],
};

// Each step: events, then what the download panel and the chunk map say.
const steps: [string, InstallProgressEvent[], { label: string; percent: number; indeterminate: boolean }][] = [
  ['the plan', [plan], { label: 'Starting', percent: 0, indeterminate: true }],
  [
    'verifying',
    [
      { kind: 'stage', stage: 'Verifying', total_files: 5, total_bytes: 0, total_chunks: 0 },
      { kind: 'file_verified', path: 'b.pak' },
      { kind: 'network', bytes_received: 0 },
    ],
    { label: 'Verifying', percent: 20, indeterminate: false },
  ],
  [
    'downloading, before any transfer',
    [{ kind: 'stage', stage: 'Downloading', total_files: 5, total_bytes: 36, total_chunks: 9 }],
    { label: 'Checking files', percent: 0, indeterminate: false },
  ],
  [
    'chunks reused, cached and downloaded',
    [
      { kind: 'file_started', path: 'a.pak', file_size: 12, chunk_count: 3 },
      { kind: 'chunk', path: 'a.pak', bytes: 4, bytes_done: 4, source: 'reused' },
      { kind: 'chunk', path: 'a.pak', bytes: 4, bytes_done: 8, source: 'cached' },
      { kind: 'chunk', path: 'a.pak', bytes: 4, bytes_done: 12, source: 'downloaded' },
      { kind: 'network', bytes_received: 4 },
      { kind: 'file_completed', path: 'a.pak' },
    ],
    { label: 'Checking & downloading', percent: 33, indeterminate: false },
  ],
  [
    'a file already correct and a moved one',
    [
      { kind: 'file_skipped', path: 'b.pak', reason: 'up_to_date', bytes: 8, bytes_done: 20 },
      { kind: 'file_skipped', path: 'd.bin', reason: 'moved', bytes: 4, bytes_done: 24 },
    ],
    { label: 'Checking & downloading', percent: 66, indeterminate: false },
  ],
  [
    'a patch under way',
    [
      { kind: 'patch_started', path: 'e.bin', bytes: 8 },
      { kind: 'patch_progress', path: 'e.bin', bytes_done: 4, total_bytes: 8 },
    ],
    { label: 'Patching', percent: 66, indeterminate: false },
  ],
  [
    'the patch done',
    [
      { kind: 'chunk', path: 'e.bin', bytes: 8, bytes_done: 32, source: 'patched' },
      { kind: 'file_completed', path: 'e.bin' },
    ],
    { label: 'Checking & downloading', percent: 88, indeterminate: false },
  ],
  [
    'a quarantined file',
    [
      { kind: 'file_started', path: 'c.dat', file_size: 4, chunk_count: 1 },
      { kind: 'chunk', path: 'c.dat', bytes: 4, bytes_done: 36, source: 'downloaded' },
      { kind: 'file_quarantined', path: 'c.dat', error: 'hash mismatch' },
      { kind: 'network', bytes_received: 8 },
    ],
    { label: 'Checking & downloading', percent: 100, indeterminate: false },
  ],
  [
    'finalizing',
    [
      { kind: 'stage', stage: 'Finalizing', total_files: 0, total_bytes: 0, total_chunks: 0 },
      { kind: 'file_cleaned', path: 'old.txt' },
      { kind: 'network', bytes_received: 12 },
    ],
    { label: 'Finishing', percent: 0, indeterminate: true },
  ],
];

let finish: (outcome: unknown) => void;

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  fake = installFakeBridge(window);
  fake.respond('current_session', { authenticated: true, user_handle: 'p#1' });
  fake.respond('get_library', [{ id: 'nebula', display_name: 'Nebula' }]);
  fake.respond('check_for_updates', { kind: 'available', installed_version: '1.0.0', available_version: '2.0.0', download_size_bytes: 36 });
  fake.handle('install_updates', () => new Promise((resolve) => (finish = resolve)));
});
afterEach(() => vi.restoreAllMocks());

const emitAll = (events: InstallProgressEvent[]) => act(() => events.forEach((e) => fake.emit('update-progress', e)));

describe('an update followed event by event', () => {
  it('shows the expected label, percent and result at every checkpoint', async () => {
    render(<LauncherProvider><Probe /></LauncherProvider>);
    await waitFor(() => expect(latest.updateStatus?.kind).toBe('available'));
    let done!: Promise<void>;
    act(() => void (done = latest.installUpdates()));
    await waitFor(() => expect(fake.callsOf('install_updates')).toEqual([{ gameId: 'nebula', displayName: 'Nebula' }]));
    expect([latest.updateProgress.mode, latest.updateGameId, chunkMapModel.stage]).toEqual(['update', 'nebula', 'Preparing']);

    const seen: unknown[] = [];
    for (const [name, events] of steps) {
      emitAll(events);
      const p = latest.updateProgress;
      seen.push([name, { label: progressLabel(p, false), percent: progressPercent(p), indeterminate: progressIndeterminate(p) }]);
    }
    expect(seen).toEqual(steps.map(([name, , want]) => [name, want]));

    const p = latest.updateProgress;
    expect(p).toMatchObject({
      bytesDownloaded: 12,
      // Every chunk but the cached one was written: 4 reused, 4 and 4 downloaded, 8 patched.
      bytesWritten: 20,
      filesCompleted: 4,
      filesUnchanged: 1,
      filesMoved: 1,
      filesPatched: 1,
      filesDownloaded: 2,
      quarantined: [{ path: 'c.dat', error: 'hash mismatch' }],
      patching: [],
    });

    // The chunk map's own picture of the same run.
    const m = chunkMapModel;
    const lights = (path: string) => Array.from(m.files.get(path)!.lights);
    expect(lights('a.pak')).toEqual([ChunkState.Reused, ChunkState.Updated, ChunkState.Updated]);
    expect(lights('b.pak')).toEqual([ChunkState.Reused, ChunkState.Reused]);
    expect(lights('d.bin')).toEqual([ChunkState.Updated]);
    expect(m.files.get('e.bin')).toMatchObject({ rebuilt: true, patchBytesDone: 8, complete: true });
    expect(m.light(m.files.get('c.dat')!, 0, 1)).toBe(ChunkState.Quarantined);
    expect([m.stage, m.cleaned, m.rebuilt, m.fetched, m.bytesReceived]).toEqual(['Finalizing', 1, 1, 2, 12]);
    const inv = buildInventory(m);
    const counts = { chunks: inv.chunks, patchingFiles: 0, quarantinedFiles: 1, completeFiles: 4 };
    expect(inv.files.map((f) => f.plan.path)).toEqual(['a.pak', 'b.pak', 'c.dat', 'd.bin', 'e.bin']);
    expect(summaryLine(m, counts)).toBe('1 file quarantined');
    expect(progressStatus(m, inv, counts)).toBe('Finalizing. 4 / 5 files ready. 1 quarantined files.');

    fake.respond('get_settings', { notifications: { update_available: false, download_complete: true } });
    await act(async () => {
      finish({ version: '2.0.0', branch: 'main', install_dir: '/g/nebula', up_to_date_before: false, installed_version_after: '2.0.0', paused: false, discarded: false });
      await done;
    });
    expect(m.stage).toBe('Up to date');
    expect(progressStatus(m, inv, counts)).toBe('Up to date, 100% processed. 4 / 5 files ready. 1 quarantined files.');
    expect(latest.updateStatus).toEqual({ kind: 'up_to_date', version: '2.0.0' });
    expect([latest.updateProgress.running, latest.updateGameId, latest.updatePaused]).toEqual([false, 'nebula', false]);
    expect(latest.updateResult).toMatchObject({ mode: 'update', version: '2.0.0', files: 5, unchanged: 1, moved: 1, patched: 1, downloaded: 1, quarantined: 1 });
    expect(latest.updateResult!.seconds).toBeGreaterThanOrEqual(0);

    render(<UpdateResultCard result={latest.updateResult!} onClose={latest.dismissUpdateResult} />);
    const card = screen.getByRole('region', { name: 'Finished' });
    expect(card).toHaveTextContent('Updated to 2.0.0');
    expect(card).toHaveTextContent('1 of 5 files already correct, 1 patched, 1 downloaded, 1 moved');
    expect(card).toHaveTextContent(/12 B downloaded in \d+\.\d s, 1 could not be fixed/);
    await waitFor(() =>
      expect(fake.callsOf('plugin:notification|notify').at(-1)).toEqual({
        options: { title: 'Download complete', body: 'Nebula 2.0.0 is installed and ready to launch.' },
      }),
    );
  });
});

describe('an install paused and resumed', () => {
  it('counts the whole install on its result card, the run before the pause included, and the time its transfer was under way', async () => {
    fake.respond('check_for_updates', { kind: 'available', installed_version: null, available_version: '1.0.0', download_size_bytes: 36 });
    let now = 1_000_000;
    vi.spyOn(Date, 'now').mockImplementation(() => now);
    render(<LauncherProvider><Probe /></LauncherProvider>);
    await waitFor(() => expect(latest.updateStatus?.kind).toBe('available'));
    const downloading = { kind: 'stage', stage: 'Downloading', total_files: 3, total_bytes: 36, total_chunks: 9 } as const;
    const sample = (bytes: number): InstallProgressEvent => ({ kind: 'network', bytes_received: bytes });
    // Events, waits (a number of milliseconds) between them, and the user's pause.
    const run = async (steps: (InstallProgressEvent | number | 'pause')[], outcome: object) => {
      let done!: Promise<void>;
      act(() => void (done = latest.installUpdates()));
      await waitFor(() => expect(latest.updateProgress.running).toBe(true));
      for (const step of steps) {
        if (step === 'pause') {
          act(() => void latest.cancelUpdate());
          await waitFor(() => expect(latest.updatePausing).toBe(true));
        } else if (typeof step === 'number') now += step;
        else emitAll([step]);
      }
      await act(async () => {
        finish({ version: '1.0.0', up_to_date_before: false, paused: false, discarded: false, ...outcome });
        await done;
      });
    };

    // Two files come in four seconds, the server answering slowly, before the pause, which
    // takes half a minute to stop a request that the server does not answer...
    await run(
      [
        3_000,
        downloading,
        sample(0),
        2_000,
        sample(0),
        2_000,
        { kind: 'chunk', path: 'a.pak', bytes: 12, bytes_done: 12, source: 'downloaded' },
        { kind: 'file_completed', path: 'a.pak' },
        { kind: 'file_skipped', path: 'd.bin', reason: 'moved', bytes: 4, bytes_done: 16 },
        sample(12),
        'pause',
        30_000,
        sample(12),
      ],
      { paused: true },
    );
    expect(latest.updatePaused).toBe(true);
    now += 60_000;
    // ...and after the resume they are found correct while the last one comes, in six seconds.
    await run(
      [
        downloading,
        sample(0),
        { kind: 'file_skipped', path: 'a.pak', reason: 'up_to_date', bytes: 12, bytes_done: 12 },
        { kind: 'file_skipped', path: 'd.bin', reason: 'up_to_date', bytes: 4, bytes_done: 16 },
        6_000,
        { kind: 'chunk', path: 'b.pak', bytes: 20, bytes_done: 36, source: 'downloaded' },
        { kind: 'file_completed', path: 'b.pak' },
        sample(20),
      ],
      {},
    );
    expect(latest.updateResult).toMatchObject({ mode: 'install', files: 3, unchanged: 0, moved: 1, patched: 0, downloaded: 2, bytesDownloaded: 32, seconds: 10 });
    render(<UpdateResultCard result={latest.updateResult!} onClose={latest.dismissUpdateResult} />);
    const card = screen.getByRole('region', { name: 'Finished' });
    expect(card).toHaveTextContent('Installed 1.0.0');
    expect(card).toHaveTextContent('2 files downloaded, 1 moved');
    expect(card).toHaveTextContent('32 B downloaded in 10.0 s');
  });
});
