// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { LibraryGame, UpdateCheckResult } from '../../src/bridge/types';
import { libraryRow, type LibraryRowInput } from '../../src/library/downloads/libraryRow';
import { resultDetail, resultTitle, resultTransfer } from '../../src/library/downloads/resultCard';
import { capNumber, capUnit, parseCap } from '../../src/library/downloads/speedLimit';
import { discardOffer, type DiscardOfferInput } from '../../src/library/game/discardOffer';
import { mainButton, type MainButtonInput } from '../../src/library/game/mainButton';
import { offeredVersion, shownVersion, statusBar } from '../../src/library/game/statusBar';
import { applyRelocateEvent, initialRelocation, relocationPercent, type Relocation } from '../../src/library/settings/relocation';
import { failureToast, installMode } from '../../src/store/installOps';
import type { InstallMode, UpdateResult } from '../../src/store/progress';

const game: LibraryGame = { id: 'nebula', display_name: 'Nebula' };
const available = (installed: string | null, extra: object = {}): UpdateCheckResult => ({
  kind: 'available',
  installed_version: installed,
  available_version: '2.0',
  download_size_bytes: 3 * 1024 * 1024,
  ...extra,
});
const idle = { running: false, mode: 'update' as const, percent: 0, indeterminate: true };
// The launcher's text for a store that did not answer.
const down: UpdateCheckResult = {
  kind: 'error',
  message: "Could not reach the launcher API: GET /v1/client/manifest: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
};

describe('the main button', () => {
  const button = (patch: Partial<MainButtonInput>) =>
    mainButton({ game, status: null, signedIn: true, install: idle, otherPaused: false, gameRunning: false, busy: false, ...patch });
  it.each([
    ['an install runs, determinate', { status: available('1.0'), install: { running: true, mode: 'rollback', percent: 42, indeterminate: false } }, 'Rolling back… 42%', null, true],
    ['an install runs, determinate at its start', { status: available('1.0'), install: { running: true, mode: 'update', percent: 0, indeterminate: false } }, 'Updating… 0%', null, true],
    ['an install runs, indeterminate', { install: { running: true, mode: 'verify', percent: 0, indeterminate: true } }, 'Verifying…', null, true],
    ['an install waits for a game to close', { status: available(null), install: { running: true, mode: 'install', percent: 20, indeterminate: false, held: true } }, 'Paused', null, true],
    ['the game runs', { status: { kind: 'up_to_date', version: '1' }, gameRunning: true }, 'Running', null, true],
    ['an unfinished first install runs', { status: available(null, { files_present: true }), gameRunning: true }, 'Running', null, true],
    ['an unfinished first install', { status: available(null, { files_present: true }) }, 'Resume install', 'repair', false],
    ['not installed', { status: available(null) }, 'Install', 'install', false],
    ['an older version', { status: available('3.0', { older: true }) }, 'Roll back', 'install', false],
    ['an update', { status: available('1.0') }, 'Update', 'install', false],
    ['another game waits paused', { status: available('1.0'), otherPaused: true }, 'Update', 'install', true],
    ['up to date', { status: { kind: 'up_to_date', version: '1' } }, 'Launch', 'launch', false],
    ['an added game', { game: { id: 'custom-1', custom: true }, status: { kind: 'custom' } }, 'Launch', 'launch', false],
    ['a failed check', { status: { kind: 'error', message: 'offline' } }, 'Retry', 'retry', false],
    ['a failed check of an installed game', { status: down, installedOnDisk: true }, 'Launch', 'launch', false],
    ['a failed check of an installed game that runs', { status: down, installedOnDisk: true, gameRunning: true }, 'Running', null, true],
    ['no answer yet', {}, 'Checking…', null, true],
    ['signed out', { signedIn: false, status: { kind: 'not_signed_in' } }, 'Sign in', 'signIn', false],
    ['signed out with an update', { signedIn: false, status: available('1.0') }, 'Update', 'install', true],
    // What the folder needs comes before its version: the game cannot start meanwhile.
    ['an update that stopped putting files in place', { status: available('1.0', { install_condition: 'update_unfinished' }) }, 'Resume update', 'install', false],
    ['a roll-back that stopped putting files in place', { status: available('3.0', { older: true, install_condition: 'update_unfinished' }) }, 'Resume roll-back', 'install', false],
    [
      'an update that stopped, the store back at its version',
      { status: { kind: 'up_to_date', version: '1', install_condition: 'update_unfinished' } },
      'Resume update',
      'install',
      false,
    ],
    ['a repair that stopped putting files in place', { status: { kind: 'up_to_date', version: '1', install_condition: 'repair_unfinished' } }, 'Resume repair', 'repair', false],
    ['the game program missing', { status: { kind: 'up_to_date', version: '1', install_condition: 'files_missing' } }, 'Repair files', 'repair', false],
    ['the game program missing, an update on offer', { status: available('1.0', { install_condition: 'files_missing' }) }, 'Update', 'install', false],
    [
      'an update that stopped, the game runs',
      { status: available('1.0', { install_condition: 'update_unfinished' }), gameRunning: true },
      'Running',
      null,
      true,
    ],
  ] as [string, Partial<MainButtonInput>, string, string | null, boolean][])('%s: %s', (_name, patch, label, action, disabled) => {
    expect(button(patch)).toMatchObject({ label, action, disabled });
  });

  it('offers the retry of a failed check beside the installed version', () => {
    expect(button({ status: down, installedOnDisk: true }).beside).toEqual({ label: 'Retry', action: 'retry', disabled: false });
    expect(button({ status: down, installedOnDisk: true, busy: true }).beside).toMatchObject({ label: 'Retry', disabled: true });
    expect(button({ status: down }).beside).toBeUndefined();
    expect(button({ status: { kind: 'up_to_date', version: '1' }, installedOnDisk: true }).beside).toBeUndefined();
  });

  it('tells why a running game cannot be updated', () => {
    expect(button({ status: available('1.0'), gameRunning: true }).tooltip).toBe('Close Nebula to update, repair or launch it again');
  });
});

