// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { InstallProgressEvent } from '../../src/bridge/events';
import {
  applyProgressEvent,
  buildResult,
  freshProgress,
  installIndicator,
  progressIndeterminate,
  progressLabel,
  progressPercent,
  unreachableText,
  type UpdateProgress,
} from '../../src/store/progress';

const p = (patch: Partial<UpdateProgress> = {}): UpdateProgress => ({ ...freshProgress(), ...patch });
const NO_EARLIER = freshProgress().earlier;

// Before, event, the fields that change.
const folds: [string, Partial<UpdateProgress>, InstallProgressEvent, Partial<UpdateProgress>][] = [
  [
    'a Downloading stage resets what it counts',
    { filesVerified: 5, filesCompleted: 4, bytesDone: 900, bytesWritten: 800, patching: ['a'] },
    { kind: 'stage', stage: 'Downloading', total_files: 3, total_bytes: 300, total_chunks: 9 },
    { stage: 'Downloading', totalFiles: 3, totalBytes: 300, totalChunks: 9, filesVerified: 0, filesCompleted: 0, bytesDone: 0, bytesWritten: 0, patching: [], clockFrom: 5_000 },
  ],
  [
    'a Verifying stage resets only the verified count',
    { filesVerified: 5, filesCompleted: 4, bytesDone: 900 },
    { kind: 'stage', stage: 'Verifying', total_files: 8, total_bytes: 1, total_chunks: 2 },
    { stage: 'Verifying', totalFiles: 8, totalBytes: 1, totalChunks: 2, filesVerified: 0 },
  ],
  [
    'Finalizing keeps the totals',
    { totalFiles: 3, totalBytes: 300, patching: ['a'] },
    { kind: 'stage', stage: 'Finalizing', total_files: 0, total_bytes: 0, total_chunks: 0 },
    { stage: 'Finalizing', patching: [] },
  ],
  ['file_verified', { filesVerified: 1 }, { kind: 'file_verified', path: 'v' }, { filesVerified: 2, currentFile: 'v' }],
  ['file_started', {}, { kind: 'file_started', path: 's' }, { currentFile: 's' }],
  ['patch_started', {}, { kind: 'patch_started', path: 'x' }, { currentFile: 'x', patching: ['x'] }],
  [
    'a downloaded chunk',
    { bytesDone: 50, bytesWritten: 10, patching: ['c', 'd'] },
    { kind: 'chunk', path: 'c', bytes: 20, bytes_done: 70, source: 'downloaded' },
    { bytesDone: 70, bytesWritten: 30, currentFile: 'c', patching: ['d'] },
  ],
  [
    'a cached chunk writes nothing and bytes done never go back',
    { bytesDone: 100, bytesWritten: 10 },
    { kind: 'chunk', path: 'c', bytes: 20, bytes_done: 60, source: 'cached' },
    { currentFile: 'c' },
  ],
  [
    'a patched chunk',
    {},
    { kind: 'chunk', path: 'c', bytes: 5, bytes_done: 5, source: 'patched' },
    { bytesDone: 5, bytesWritten: 5, currentFile: 'c', filesPatched: 1 },
  ],
  ['network', { bytesDownloaded: 9 }, { kind: 'network', bytes_received: 4 }, { bytesDownloaded: 4 }],
  ['network leaves the transfer\'s clock as it is', { bytesDownloaded: 4, clockFrom: 4_000, transferMs: 1_000 }, { kind: 'network', bytes_received: 4 }, {}],
  ['a stage after Downloading stops the clock', { stage: 'Downloading', clockFrom: 2_000, transferMs: 1_000 }, { kind: 'stage', stage: 'Finalizing', total_files: 0, total_bytes: 0, total_chunks: 0 }, { stage: 'Finalizing', clockFrom: null, transferMs: 4_000 }],
  ['a sample that tells of no stall ends the notice', { unreachable: { nextTryAt: 5 } }, { kind: 'network', bytes_received: 4 }, { bytesDownloaded: 4, unreachable: null }],
  ['file_completed', { patching: ['f'] }, { kind: 'file_completed', path: 'f' }, { filesCompleted: 1, filesDownloaded: 1, patching: [] }],
  [
    'file_skipped as moved',
    { bytesDone: 5 },
    { kind: 'file_skipped', path: 'm', reason: 'moved', bytes: 3, bytes_done: 8 },
    { bytesDone: 8, filesCompleted: 1, filesMoved: 1 },
  ],
  [
    'file_skipped as already correct',
    {},
    { kind: 'file_skipped', path: 'u', reason: 'unchanged', bytes: 3, bytes_done: 3 },
    { bytesDone: 3, filesCompleted: 1, filesUnchanged: 1 },
  ],
  [
    'file_skipped as made by an earlier run',
    {},
    { kind: 'file_skipped', path: 's', reason: 'staged', bytes: 3, bytes_done: 3 },
    { bytesDone: 3, filesCompleted: 1, filesTaken: 1 },
  ],
  [
    'file_quarantined',
    { patching: ['q'] },
    { kind: 'file_quarantined', path: 'q', error: 'bad hash' },
    { quarantined: [{ path: 'q', error: 'bad hash' }], patching: [] },
  ],
  ['plan changes nothing', {}, { kind: 'plan', files: [], removed: [] }, {}],
];

