// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { chatTooltip, downloadsTooltip, installShortText, libraryItemTooltip } from '../../src/frame/sidebarText';
import { viewTitle } from '../../src/frame/viewTitle';
import { countUpdatesAvailable } from '../../src/store/LibraryStatusProvider';
import type { InstallIndicator } from '../../src/store/progress';
import type { UpdateCheckResult } from '../../src/bridge/types';

const install = (patch: Partial<InstallIndicator>): InstallIndicator => ({
  gameId: 'g',
  paused: false,
  indeterminate: false,
  percent: 42,
  label: 'Downloading',
  ...patch,
});

describe('sidebar texts', () => {
  it.each([
    ['no install, no updates', null, 0, 'Downloads'],
    ['one update', null, 1, 'Downloads (1 update available)'],
    ['two updates', null, 2, 'Downloads (2 updates available)'],
    ['a running install', install({}), 3, 'Downloads - Downloading 42%'],
    ['a paused install', install({ paused: true, label: 'Paused' }), 0, 'Downloads - Paused'],
    ['an indeterminate install', install({ indeterminate: true, label: 'Starting' }), 0, 'Downloads - Starting'],
  ])('Downloads with %s', (_name, indicator, updates, text) => {
    expect(downloadsTooltip(indicator, updates)).toBe(text);
  });

  it.each([
    ['not installing', null, 'Game'],
    ['installing', install({}), 'Game - Downloading 42%'],
    ['paused', install({ paused: true, label: 'Paused' }), 'Game - Paused 42%'],
    ['indeterminate', install({ indeterminate: true, label: 'Preparing' }), 'Game - Preparing'],
  ])('a library entry %s', (_name, indicator, text) => {
    expect(libraryItemTooltip('Game', indicator)).toBe(text);
  });

  it.each([
    [install({}), '42%'],
    [install({ paused: true, label: 'Paused' }), 'Paused'],
    [install({ indeterminate: true, label: 'Finishing' }), 'Finishing'],
  ])('the right end of an install shows %o as %s', (indicator, text) => {
    expect(installShortText(indicator)).toBe(text);
  });

  it.each([
    [0, 'Friends & Chat'],
    [5, 'Friends & Chat (5 unread)'],
  ])('Friends & Chat with %i unread', (unread, text) => {
    expect(chatTooltip(unread)).toBe(text);
  });

  it.each([
    ['game', { id: 'g', display_name: 'Nebula' }, 'Nebula'],
    ['game', { id: 'g' }, 'g'],
    ['game', undefined, 'Library'],
    ['create', undefined, 'Create'],
    ['chat', undefined, 'Friends & Chat'],
    ['downloads', undefined, 'Downloads'],
    ['settings', undefined, 'Settings'],
    ['profile', undefined, 'Profile'],
  ] as const)('the title of %s', (view, game, title) => {
    expect(viewTitle(view, game)).toBe(title);
  });
});

describe('updates available', () => {
  const library = ['a', 'b', 'c', 'd', 'e', 'f'].map((id) => ({ id }));
  it('counts installed games with a newer version only', () => {
    const statuses: Record<string, UpdateCheckResult> = {
      a: { kind: 'available', installed_version: '1', available_version: '2' },
      b: { kind: 'available', installed_version: '2', available_version: '1', older: true },
      c: { kind: 'available', installed_version: null, available_version: '1' },
      d: { kind: 'up_to_date', version: '1' },
      e: { kind: 'error', message: 'x' },
      gone: { kind: 'available', installed_version: '1', available_version: '2' },
    };
    expect(countUpdatesAvailable(library, statuses)).toBe(1);
  });
});