describe('the status bar', () => {
  const line = (patch: Partial<Parameters<typeof statusBar>[0]>) => statusBar({ game, status: null, removing: false, install: null, ...patch });
  const install = { mode: 'update' as const, paused: false, percent: 0, indeterminate: true, gameName: 'Comet' };
  it.each([
    ['removing', { removing: true }, { text: 'Uninstalling Nebula…', spinner: true, bar: null }],
    ['another game installs', { install }, { text: 'Updating Comet', bar: null }],
    ['an install at its start', { install: { ...install, indeterminate: false, percent: 0 } }, { text: 'Updating Comet', bar: 0, percent: 0 }],
    ['an install at 30%', { install: { ...install, indeterminate: false, percent: 30 } }, { text: 'Updating Comet', bar: 30, percent: 30 }],
    ['a paused install', { install: { ...install, paused: true, percent: 12 } }, { text: 'Paused Comet', bar: 12, percent: 12 }],
    ['an install held while a game runs', { install: { ...install, held: true, percent: 12 } }, { text: 'Paused Comet while a game is running', bar: 12, percent: 12 }],
    ['installed only', { game: { id: 'old', installed_only: true } }, { text: 'Installed, but not in your library on this server. You can still launch or uninstall it.' }],
    ['installed, the library unreadable', { game: { id: 'old', installed_only: true }, libraryUnavailable: true }, { text: 'Installed on this PC.' }],
    ['a failed check', { status: { kind: 'error', message: 'offline' } }, { text: 'Update check failed: offline' }],
    ['a store that cannot be reached', { status: down }, { text: "Can't reach the Orvane store to check this game." }],
    [
      'a store that cannot be reached, the game installed',
      { status: down, installedOnDisk: true },
      { text: "Can't reach the Orvane store to check for updates. The installed version can still be played." },
    ],
    ['unfinished', { status: available(null, { files_present: true }) }, { text: "The install didn't finish - choose Resume install to complete it." }],
    [
      'unfinished on a full disk',
      { status: available(null, { files_present: true, room_needed_bytes: 5 << 20 }) },
      { text: 'The disk is full: the install still needs 5.00 MiB more. Free some space, then choose Resume install.' },
    ],
    ['not installed', { status: available(null) }, { text: 'Not installed: 2.0 available (3.00 MiB download)' }],
    ['older', { status: available('3.0', { older: true }) }, { text: 'Older version on this channel: 3.0 → 2.0 (3.00 MiB download)' }],
    ['a launch that started nothing', { status: { kind: 'up_to_date', version: '1' }, launchNote: '' }, { text: 'Game not installed.' }],
    // A launch refused, or a game that ended with an error, is said whatever the check said.
    ['a launch refused while the store cannot be reached', { status: down, installedOnDisk: true, launchNote: 'Refused.' }, { text: 'Refused.' }],
    ['a launch refused after a failed check', { status: { kind: 'error', message: 'offline' }, launchNote: 'Refused.' }, { text: 'Refused.' }],
    ['a launch refused of a game installed only', { game: { id: 'old', installed_only: true }, launchNote: 'Refused.' }, { text: 'Refused.' }],
    ['up to date', { status: { kind: 'up_to_date', version: '1' } }, { text: 'Up to date' }],
    [
      'an update that stopped putting files in place',
      { status: available('1.0', { install_condition: 'update_unfinished' }) },
      { text: "The last update didn't finish, so the game can't start - choose Resume update to complete it." },
    ],
    [
      'a roll-back that stopped putting files in place',
      { status: available('3.0', { older: true, install_condition: 'update_unfinished' }) },
      { text: "The last roll-back didn't finish, so the game can't start - choose Resume roll-back to complete it." },
    ],
    [
      'a repair that stopped putting files in place',
      { status: { kind: 'up_to_date', version: '1', install_condition: 'repair_unfinished' } },
      { text: "The last repair didn't finish, so the game can't start - choose Resume repair to complete it." },
    ],
    [
      'the game program missing',
      { status: { kind: 'up_to_date', version: '1', install_condition: 'files_missing' } },
      { text: 'Some game files are missing - choose Repair files to restore them.' },
    ],
    ['the game program missing, an update on offer', { status: available('1.0', { install_condition: 'files_missing' }) }, { text: 'Update available: 1.0 → 2.0 (3.00 MiB download)' }],
    [
      'a download server that sends nothing',
      { install: { ...install, indeterminate: false, percent: 41, unreachable: "Can't reach the download server — retrying in 4 s" } },
      { text: "Can't reach the download server — retrying in 4 s", bar: 41, percent: 41 },
    ],
    [
      'a paused install whose server sent nothing',
      { install: { ...install, paused: true, percent: 41, unreachable: "Can't reach the download server — retrying in 4 s" } },
      { text: 'Paused Comet', bar: 41, percent: 41 },
    ],
  ] as [string, Partial<Parameters<typeof statusBar>[0]>, object][])('%s', (_name, patch, want) => {
    expect(line(patch)).toEqual(want);
  });

  it('shows the version that is known', () => {
    expect(shownVersion(game, { kind: 'up_to_date', version: '1.5' })).toBe('1.5');
    expect(shownVersion(game, available('1.0'))).toBe('1.0');
    expect(shownVersion(game, available(null))).toBe('2.0');
    expect(shownVersion({ id: 'o', installed_only: true, installed_version: '0.9' }, null)).toBe('0.9');
    // A check that failed leaves the version on disk.
    expect(shownVersion(game, down, '1.0')).toBe('1.0');
    expect(shownVersion(game, down)).toBeNull();
  });

  it('offers the channel\'s version for the latest update, the known one without an offer', () => {
    expect(offeredVersion(game, available('1.0'))).toBe('2.0');
    expect(offeredVersion(game, { kind: 'up_to_date', version: '1.5' })).toBe('1.5');
    expect(offeredVersion(game, down, '1.0')).toBe('1.0');
  });
});