describe('applyProgressEvent', () => {
  it.each(folds)('%s', (_name, before, event, changed) => {
    expect(applyProgressEvent(p(before), event, 5_000)).toEqual(p({ ...before, ...changed }));
  });

  it('an install held for the games counts what ran as an earlier run, and not the time it waited', () => {
    const stage = (name: string): InstallProgressEvent => ({ kind: 'stage', stage: name, total_files: 4, total_bytes: 400, total_chunks: 4 });
    const sample = (bytes: number, at: number) => (s = applyProgressEvent(s, { kind: 'network', bytes_received: bytes }, at));
    let s = p({ running: true, mode: 'install', stage: 'Starting' });
    s = applyProgressEvent(s, stage('Downloading'), 1_500);
    sample(0, 1_500);
    sample(60, 1_750);
    s = applyProgressEvent(s, { kind: 'chunk', path: 'a', bytes: 100, bytes_done: 100, source: 'downloaded' }, 2_000);
    s = applyProgressEvent(s, { kind: 'file_completed', path: 'a' }, 2_000);
    sample(120, 2_000);
    sample(120, 2_250);
    s = applyProgressEvent(s, { kind: 'held' }, 3_000);
    expect(s).toMatchObject({ running: true, stage: 'Held', bytesDone: 100, totalBytes: 400, bytesDownloaded: 0, filesDownloaded: 0, transferMs: 0, clockFrom: null });
    expect(s.earlier).toEqual({ bytesDownloaded: 120, filesDownloaded: 1, filesPatched: 0, filesMoved: 0, seconds: 1.5 });
    expect([progressLabel(s, false), progressIndeterminate(s), progressPercent(s)]).toEqual(['Paused while a game is running', false, 25]);
    expect(applyProgressEvent(s, { kind: 'held' }, 9_000)).toBe(s);

    // The games exit an hour later; the run that goes on fetches the other three.
    s = applyProgressEvent(s, stage('Downloading'), 3_603_000);
    sample(0, 3_603_000);
    for (const f of ['b', 'c', 'd']) {
      s = applyProgressEvent(s, { kind: 'chunk', path: f, bytes: 100, bytes_done: 400, source: 'downloaded' }, 3_603_200);
      s = applyProgressEvent(s, { kind: 'file_completed', path: f }, 3_603_200);
    }
    sample(200, 3_603_250);
    sample(310, 3_603_500);
    sample(310, 3_603_750);
    expect(buildResult(s, 'g', '1.0.0', 3_604_000)).toMatchObject({ downloaded: 4, bytesDownloaded: 430, seconds: 2.5 });
  });

  it('a run counts the time its transfer is under way, every wait for the server\'s answers included', () => {
    let s = p({ running: true, mode: 'update', stage: 'Starting' });
    // The plan comes two seconds in; the bytes only after the server has held each request.
    s = applyProgressEvent(s, { kind: 'stage', stage: 'Downloading', total_files: 1, total_bytes: 300, total_chunks: 3 }, 2_000);
    const bytes = [0, 0, 0, 0, 0, 0, 0, 0, 100, 100, 100, 100, 100, 100, 100, 100, 200, 300];
    bytes.forEach((n, i) => (s = applyProgressEvent(s, { kind: 'network', bytes_received: n }, 2_000 + i * 250)));
    expect(buildResult(s, 'g', '2.0', 6_500)).toMatchObject({ bytesDownloaded: 300, seconds: 4.5 });
    // It stops with the transfer: the files put in place take no more of it.
    s = applyProgressEvent(s, { kind: 'stage', stage: 'Finalizing', total_files: 0, total_bytes: 0, total_chunks: 0 }, 7_000);
    expect(buildResult(s, 'g', '2.0', 60_000)).toMatchObject({ seconds: 5 });
  });
});

