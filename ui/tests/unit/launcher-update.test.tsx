import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../src/App';
import { resetNotificationPermission } from '../../src/lib/notify';
import { launcherUpdateBytesText, launcherUpdatePercent } from '../../src/frame/LauncherUpdateOverlay';
import { LauncherProvider, useLauncher, type LauncherContextValue } from '../../src/store/LauncherProvider';
import { installFakeBridge, type FakeBridge } from '../fake-bridge.js';
import { until } from './until';

let fake: FakeBridge;
let latest: LauncherContextValue;
function Probe() {
  latest = useLauncher();
  return null;
}
const offered = (ready: boolean, version = '0.7.0') => ({
  available: true,
  current_version: '0.6.37',
  latest_version: version,
  notes: null,
  ready,
  error: null,
});
const upToDate = { available: false, current_version: '0.6.37', latest_version: null, notes: null, ready: false, error: null };
const heldBackText =
  'Launcher 9.9.9 failed its signature check and will be tried again after 14:35: Invalid encoding in minisign data.';
const heldBack = { ...upToDate, error: heldBackText, held_back_version: '9.9.9' };
const bootstrapped = () => waitFor(() => expect(latest.bootstrapped).toBe(true));

beforeEach(() => {
  fake = installFakeBridge(window);
  resetNotificationPermission();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('first check', () => {
  it('applies an update found at start without a click and raises the overlay', async () => {
    fake.respond('check_self_update', offered(false));
    fake.hold('apply_self_update');
    render(<App />);
    const overlay = await screen.findByRole('alertdialog', { name: 'Updating launcher' });
    expect(overlay).toHaveAttribute('aria-busy', 'true');
    expect(overlay).toHaveTextContent('Updating launcher to 0.7.0…');
    expect(overlay).toHaveTextContent('Please wait - the launcher will restart automatically.');
    expect(fake.callsOf('apply_self_update')).toHaveLength(1);
    // The first check starts no background download: the apply downloads for itself.
    expect(fake.callsOf('download_self_update')).toHaveLength(0);
    // The title bar's button hides while the update is applied.
    expect(screen.queryByRole('button', { name: 'Update launcher' })).toBeNull();
  });

  it('shows progress without a length as a pulsing bar and bytes, and fills on finished', async () => {
    fake.respond('check_self_update', offered(false));
    fake.hold('apply_self_update');
    render(<App />);
    const bar = await screen.findByRole('progressbar', { name: 'Launcher update progress' });
    await waitFor(() => expect(fake.listenersOf('self-update-progress').some((l) => l.active)).toBe(true));
    act(() => void fake.emit('self-update-progress', { kind: 'progress', downloaded: 3 * 1024 * 1024, content_length: null }));
    expect(bar).not.toHaveAttribute('aria-valuenow');
    expect(screen.getByTestId('launcher-update-bytes')).toHaveTextContent(/^3\.00 MiB$/);
    act(() => void fake.emit('self-update-progress', { kind: 'progress', downloaded: 1024, content_length: 4096 }));
    expect(bar).toHaveAttribute('aria-valuenow', '25');
    act(() => void fake.emit('self-update-progress', { kind: 'finished', downloaded: 4096 }));
    expect(bar).toHaveAttribute('aria-valuenow', '100');
    expect(screen.getByTestId('launcher-update-bytes')).toHaveTextContent('4.00 KiB / 4.00 KiB');
    // The listener goes with the apply.
    fake.release('apply_self_update');
    await waitFor(() => expect(fake.listenersOf('self-update-progress').every((l) => !l.active)).toBe(true));
  });

  it('a failed apply lowers the overlay and shows its error beside the button until focus', async () => {
    fake.respond('check_self_update', offered(true));
    fake.fail('apply_self_update', 'Close any active games, then update.');
    render(<App />);
    const button = await screen.findByRole('button', { name: 'Update launcher' });
    expect(button).toHaveAttribute('title', 'Restart and install launcher 0.7.0');
    expect(screen.getByRole('alert')).toHaveTextContent('Close any active games, then update.');
    expect(screen.queryByRole('alertdialog')).toBeNull();
    act(() => void window.dispatchEvent(new Event('focus')));
    await waitFor(() => expect(screen.queryByText('Close any active games, then update.')).toBeNull());
  });
});

describe('a build that failed its signature check', () => {
  it('found at start and applied, is no longer offered: its reason takes the button\'s place', async () => {
    fake.respond('check_self_update', offered(false, '9.9.9'));
    fake.respond('apply_self_update', heldBack);
    render(<App />);
    await waitFor(() => expect(fake.callsOf('apply_self_update')).toHaveLength(1));
    const reason = await screen.findByRole('alert');
    expect(reason).toHaveTextContent(heldBackText);
    expect(reason).toHaveAttribute('title', heldBackText);
    expect(screen.queryByRole('button', { name: 'Update launcher' })).toBeNull();
    expect(screen.queryByRole('alertdialog')).toBeNull();
    // Focus clears an apply's error, not the reason a build is held back.
    act(() => void window.dispatchEvent(new Event('focus')));
    expect(screen.getByRole('alert')).toHaveTextContent(heldBackText);
    expect(fake.callsOf('apply_self_update')).toHaveLength(1);
  });

  it('held back by the background download or a later check, takes the known offer away', async () => {
    render(<LauncherProvider><Probe /></LauncherProvider>);
    await bootstrapped();
    await waitFor(() => expect(latest.selfUpdateCheckedAt).not.toBeNull());
    fake.respond('check_self_update', offered(false, '9.9.9'));
    fake.respond('download_self_update', heldBack);
    await act(() => latest.checkLauncherSelfUpdate());
    await waitFor(() => expect(latest.selfUpdate).toEqual(heldBack));

    fake.respond('check_self_update', offered(true, '9.9.9'));
    await act(() => latest.checkLauncherSelfUpdate());
    expect(latest.selfUpdate?.available).toBe(true);
    fake.respond('check_self_update', heldBack);
    await act(() => latest.checkLauncherSelfUpdate());
    expect(latest.selfUpdate).toEqual(heldBack);
    await act(() => latest.applyLauncherSelfUpdate());
    expect(fake.callsOf('apply_self_update')).toHaveLength(0);
  });
});

describe('a launcher that cannot install its updates', () => {
  const cannot =
    'This launcher was not started from an AppImage and does not know how it was installed, so it cannot update itself. Install the new version from the Orvane website.';
  const manual = (ready: boolean, version = '0.7.0') => ({ ...offered(ready, version), cannot_install: cannot });
  const line = (version = '0.7.0') => `Launcher ${version} is available from the Orvane website`;
  // The title bar's line: its text, with "the Orvane website" a link.
  const titleLine = () => screen.getAllByRole('alert').find((a) => a.textContent?.startsWith('Launcher '));

  it('found at start, says from the start which version is out and where, and fetches nothing', async () => {
    let now = Date.now();
    vi.spyOn(Date, 'now').mockImplementation(() => now);
    fake.respond('check_self_update', manual(false));
    render(<App />);
    await waitFor(() => expect(titleLine()).toHaveTextContent(line()));
    expect(titleLine()).toHaveAttribute('title', `Launcher 0.7.0 is available. ${cannot}`);
    const site = within(titleLine()!).getByRole('link', { name: 'the Orvane website' });
    expect(screen.queryByRole('button', { name: 'Update launcher' })).toBeNull();
    expect(screen.queryByRole('alertdialog')).toBeNull();
    await userEvent.click(site);
    await waitFor(() => expect(fake.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://orvane.com' }]));
    await userEvent.click(await screen.findByRole('button', { name: 'Sign-in settings' }));
    const menu = await screen.findByRole('menu', { name: 'Sign-in settings' });
    expect(within(menu).getByRole('link', { name: 'the Orvane website' }).closest('p')).toHaveTextContent(line());
    expect(within(menu).queryByRole('menuitem', { name: /Update to/ })).toBeNull();
    expect(within(menu).getByRole('menuitem', { name: 'Check for updates' })).toBeInTheDocument();
    await userEvent.keyboard('{Escape}');

    // Neither focus nor a later check brings the button back, or fetches a build it cannot install.
    now += 300_000;
    act(() => void window.dispatchEvent(new Event('focus')));
    await waitFor(() => expect(fake.callsOf('check_self_update')).toHaveLength(2));
    await waitFor(() => expect(titleLine()).toHaveTextContent(line()));
    expect(screen.queryByRole('button', { name: 'Update launcher' })).toBeNull();
    expect(fake.callsOf('download_self_update')).toHaveLength(0);
    expect(fake.callsOf('apply_self_update')).toHaveLength(0);
  });

  it('found by a later check, offers no install and fetches nothing either', async () => {
    render(<App />);
    await waitFor(() => expect(fake.callsOf('check_self_update')).toHaveLength(1));
    fake.respond('check_self_update', manual(false, '9.9.9'));
    await userEvent.click(await screen.findByRole('button', { name: 'Sign-in settings' }));
    await userEvent.click(await screen.findByRole('menuitem', { name: 'Check for updates' }));
    await waitFor(() => expect(titleLine()).toHaveTextContent(line('9.9.9')));
    expect(screen.queryByRole('button', { name: 'Update launcher' })).toBeNull();
    expect(fake.callsOf('download_self_update')).toHaveLength(0);
    expect(fake.callsOf('apply_self_update')).toHaveLength(0);
  });
});

describe('later checks', () => {
  async function started(status: object) {
    render(<LauncherProvider><Probe /></LauncherProvider>);
    await bootstrapped();
    await waitFor(() => expect(latest.selfUpdateCheckedAt).not.toBeNull());
    fake.respond('check_self_update', status);
  }

  it.each([
    ['not ready', false, 1],
    ['ready', true, 0],
  ])('an offer that is %s starts %s background downloads', async (_, ready, downloads) => {
    await started(offered(ready));
    fake.respond('download_self_update', offered(true));
    await act(() => latest.checkLauncherSelfUpdate());
    await waitFor(() => expect(fake.callsOf('download_self_update')).toHaveLength(downloads));
    await waitFor(() => expect(latest.selfUpdate?.ready).toBe(true));
    expect(fake.callsOf('apply_self_update')).toHaveLength(0);
  });

  it('announces each version once, and not at all with the switch off', async () => {
    await started(offered(true));
    await act(() => latest.checkLauncherSelfUpdate());
    await act(() => latest.checkLauncherSelfUpdate());
    await waitFor(() => expect(fake.callsOf('plugin:notification|notify')).toHaveLength(1));
    expect(fake.callsOf('plugin:notification|notify')[0].options).toEqual({
      title: 'Update available',
      body: 'Launcher 0.7.0 is ready to install.',
    });
    fake.respond('get_settings', { notifications: { update_available: false, download_complete: true } });
    fake.respond('check_self_update', offered(true, '0.7.1'));
    await act(() => latest.checkLauncherSelfUpdate());
    await waitFor(() => expect(fake.callsOf('get_settings').length).toBeGreaterThanOrEqual(2));
    expect(fake.callsOf('plugin:notification|notify')).toHaveLength(1);
  });

  it('a failed check keeps a known update offered', async () => {
    await started(offered(true));
    await act(() => latest.checkLauncherSelfUpdate());
    fake.respond('check_self_update', { ...upToDate, error: 'the feed could not be read' });
    await act(() => latest.checkLauncherSelfUpdate());
    expect(latest.selfUpdate).toMatchObject({ available: true, latest_version: '0.7.0', error: 'the feed could not be read' });
  });

  it('refuses to apply during a game download, until that download ends', async () => {
    render(<LauncherProvider><Probe /></LauncherProvider>);
    await bootstrapped();
    fake.respond('check_self_update', offered(true));
    await act(() => latest.checkLauncherSelfUpdate());
    act(() => latest.dispatch({ type: 'patch_update_progress', patch: { running: true } }));
    await act(() => latest.applyLauncherSelfUpdate());
    expect(latest.selfUpdateError).toBe('Pause or finish the current download, then update.');
    expect(latest.selfUpdateInstalling).toBe(false);
    expect(fake.callsOf('apply_self_update')).toHaveLength(0);
    act(() => latest.dispatch({ type: 'patch_update_progress', patch: { running: false } }));
    await waitFor(() => expect(latest.selfUpdateError).toBeNull());
  });
});

describe('timers', () => {
  it('checks every minute once 15 minutes have passed, and on focus after 5 minutes', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    let now = Date.now();
    vi.spyOn(Date, 'now').mockImplementation(() => now);
    const pass = (ms: number) => {
      now += ms;
      act(() => vi.advanceTimersByTime(ms));
    };
    // waitFor polls with intervals, which are faked here: poll with timeouts instead.
    render(<LauncherProvider><Probe /></LauncherProvider>);
    await until(() => expect(latest.bootstrapped).toBe(true));
    await until(() => expect(fake.callsOf('check_self_update')).toHaveLength(1));
    const checks = () => fake.callsOf('check_self_update').length;

    pass(14 * 60_000);
    expect(checks()).toBe(1);
    pass(60_000);
    await until(() => expect(checks()).toBe(2));
    await until(() => expect(latest.selfUpdateChecking).toBe(false));

    // Two focus changes within 5 minutes of a check start none; after 5 minutes one does.
    pass(4 * 60_000);
    act(() => void window.dispatchEvent(new Event('focus')));
    act(() => void window.dispatchEvent(new Event('focus')));
    expect(checks()).toBe(2);
    now += 60_001;
    act(() => void window.dispatchEvent(new Event('focus')));
    await until(() => expect(checks()).toBe(3));
  });
});

describe('overlay texts', () => {
  it.each([
    [0, null, null, '0 B'],
    [512, 0, null, '512 B'],
    [1024, 4096, 25, '1.00 KiB / 4.00 KiB'],
    [5000, 4096, 100, '4.88 KiB / 4.00 KiB'],
  ])('%i of %s is %s percent, "%s"', (downloaded, total, percent, text) => {
    expect(launcherUpdatePercent(downloaded, total)).toBe(percent);
    expect(launcherUpdateBytesText(downloaded, total)).toBe(text);
  });

  it('the button sits in the sign-in screen too and applies on click', async () => {
    let now = Date.now();
    vi.spyOn(Date, 'now').mockImplementation(() => now);
    render(<App />);
    expect(await screen.findByRole('heading', { name: 'Sign in to play' })).toBeInTheDocument();
    await waitFor(() => expect(fake.callsOf('check_self_update')).toHaveLength(1));
    expect(screen.queryByRole('button', { name: 'Update launcher' })).toBeNull();
    // A focus five minutes on finds a staged update: offered, not applied by itself.
    fake.respond('check_self_update', offered(true));
    fake.hold('apply_self_update');
    now += 300_000;
    act(() => void window.dispatchEvent(new Event('focus')));
    const button = await screen.findByRole('button', { name: 'Update launcher' });
    expect(fake.callsOf('apply_self_update')).toHaveLength(0);
    await userEvent.click(button);
    expect(await screen.findByRole('alertdialog', { name: 'Updating launcher' })).toHaveTextContent('Updating launcher to 0.7.0…');
    expect(fake.callsOf('apply_self_update')).toHaveLength(1);
  });
});