describe('the notice of a run that stopped', () => {
  const offer = (patch: Partial<DiscardOfferInput>) =>
    discardOffer({ gameId: 'nebula', name: 'Nebula', status: null, failure: null, installActive: false, ...patch });
  const full = 'Not enough disk space to install into /g/nebula: the install needs 7.00 MiB more and 3.00 MiB is free. Free some space, then try again.';
  const failed = (mode: 'install' | 'update' | 'rollback' | 'verify' | 'move', gameId = 'nebula') => ({ gameId, name: 'Nebula', mode, message: full });
  // What the notice says: its title, the failure's words, whether it discards and whether it is dismissed.
  const told = (title: string, reason: string | null, discard: boolean, dismiss = true) => ({ title, reason, discard, dismiss });
  it.each([
    ['a first install failed with files on disk', { status: available(null, { files_present: true }), failure: failed('install') }, told("Nebula didn't finish installing", full, true)],
    ['a first install failed before writing anything', { status: available(null), failure: failed('install') }, told("Nebula didn't finish installing", full, false)],
    ['an unfinished first install from before', { status: available(null, { files_present: true }) }, told("Nebula didn't finish installing", null, true, false)],
    // The status line says how much room the install still needs: the notice does not repeat it.
    [
      'a first install stopped by a full disk',
      { status: available(null, { files_present: true, room_needed_bytes: 5 << 20 }), failure: failed('install') },
      told("Nebula didn't finish installing", null, true),
    ],
    ['an update failed', { status: available('1.0', { staged_files: true }), failure: failed('update') }, told("The update of Nebula didn't finish", full, true)],
    ['a roll-back failed', { status: available('3.0', { older: true, staged_files: true }), failure: failed('rollback') }, told("The roll-back of Nebula didn't finish", full, true)],
    ['a repair failed', { status: { kind: 'up_to_date', version: '2.0', staged_files: true }, failure: failed('verify') }, told("The repair of Nebula didn't finish", full, true)],
    ['a repair refused before it began', { status: { kind: 'up_to_date', version: '2.0' }, failure: failed('verify') }, told("The repair of Nebula didn't finish", full, false)],
    ['an update that failed before staging anything', { status: available('1.0'), failure: failed('update') }, told("The update of Nebula didn't finish", full, false)],
    // A check that cannot answer says nothing of the disk: the failure's own words stay.
    ['an install failed and the store cannot be reached', { status: { kind: 'error', message: 'Could not reach the launcher API: timed out' }, failure: failed('install') }, told("Nebula didn't finish installing", full, false)],
    ['a move failed', { status: available('1.0', { staged_files: true }), failure: failed('move') }, told("Nebula couldn't be moved", full, false)],
    ['an installed game with no failure', { status: available('1.0') }, null],
    ["another game's failure", { status: available('1.0'), failure: failed('update', 'comet') }, null],
    ['an install runs or waits paused', { status: available(null, { files_present: true }), failure: failed('install'), installActive: true }, null],
  ] as [string, Partial<DiscardOfferInput>, object | null][])('%s', (_name, patch, want) => {
    expect(offer(patch)).toEqual(want);
  });
});