describe('a run that takes over what an earlier run of the install made ready', () => {
  const skipped = (path: string, reason: string): InstallProgressEvent => ({ kind: 'file_skipped', path, reason, bytes: 1, bytes_done: 1 });
  const fold = (s: UpdateProgress, events: InstallProgressEvent[]) => events.reduce((acc, e) => applyProgressEvent(acc, e, 1_000), s);
  const stage: InstallProgressEvent = { kind: 'stage', stage: 'Downloading', total_files: 7, total_bytes: 7, total_chunks: 7 };

  it.each([
    // The run before was killed: the launcher saw none of its work.
    ['after a kill', 'update', NO_EARLIER, ['staged', 'staged', 'staged', 'staged', 'staged', 'up_to_date'], { unchanged: 1, downloaded: 6 }],
    ['of a repair after a kill', 'verify', NO_EARLIER, ['staged', 'staged', 'up_to_date', 'up_to_date', 'up_to_date', 'up_to_date'], { unchanged: 4, downloaded: 3 }],
    // Paused in this session: what it did is counted once, however it comes back.
    ['after a pause, staged', 'update', { ...NO_EARLIER, filesDownloaded: 3 }, ['staged', 'staged', 'staged', 'up_to_date', 'up_to_date', 'up_to_date'], { unchanged: 3, downloaded: 4 }],
    ['after a pause, put in place', 'install', { ...NO_EARLIER, filesDownloaded: 3 }, ['up_to_date', 'up_to_date', 'up_to_date', 'up_to_date', 'up_to_date', 'up_to_date'], { unchanged: 3, downloaded: 4 }],
  ] as const)('counts them as its work %s', (_name, mode, earlier, reasons, counts) => {
    const s = fold(p({ running: true, mode, earlier }), [
      stage,
      ...reasons.map((r, i) => skipped(`f${i}`, r)),
      { kind: 'chunk', path: 'last', bytes: 1, bytes_done: 7, source: 'downloaded' },
      { kind: 'file_completed', path: 'last' },
    ]);
    expect(buildResult(s, 'g', '2.0', 1_000)).toMatchObject({ files: 7, moved: 0, ...counts });
  });
});

describe('a download server that sends nothing', () => {
  it('is told with the time of the next try, counting down, until a byte comes or the run ends', () => {
    let s = p({ running: true, stage: 'Downloading', bytesDownloaded: 100 });
    expect(unreachableText(s, 0)).toBeNull();
    s = applyProgressEvent(s, { kind: 'network', bytes_received: 100, unreachable: { for_ms: 2_500, next_try_in_ms: 4_200 } }, 10_000);
    expect(s.unreachable).toEqual({ nextTryAt: 14_200 });
    expect(unreachableText(s, 10_000)).toBe("Can't reach the download server — retrying in 5 s");
    expect(unreachableText(s, 13_500)).toBe("Can't reach the download server — retrying in 1 s");
    expect(unreachableText(s, 14_200)).toBe("Can't reach the download server — retrying now");
    // A try under way has no next one yet.
    s = applyProgressEvent(s, { kind: 'network', bytes_received: 100, unreachable: { for_ms: 4_300 } }, 14_300);
    expect(unreachableText(s, 14_300)).toBe("Can't reach the download server — retrying now");
    expect(unreachableText({ ...s, running: false }, 14_300)).toBeNull();
    s = applyProgressEvent(s, { kind: 'network', bytes_received: 180 }, 14_550);
    expect(unreachableText(s, 14_550)).toBeNull();
  });
});

