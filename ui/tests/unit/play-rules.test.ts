// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { LibraryGame } from '../../src/bridge/types';
import { customInput, folderOf, nameFromFile } from '../../src/library/custom/customGame';
import { isVrProfile, launchModePicker } from '../../src/library/game/launchMode';
import { mainButton } from '../../src/library/game/mainButton';
import { masked, normalForm, relativeToInstall } from '../../src/library/options/launchOptions';

describe('launch modes', () => {
  it.each([
    [{ id: 'openxr', name: 'Headset' }, true],
    [{ id: 'vr2', name: 'SteamVR' }, true],
    [{ id: 'a', name: 'Open VR mode' }, true],
    [{ id: 'b', name: 'Play in VR' }, true],
    [{ id: 'c', name: 'XR' }, true],
    [{ id: 'desktop', name: 'Desktop' }, false],
    [{ id: 'survr', name: 'Overvrought' }, false],
  ])('%o counts as VR: %s', (profile, vr) => expect(isVrProfile(profile)).toBe(vr));

  const desk = { id: 'desk', name: 'Desktop' };
  const openxr = { id: 'openxr', name: 'OpenXR' };
  const steamvr = { id: 'steamvr', name: 'SteamVR' };
  it('offers a list when every profile is alike, "Play in" when they mix, and the runtimes with VR on', () => {
    expect(launchModePicker([desk], 'desk')).toEqual({ kind: 'none' });
    expect(launchModePicker([openxr, steamvr], null)).toEqual({ kind: 'list', profiles: [openxr, steamvr] });
    expect(launchModePicker([desk, openxr, steamvr], 'desk')).toEqual({ kind: 'split', vrOn: false, desktop: desk, vr: openxr, runtimes: [] });
    expect(launchModePicker([desk, openxr, steamvr], 'steamvr')).toEqual({
      kind: 'split', vrOn: true, desktop: desk, vr: steamvr, runtimes: [openxr, steamvr],
    });
    expect(launchModePicker([desk, openxr], 'openxr')).toMatchObject({ vrOn: true, runtimes: [] });
  });
});

describe('launch options', () => {
  it('normal form: trimmed, blank lines and nameless rows dropped, the first row of a name wins', () => {
    expect(
      normalForm({
        executable: '  ',
        args: ' --a \n\n  --b=1  \n',
        env: [
          { name: ' KEY ', value: 'first' },
          { name: 'KEY', value: 'second' },
          { name: '  ', value: 'dropped' },
        ],
        workingDir: ' bin ',
      }),
    ).toEqual({ executable: null, args: ['--a', '--b=1'], env: { KEY: 'first' }, working_dir: 'bin' });
  });

  it.each([
    ['API_TOKEN=abc', 'API_TOKEN=••••'],
    ['my_Secret=x=y', 'my_Secret=••••'],
    ['--password=hunter2', '--password=••••'],
    ['=password', '=password'],
    ['--windowed', '--windowed'],
    ['NAME=password', 'NAME=password'],
  ])('%s is previewed as %s', (entry, shown) => expect(masked(entry)).toBe(shown));

  it.each([
    ['/games/nebula/bin/run', '/games/nebula', 'bin/run'],
    ['/games/nebula/bin/run', '/games/nebula//', 'bin/run'],
    ['/Games/Nebula/run', '/games/nebula', 'run'],
    ['C:\\Games\\Nebula\\bin\\run.exe', 'c:\\games\\nebula\\', 'bin\\run.exe'],
    ['/games/nebula2/run', '/games/nebula', '/games/nebula2/run'],
    ['/elsewhere/run', '/games/nebula', '/elsewhere/run'],
    ['/elsewhere/run', null, '/elsewhere/run'],
  ])('%s under %s is written %s', (chosen, folder, written) => expect(relativeToInstall(chosen, folder)).toBe(written));
});

describe('added games', () => {
  it('sends trimmed fields and keeps an edited game\'s environment', () => {
    const game = { id: 'custom-1', name: 'Old', executable: '/x', args: [], working_dir: null, env: { A: '1' } };
    expect(customInput({ name: ' My Game ', executable: ' /g/run ', args: ' -a \n\n -b ', workingDir: '  ' }, game)).toEqual({
      name: 'My Game', executable: '/g/run', args: ['-a', '-b'], working_dir: null, env: { A: '1' },
    });
    expect(customInput({ name: '', executable: '/g/run', args: '', workingDir: '/g' }, null).env).toEqual({});
  });

  it.each([
    ['/home/me/games/run.sh', '/home/me/games'],
    ['C:\\Games\\run.exe', 'C:\\Games'],
    ['/run', '/run'],
    ['run', 'run'],
    ['', undefined],
  ])('dialogs for %s start in %s', (typed, folder) => expect(folderOf(typed)).toBe(folder));

  it.each([
    ['/g/My.Game.x86_64', 'My.Game'],
    ['C:\\g\\Game.exe', 'Game'],
    ['/g/.hidden', '.hidden'],
    ['/g/run', 'run'],
  ])('%s is named %s', (path, name) => expect(nameFromFile(path)).toBe(name));
});

describe('the main button beside a paused install', () => {
  const game: LibraryGame = { id: 'nebula', display_name: 'Nebula' };
  const idle = { running: false, mode: 'update' as const, percent: 0, indeterminate: true };
  it('resumes this game\'s own paused install as one action, and stays blocked by another game\'s', () => {
    const status = { kind: 'available' as const, installed_version: '1.0', available_version: '2.0' };
    const base = { game, status, signedIn: true, install: idle, gameRunning: false, busy: false };
    expect(mainButton({ ...base, otherPaused: false, ownPaused: true })).toEqual({ label: 'Resume', action: 'install', disabled: false });
    expect(mainButton({ ...base, otherPaused: true, ownPaused: false })).toMatchObject({ label: 'Update', disabled: true });
  });
});