describe('the toast of a failed run', () => {
  const filled = 'The disk is full: installing into /g/nebula needs 5.88 MiB more, and 0 B is free. Free some space, then resume the install.';
  it.each([
    ['install', 'offline', 'Install failed: offline'],
    ['update', 'offline', 'Update failed: offline'],
    ['rollback', 'offline', 'Roll-back failed: offline'],
    ['verify', 'offline', 'Repair failed: offline'],
    // The game page gives the room still needed; the toast only says why the run stopped.
    ['install', filled, 'Install failed: the disk is full.'],
    ['update', filled, 'Update failed: the disk is full.'],
  ] as [InstallMode, string, string][])('%s: %s', (mode, message, toast) => {
    expect(failureToast(mode, message)).toBe(toast);
  });
});

describe('the install mode', () => {
  it.each([
    [{ kind: 'up_to_date', version: '1' }, true, 'verify'],
    [available(null, { files_present: true }), true, 'install'],
    [available(null), false, 'install'],
    [available('3', { older: true }), false, 'rollback'],
    [available('1'), false, 'update'],
  ] as [UpdateCheckResult, boolean, string][])('%j with verify %s is %s', (status, verify, mode) => {
    expect(installMode(status, verify)).toBe(mode);
  });
});

describe('the speed limit entry', () => {
  it.each([
    ['1', 'M', 'binary', { bytes: 1048576 }],
    ['16', 'K', 'binary', { bytes: 16384 }],
    ['15', 'K', 'binary', { error: 'Minimum is 16 KiB/s.' }],
    ['16', 'K', 'decimal', { error: 'Minimum is 16.38 KB/s.' }],
    ['16.384', 'K', 'decimal', { bytes: 16384 }],
    ['0.5', 'M', 'decimal', { bytes: 500000 }],
    ['', 'K', 'binary', { error: 'Enter a positive number.' }],
    ['abc', 'K', 'binary', { error: 'Enter a positive number.' }],
    ['-2', 'M', 'binary', { error: 'Enter a positive number.' }],
    ['0', 'M', 'binary', { error: 'Enter a positive number.' }],
  ] as const)('"%s" %s in %s units', (text, unit, units, want) => {
    expect(parseCap(text, unit, units)).toEqual(want);
  });

  it.each([
    [1048576, 'binary', 'M', '1'],
    [1048575, 'binary', 'K', '1024'],
    [1536 * 1024, 'binary', 'M', '1.5'],
    [20000, 'binary', 'K', '19.53'],
    [1_000_000, 'decimal', 'M', '1'],
    [999_999, 'decimal', 'K', '1000'],
  ] as const)('a cap of %i in %s units shows as %s %s', (cap, units, unit, number) => {
    expect(capUnit(cap, units)).toBe(unit);
    expect(capNumber(cap, unit, units)).toBe(number);
  });
});