describe('derived progress', () => {
  it.each([
    ['idle', {}, false, 'Starting', true, 0],
    ['starting', { stage: 'Starting' }, false, 'Starting', true, 0],
    ['paused', { stage: 'Downloading', totalBytes: 100, bytesDone: 40 }, true, 'Paused', false, 40],
    ['cleaning', { stage: 'Cleaning' }, false, 'Preparing', true, 0],
    ['cleaning in verify mode', { stage: 'Cleaning', mode: 'verify' }, false, 'Verifying files', true, 0],
    ['finalizing', { stage: 'Finalizing' }, false, 'Finishing', true, 0],
    ['downloading without totals', { stage: 'Downloading' }, false, 'Checking files', true, 0],
    ['downloading with a patch', { stage: 'Downloading', totalBytes: 10, patching: ['a'] }, false, 'Patching', false, 0],
    ['checking and downloading', { stage: 'Downloading', totalBytes: 200, bytesDone: 199, totalFiles: 4, filesVerified: 1, bytesWritten: 5 }, false, 'Checking & downloading', false, 99],
    ['downloading', { stage: 'Downloading', totalBytes: 200, bytesDone: 50, totalFiles: 4, filesVerified: 4, bytesDownloaded: 5 }, false, 'Downloading', false, 25],
    ['verify, nothing transferred', { mode: 'verify', stage: 'Downloading', totalBytes: 10, totalFiles: 2, filesVerified: 1 }, false, 'Verifying files', false, 0],
    ['verify and repair', { mode: 'verify', stage: 'Downloading', totalBytes: 10, totalFiles: 2, filesVerified: 1, bytesWritten: 1 }, false, 'Verifying & repairing', false, 0],
    ['repairing', { mode: 'verify', stage: 'Downloading', totalBytes: 10, totalFiles: 2, filesVerified: 2, bytesWritten: 1 }, false, 'Repairing', false, 0],
    ['verifying', { stage: 'Verifying', totalFiles: 3, filesVerified: 2 }, false, 'Verifying', false, 66],
    ['verifying without files', { stage: 'Verifying' }, false, 'Verifying', true, 0],
    ['more bytes than the total', { stage: 'Downloading', totalBytes: 10, bytesDone: 25 }, false, 'Checking files', false, 100],
    ['another stage', { stage: 'Relocating' }, false, 'Relocating', false, 0],
  ] as [string, Partial<UpdateProgress>, boolean, string, boolean, number][])(
    '%s: label %s',
    (_name, patch, paused, label, indeterminate, percent) => {
      const summary = p(patch);
      expect(progressLabel(summary, paused)).toBe(label);
      expect(progressIndeterminate(summary)).toBe(indeterminate);
      expect(progressPercent(summary)).toBe(percent);
    },
  );

  it('has an indicator only while an install runs or is paused', () => {
    expect(installIndicator(p(), false, 'g')).toBeNull();
    expect(installIndicator(p({ running: true }), false, null)).toBeNull();
    expect(installIndicator(p({ running: true }), false, 'g')).toMatchObject({ gameId: 'g', indeterminate: true, label: 'Starting' });
    expect(installIndicator(p({ stage: 'Starting' }), true, 'g')).toMatchObject({ paused: true, indeterminate: false, label: 'Paused' });
    // Held for the games that play, it reads as paused.
    expect(installIndicator(p({ running: true, stage: 'Held' }), false, 'g')).toMatchObject({ paused: true, indeterminate: false, label: 'Paused' });
  });
});