describe('the result card', () => {
  const result = (patch: Partial<UpdateResult>): UpdateResult => ({
    mode: 'update', gameId: 'g', version: '2.0', files: 10, bytesChecked: 2048, unchanged: 7, moved: 0,
    patched: 0, downloaded: 0, quarantined: 0, bytesDownloaded: 1536, seconds: 2.04, ...patch,
  });
  it.each([
    ['a verification that fixed nothing', { mode: 'verify', unchanged: 10 }, 'All files verified', '10 of 10 files already correct', '2.00 KiB checked, 1.50 KiB downloaded in 2.0 s'],
    ['a repair', { mode: 'verify', patched: 1, downloaded: 2, quarantined: 1 }, 'Repaired 3 files', '7 of 10 files already correct, 1 patched, 2 repaired', '2.00 KiB checked, 1.50 KiB downloaded in 2.0 s, 1 could not be fixed'],
    ['one repaired file', { mode: 'verify', downloaded: 1 }, 'Repaired 1 file', '7 of 10 files already correct, 1 repaired', '2.00 KiB checked, 1.50 KiB downloaded in 2.0 s'],
    ['an install', { mode: 'install', downloaded: 10 }, 'Installed 2.0', '10 files downloaded', '1.50 KiB downloaded in 2.0 s'],
    ['an install of one file, one moved', { mode: 'install', downloaded: 1, moved: 1 }, 'Installed 2.0', '1 file downloaded, 1 moved', '1.50 KiB downloaded in 2.0 s'],
    ['a roll-back', { mode: 'rollback', moved: 2, downloaded: 1 }, 'Rolled back to 2.0', '7 of 10 files already correct, 1 downloaded, 2 moved', '1.50 KiB downloaded in 2.0 s'],
    ['an update', { patched: 3 }, 'Updated to 2.0', '7 of 10 files already correct, 3 patched', '1.50 KiB downloaded in 2.0 s'],
    ['a verification that downloaded nothing', { mode: 'verify', unchanged: 10, bytesDownloaded: 0, seconds: 0 }, 'All files verified', '10 of 10 files already correct', '2.00 KiB checked, 0 B downloaded'],
  ] as [string, Partial<UpdateResult>, string, string, string][])('%s', (_name, patch, title, detail, transfer) => {
    const r = result(patch);
    expect([resultTitle(r), resultDetail(r), resultTransfer(r, 'binary')]).toEqual([title, detail, transfer]);
  });
});

describe('a library row', () => {
  const row = (patch: Partial<LibraryRowInput>) =>
    libraryRow({ game, status: undefined, app: undefined, checking: false, signedIn: true, units: 'binary', install: null, ...patch });
  const app = { app_id: 'nebula', installed_version: '1.0', size_bytes: 5 * 1024 * 1024, exists: true };
  it.each([
    ['an added game', { game: { id: 'custom-1', custom: true } }, 'Added game · not downloaded or updated by the launcher', 'Added', null],
    ['installed only', { game: { id: 'old', installed_only: true, installed_version: '0.9' } }, 'Installed 0.9 · not in your library on this server', 'Installed', null],
    ['not installed', { status: available(null) }, '2.0 available · 3.00 MiB download', 'Not installed', 'install'],
    ['an update', { status: available('1.0'), app }, '1.0 → 2.0 · 3.00 MiB download · 5.00 MiB on disk', 'Update available', 'update'],
    ['older', { status: available('3.0', { older: true }) }, '3.0 → 2.0 · 3.00 MiB download', 'Older version on channel', 'rollback'],
    ['up to date', { status: { kind: 'up_to_date', version: '1.0' }, app }, 'Installed 1.0 · 5.00 MiB on disk', 'Up to date', null],
    ['signed out', { signedIn: false, status: { kind: 'not_signed_in' }, app }, 'Installed 1.0 · 5.00 MiB on disk · sign in to check for updates', null, null],
    ['a failed check', { status: { kind: 'error', message: 'offline' } }, 'Update check failed: offline', 'Check failed', 'retry'],
    ['a store that cannot be reached', { status: down, app }, "Can't reach the store · Installed 1.0 · 5.00 MiB on disk", 'Offline', 'retry'],
    ['a store that cannot be reached, nothing installed', { status: down }, "Can't reach the store", 'Offline', 'retry'],
    ['up to date as of a check before the store went away', { status: { kind: 'up_to_date', version: '1.0' }, app, storeUnreachable: true }, "Can't reach the store · Installed 1.0 · 5.00 MiB on disk", 'Offline', 'retry'],
    ['on this PC while the store cannot be reached', { game: { id: 'old', installed_only: true, installed_version: '0.9' }, libraryUnavailable: true, storeUnreachable: true }, "Installed 0.9 · can't reach the store to check it", 'Offline', null],
    ['on this PC while the library cannot be read', { game: { id: 'old', installed_only: true, installed_version: '0.9' }, libraryUnavailable: true }, 'Installed 0.9 · the library could not be read', 'Installed', null],
    ['being checked', { checking: true }, 'Checking…', 'spinner', null],
    ['decimal units', { status: available(null), units: 'decimal' }, '2.0 available · 3.15 MB download', 'Not installed', 'install'],
    ['its install runs', { status: available('1.0'), install: { paused: false, indeterminate: false, percent: 7 } }, '1.0 → 2.0 · 3.00 MiB download', 'Downloading 7%', null],
    ['its install is paused', { status: available('1.0'), install: { paused: true, indeterminate: false, percent: 7 } }, '1.0 → 2.0 · 3.00 MiB download', 'Paused', null],
  ] as [string, Partial<LibraryRowInput>, string, string | null, string | null][])('%s', (_name, patch, description, tag, button) => {
    // The tooltip's whole text has a test of its own.
    const { detail: _detail, ...shown } = row(patch);
    expect(shown).toEqual({ description, tag, button });
  });

  it('keeps the cause of a store that cannot be reached for its tooltip', () => {
    expect(row({ status: down }).detail).toBe((down as { message: string }).message);
    expect(row({ status: { kind: 'error', message: 'offline' } }).detail).toBeUndefined();
  });
});

describe('a relocation followed by its events', () => {
  it('keeps the copied bytes through verification and ends moved', () => {
    const steps: [Parameters<typeof applyRelocateEvent>[1], Partial<Relocation>, number][] = [
      [{ app_id: 'a', stage: 'preparing', total_files: 4, total_bytes: 2048 }, { message: 'Preparing — 4 files (2.00 KiB)', totalFiles: 4 }, 0],
      [{ app_id: 'a', stage: 'copying', bytes_done: 1024, total_bytes: 2048, files_done: 2, total_files: 4, current_file: 'bin/x' }, { message: 'Copying bin/x' }, 50],
      [{ app_id: 'a', stage: 'verifying', files_done: 1, total_files: 4, current_file: 'bin/x' }, { message: 'Verifying bin/x', bytesDone: 1024, filesDone: 1 }, 50],
      [{ app_id: 'a', stage: 'verifying', files_done: 4, total_files: 4, current_file: null }, { message: 'Verifying complete' }, 50],
      [{ app_id: 'a', stage: 'cleaning' }, { message: 'Removing files from old location…' }, 50],
      [{ app_id: 'a', stage: 'done', new_install_dir: '/new/a' }, { message: 'Moved to /new/a', totalBytes: 0 }, 100],
    ];
    let state: Relocation = initialRelocation('a', 'Starting move…');
    for (const [event, want, percent] of steps) {
      state = applyRelocateEvent(state, event);
      expect(state).toMatchObject({ stage: event.stage, ...want });
      expect(relocationPercent(state)).toBe(percent);
    }
    expect(applyRelocateEvent(state, { app_id: 'a', stage: 'error', message: 'disk full' })).toMatchObject({ message: 'Move failed', error: 'disk full' });
  });

  it('counts files while verifying a tree without bytes', () => {
    const s = applyRelocateEvent(null, { app_id: 'a', stage: 'verifying', files_done: 1, total_files: 3, current_file: 'f' });
    expect([s.stage, relocationPercent(s)]).toEqual(['verifying', 33]);
  });
});
