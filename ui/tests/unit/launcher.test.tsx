import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../src/App';
import { LauncherProvider, useLauncher, type LauncherContextValue } from '../../src/store/LauncherProvider';
import { onInstallEvent } from '../../src/store/installEvents';
import { useCloseLabel } from '../../src/frame/closeLabel';
import { installFakeBridge, type FakeBridge } from '../fake-bridge.js';
import { until } from './until';

let fake: FakeBridge;
let latest: LauncherContextValue;
function Probe() {
  latest = useLauncher();
  return null;
}
const renderStore = () => render(<LauncherProvider><Probe /></LauncherProvider>);
const signedIn = { authenticated: true, user_handle: 'player#1' };
const bootstrapped = () => waitFor(() => expect(latest.bootstrapped).toBe(true));

beforeEach(() => {
  fake = installFakeBridge(window);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('start-up', () => {
  it('registers its listeners in order, then reads the configuration and the session', async () => {
    fake.respond('current_session', signedIn);
    fake.respond('get_library', [{ id: 'nebula', display_name: 'Nebula' }]);
    renderStore();
    // The check is asked for in the same turn as the selection, and React may render that
    // selection a turn of the event loop later (on a busy machine it yields between its tasks):
    // wait for the rendered state itself, not only for the call.
    await waitFor(() => {
      expect(fake.callsOf('check_for_updates')).toEqual([{ gameId: 'nebula', fresh: false }]);
      expect(latest.selectedGameId).toBe('nebula');
    });
    const listened = fake.calls.filter((c) => c.command === 'plugin:event|listen').map((c) => c.args.event);
    expect(listened).toEqual(['peer-access-request', 'peer-access-withdrawn', 'session-changed', 'login-finished', 'update-progress', 'update-progress']);
    const order = fake.calls.map((c) => c.command).filter((c) => !c.startsWith('plugin:'));
    expect(order.slice(0, 4)).toEqual(['list_peer_access', 'get_config', 'current_session', 'check_self_update']);
    expect(order).toEqual(expect.arrayContaining(['fetch_profile', 'get_library']));
    expect(latest.view).toBe('game');
  });

  it('reads no account data while signed out', async () => {
    renderStore();
    await bootstrapped();
    expect(fake.callsOf('fetch_profile')).toEqual([]);
    expect(fake.callsOf('get_library')).toEqual([]);
  });

  it('goes on signed out when the session cannot be read', async () => {
    fake.fail('current_session', 'Command current_session not found');
    render(<App />);
    expect(await screen.findByRole('heading', { name: 'Sign in to play' })).toBeInTheDocument();
    expect(console.error).toHaveBeenCalledWith('current_session failed', 'Command current_session not found');
  });

  it('shows why the configuration could not be read and starts again on request', async () => {
    fake.fail('get_config', 'The launcher bridge is not available.');
    render(<App />);
    expect(await screen.findByRole('heading', { name: "The launcher couldn't start" })).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent('The launcher bridge is not available.');
    fake.respond('get_config', { api: { base_url: 'x' }, require_login: false });
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByRole('navigation', { name: 'Main' })).toBeInTheDocument();
    // Trying again reads the configuration again without registering the store's listeners twice.
    const listened = fake.callsOf('plugin:event|listen').map((a) => a.event);
    // The link intake, the chat store, the notices of stopped moves and each screen's ✕ listen on
    // their own.
    const own = ['kiv-deep-link', 'call-link', 'tray-changed', 'relocation-notices'];
    expect(listened.filter((e) => !own.includes(e) && !e.startsWith('chat-'))).toHaveLength(6);
    expect(fake.callsOf('get_config')).toHaveLength(2);
  });

  it('releases each listener once when it goes away before the registrations complete', async () => {
    fake.holdListens('peer-access-request');
    const { unmount } = renderStore();
    await waitFor(() => expect(fake.listenersOf('peer-access-request')).toHaveLength(1));
    unmount();
    fake.releaseListens('peer-access-request');
    await waitFor(() => expect(fake.listenersOf('peer-access-request')[0].releases).toBe(1));
    expect(fake.callsOf('get_config')).toEqual([]);
  });

  it('releases all six listeners at tear-down', async () => {
    const { unmount } = renderStore();
    await bootstrapped();
    unmount();
    const releases = fake.calls.filter((c) => c.command === 'plugin:event|unlisten');
    expect(releases).toHaveLength(6);
  });
});

describe('events', () => {
  it('lists a waiting access request once', async () => {
    renderStore();
    await bootstrapped();
    const request = { requestId: 1, identity: { pid: 7, startedAt: 1 } };
    act(() => {
      fake.emit('peer-access-request', request);
      fake.emit('peer-access-request', request);
    });
    expect(latest.peerRequests.map((r) => r.requestId)).toEqual([1]);
    act(() => void fake.emit('peer-access-withdrawn', { requestId: 1, reason: 'exited' }));
    expect(latest.peerRequests).toEqual([]);
  });

  it.each([
    ['ended', { authenticated: false, user_handle: null }, 'expired', true],
    ['renewed', { authenticated: true, user_handle: 'player#2' }, null, false],
  ])('a session %s elsewhere', async (_name, session, reason, cleared) => {
    fake.respond('current_session', signedIn);
    fake.respond('get_library', [{ id: 'nebula' }]);
    fake.respond('check_for_updates', { kind: 'up_to_date', version: '3' });
    renderStore();
    await waitFor(() => expect(latest.updateStatus).not.toBeNull());
    act(() => void fake.emit('session-changed', { session, reason }));
    expect(latest.session).toEqual(session);
    expect(latest.sessionEnded).toBe(reason);
    if (cleared) {
      expect([latest.profile, latest.library, latest.selectedGameId, latest.updateStatus]).toEqual([null, [], null, null]);
    } else {
      expect(latest.library).toEqual([{ id: 'nebula' }]);
      expect(latest.profile).not.toBeNull();
    }
  });

  it('keeps install events for the chunk map out of the store', async () => {
    const seen: string[] = [];
    const stop = onInstallEvent((e) => seen.push(e.kind));
    renderStore();
    await bootstrapped();
    act(() => {
      fake.emit('update-progress', { kind: 'plan', files: [], removed: [] });
      fake.emit('update-progress', { kind: 'patch_progress', path: 'a', bytes_done: 1, total_bytes: 2 });
      fake.emit('update-progress', { kind: 'network', bytes_received: 64 });
    });
    stop();
    expect(seen).toEqual(['plan', 'patch_progress', 'network']);
    expect(latest.updateProgress.bytesDownloaded).toBe(64);
  });

  it('a finished browser sign-in signs in and reads the account', async () => {
    render(<App />);
    await userEvent.click(await screen.findByRole('button', { name: /Log in/ }));
    expect(await screen.findByRole('heading', { name: 'Finish in your browser' })).toBeInTheDocument();
    fake.respond('get_library', [{ id: 'nebula', display_name: 'Nebula' }]);
    act(() => void fake.emit('login-finished', { session: signedIn, error: null, warning: null }));
    expect(await screen.findByRole('button', { name: 'Nebula', pressed: true })).toBeInTheDocument();
    expect(fake.callsOf('fetch_profile')).toHaveLength(1);
  });

  it('a sign-in that could not be saved says so', async () => {
    const warning = "Signed in, but your sign-in couldn't be saved on this PC, so you'll need to sign in again next time.";
    render(<App />);
    await screen.findByRole('button', { name: /Log in/ });
    act(() => void fake.emit('login-finished', { session: signedIn, error: null, warning }));
    const toast = await screen.findByText(warning);
    expect(toast.closest('[role="status"]')).toBeInTheDocument();
    expect(await screen.findByRole('navigation', { name: 'Main' })).toBeInTheDocument();
  });

  it('a failed sign-in shows its text under the button', async () => {
    fake.fail('begin_login', 'Command begin_login not found');
    render(<App />);
    await userEvent.click(await screen.findByRole('button', { name: /Log in/ }));
    expect(await screen.findByText('Command begin_login not found')).toBeInTheDocument();
  });
});

describe('frame', () => {
  it.each([
    ['expired', 'Signed out elsewhere', 'Sign in', 1],
    ['banned', 'This account cannot sign in', 'Close', 0],
  ])('a session that ended as %s shows "%s"', async (reason, title, button, logins) => {
    fake.respond('current_session', signedIn);
    render(<App />);
    await screen.findByRole('navigation', { name: 'Main' });
    act(() => void fake.emit('session-changed', { session: { authenticated: false, user_handle: null }, reason }));
    const dialog = await screen.findByRole('alertdialog', { name: title });
    expect(screen.getByRole('heading', { name: 'Sign in to play' })).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: button }));
    expect(dialog).not.toBeInTheDocument();
    expect(fake.callsOf('begin_login')).toHaveLength(logins);
  });

  it('hands a package link to the Create area', async () => {
    fake.respond('get_config', { api: { base_url: 'x' }, require_login: false });
    fake.respond('kiv_take_link', { kind: 'install', name: 'com.pellix.sdk', version: '2.0.0' });
    render(<App />);
    const dialog = await screen.findByRole('dialog', { name: 'Add a package to a project' });
    expect(dialog).toHaveTextContent('Version 2.0.0');
    expect(screen.getByTestId('view-title')).toHaveTextContent('Create');
    fake.respond('kiv_take_link', { kind: 'invalid', reason: 'That link names no package.' });
    act(() => void fake.emit('kiv-deep-link'));
    expect(await screen.findByText('That link names no package.')).toBeInTheDocument();
    expect(screen.getByText('That KIV link could not be used')).toBeInTheDocument();
  });

  it('opens every area, and every game page, at its top', async () => {
    fake.respond('current_session', signedIn);
    fake.respond('get_library', [
      { id: 'nebula', display_name: 'Nebula' },
      { id: 'comet', display_name: 'Comet' },
    ]);
    render(<App />);
    const games = await screen.findByRole('list', { name: 'Library' });
    await within(games).findByRole('button', { name: 'Nebula', pressed: true });
    const main = screen.getByRole('main');
    await userEvent.click(screen.getByRole('button', { name: /^Downloads/ }));
    main.scrollTop = 600;
    await userEvent.click(screen.getByRole('button', { name: /^Settings/ }));
    expect(await screen.findByRole('navigation', { name: 'Settings sections' })).toBeInTheDocument();
    expect(main.scrollTop).toBe(0);
    await userEvent.click(within(games).getByRole('button', { name: 'Nebula' }));
    main.scrollTop = 300;
    await userEvent.click(within(games).getByRole('button', { name: 'Comet' }));
    await within(games).findByRole('button', { name: 'Comet', pressed: true });
    expect(main.scrollTop).toBe(0);
  });

  // Which presses move the window is tested on the injected script itself (bootstrap.test.mjs).
  // The ✕ says what closing does on this desktop, and follows the launcher's word when that changes.
  it.each([
    [true, 'Hide to system tray', 'Quit Launcher'],
    [false, 'Quit Launcher', 'Hide to system tray'],
  ])('with the tray usable %s the close button reads "%s" and asks to close the window', async (usable, label, after) => {
    fake.respond('get_config', { api: { base_url: 'x' }, require_login: false });
    fake.respond('get_tray_status', { usable });
    render(<App />);
    await screen.findByRole('navigation', { name: 'Main' });
    const close = await screen.findByRole('button', { name: label });
    expect(close).toHaveAttribute('title', label);
    await userEvent.click(close);
    expect(fake.callsOf('plugin:window|close')).toEqual([{}]);
    act(() => fake.emit('tray-changed', { usable: !usable }));
    expect(await screen.findByRole('button', { name: after })).toBe(close);
  });

  it('a close button that takes the place of another keeps what the launcher last said', async () => {
    fake.respond('get_tray_status', { usable: true });
    const First = () => <button type="button">{useCloseLabel()}</button>;
    const Next = () => <div role="button">{useCloseLabel()}</div>;
    const { rerender } = render(<First />);
    await screen.findByRole('button', { name: 'Hide to system tray' });
    fake.hold('get_tray_status');
    rerender(<Next />);
    await act(async () => {});
    expect(screen.getByRole('button')).toHaveTextContent('Hide to system tray');
    act(() => fake.release('get_tray_status'));
  });

  it('before the launcher has said whether the tray shows, the close button claims neither', async () => {
    fake.hold('get_config');
    fake.hold('get_tray_status');
    render(<App />);
    const close = await screen.findByRole('button', { name: 'Close' });
    expect(screen.getByRole('heading', { name: 'Loading…' })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Hide to system tray' })).toBeNull();
    act(() => fake.release('get_tray_status'));
    expect(await screen.findByRole('button', { name: 'Hide to system tray' })).toBe(close);
    act(() => fake.release('get_config'));
  });
});

describe('the library offline', () => {
  const unreachable = "Couldn't reach Orvane. Check your connection and try again. Contact support if this keeps happening.";

  it('says why it could not be read, keeps what is on this PC reachable, and reads again on Retry', async () => {
    fake.respond('current_session', signedIn);
    fake.fail('get_library', unreachable);
    fake.respond('list_apps', [{ app_id: 'nebula', display_name: 'Nebula Drift', install_dir: '/g/nebula', installed_version: '1.2.0', exists: true, size_bytes: 1 }]);
    fake.respond('list_custom_games', [{ id: 'custom-1', name: 'My Game', executable: '/opt/my', args: [], working_dir: null, env: {} }]);
    render(<App />);
    const alert = await screen.findByTestId('library-error');
    expect(alert).toHaveTextContent('Could not load your library');
    expect(alert).toHaveTextContent(unreachable);
    expect(screen.queryByText('No games in your library yet.')).toBeNull();
    const games = screen.getByRole('list', { name: 'Library' });
    expect(await within(games).findByRole('button', { name: 'Nebula Drift', pressed: true })).toBeInTheDocument();
    expect(within(games).getByRole('button', { name: 'My Game' })).toBeInTheDocument();
    expect(await screen.findByTestId('status-text')).toHaveTextContent(/^Installed on this PC\.$/);
    fake.respond('get_library', [{ id: 'comet', display_name: 'Comet' }]);
    await userEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    expect(await within(games).findByRole('button', { name: 'Comet', pressed: true })).toBeInTheDocument();
    expect(screen.queryByTestId('library-error')).toBeNull();
  });

  it('with nothing on this PC shows the error and no claim of an empty library', async () => {
    fake.respond('current_session', signedIn);
    fake.fail('get_library', unreachable);
    render(<App />);
    expect(await screen.findByTestId('library-error')).toHaveTextContent(unreachable);
    expect(screen.queryByText('No games in your library yet.')).toBeNull();
  });
});

describe('an install that fails', () => {
  const noSpace =
    'The disk is full: installing into /g/nebula needs 5.00 MiB more, and 0 B is free. Free some space, then resume the install. The files downloaded so far take 2.00 MiB: "Discard downloaded files" on the game\'s page gives that room back.';
  const refused = 'Not enough disk space to install into /g/nebula: the install needs 7.00 MiB more and 3.00 MiB is free. Free some space, then try again.';
  const notInstalled = { kind: 'available', installed_version: null, available_version: '1.0.0', install_size_bytes: 7340032, download_size_bytes: 7340032 };
  // The game page with Nebula Drift not installed (or as `status` says); `failure` answers its install.
  const installFails = async (failure: () => Promise<never>, status: object = notInstalled, label = 'Install') => {
    fake.respond('current_session', signedIn);
    fake.respond('get_library', [{ id: 'nebula', display_name: 'Nebula Drift' }]);
    fake.respond('check_for_updates', status);
    fake.handle('install_updates', failure);
    render(<App />);
    const button = await screen.findByTestId('main-button');
    await waitFor(() => expect(button).toHaveTextContent(new RegExp(`^${label}$`)));
    const checks = fake.callsOf('check_for_updates').length;
    await userEvent.click(button);
    expect(await screen.findByText(new RegExp(`^${label} failed: `))).toBeInTheDocument();
    // The page asks again what is on disk.
    await waitFor(() => expect(fake.callsOf('check_for_updates').length).toBeGreaterThan(checks));
    return button;
  };

  it('with its files on disk, offers to discard them, and after the discard offers an install again', async () => {
    const button = await installFails(() => {
      fake.respond('check_for_updates', { ...notInstalled, files_present: true });
      return Promise.reject(noSpace);
    });
    const notice = await screen.findByTestId('discard-notice');
    expect(within(notice).getByText("Nebula Drift didn't finish installing")).toBeInTheDocument();
    expect(notice).toHaveTextContent(noSpace);
    expect(screen.getByText('Install failed: the disk is full.')).toBeInTheDocument();
    await waitFor(() => expect(button).toHaveTextContent(/^Resume install$/));
    // Downloads says so too, and what was kept.
    await userEvent.click(screen.getByRole('button', { name: /^Downloads/ }));
    const card = await screen.findByTestId('failure-nebula');
    await waitFor(() => expect(card).toHaveTextContent('The files it downloaded stay on disk until you discard them on the game page.'));
    await userEvent.click(within(card).getByRole('button', { name: 'Open game page' }));
    fake.respond('check_for_updates', notInstalled);
    await userEvent.click(within(await screen.findByTestId('discard-notice')).getByRole('button', { name: 'Discard downloaded files' }));
    expect(fake.callsOf('discard_partial_install')).toEqual([{ gameId: 'nebula' }]);
    await waitFor(() => expect(screen.queryByTestId('discard-notice')).toBeNull());
    await waitFor(() => expect(screen.getByTestId('main-button')).toHaveTextContent(/^Install$/));
    expect(fake.callsOf('install_updates')).toHaveLength(1);
  });

  it('refused before anything was written, says why and offers nothing to discard', async () => {
    await installFails(() => Promise.reject(refused));
    expect(screen.getByText(`Install failed: ${refused}`)).toBeInTheDocument();
    const notice = await screen.findByTestId('discard-notice');
    expect(notice).toHaveTextContent(refused);
    expect(within(notice).queryByRole('button', { name: 'Discard downloaded files' })).toBeNull();
  });

  it('keeps saying why on the game page and in Downloads once its toast is gone, until dismissed or tried again', async () => {
    const stalled =
      "Can't reach the download server: nothing has arrived for 3 minutes, so the download stopped. What was downloaded is kept: check your connection, then try again.";
    const button = await installFails(() => {
      // The store cannot be reached either: the check after the failure says nothing of the disk.
      fake.respond('check_for_updates', { kind: 'error', message: 'Could not reach the launcher API: timed out' });
      return Promise.reject(stalled);
    });
    await waitFor(() => expect(button).toHaveTextContent(/^Retry$/));
    // Its toast goes (as it would by itself, eight seconds on).
    await userEvent.click(within(screen.getByRole('region', { name: 'Notifications' })).getByRole('button', { name: 'Dismiss' }));
    await waitFor(() => expect(screen.queryByText(`Install failed: ${stalled}`)).toBeNull());

    const notice = screen.getByTestId('discard-notice');
    expect(within(notice).getByText("Nebula Drift didn't finish installing")).toBeInTheDocument();
    expect(notice).toHaveTextContent(stalled);

    await userEvent.click(screen.getByRole('button', { name: /^Downloads/ }));
    const card = await screen.findByTestId('failure-nebula');
    expect(card).toHaveTextContent("Nebula Drift didn't finish installing");
    expect(card).toHaveTextContent(stalled);
    await userEvent.click(within(card).getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByTestId('failure-nebula')).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Open Nebula Drift' }));
    expect(await screen.findByTestId('main-button')).toBeInTheDocument();
    expect(screen.queryByTestId('discard-notice')).toBeNull();
  });

  it('of a game stays on its page while another game installs', async () => {
    fake.respond('current_session', signedIn);
    fake.respond('get_library', [{ id: 'nebula', display_name: 'Nebula Drift' }, { id: 'comet', display_name: 'Comet' }]);
    fake.respond('check_for_updates', notInstalled);
    fake.handle('install_updates', () => Promise.reject(refused));
    render(<App />);
    const button = await screen.findByTestId('main-button');
    await waitFor(() => expect(button).toHaveTextContent(/^Install$/));
    await userEvent.click(button);
    expect(await screen.findByTestId('discard-notice')).toHaveTextContent(refused);

    let finish!: (outcome: object) => void;
    fake.handle('install_updates', () => new Promise((resolve) => (finish = resolve)));
    const games = screen.getByRole('list', { name: 'Library' });
    await userEvent.click(within(games).getByRole('button', { name: 'Comet' }));
    await waitFor(() => expect(screen.queryByTestId('discard-notice')).toBeNull());
    await waitFor(() => expect(screen.getByTestId('main-button')).toHaveTextContent(/^Install$/));
    await userEvent.click(screen.getByTestId('main-button'));
    await waitFor(() => expect(fake.callsOf('install_updates')).toEqual([{ gameId: 'nebula', displayName: 'Nebula Drift' }, { gameId: 'comet', displayName: 'Comet' }]));
    await userEvent.click(within(games).getByRole('button', { name: 'Nebula Drift' }));
    expect(await screen.findByTestId('discard-notice')).toHaveTextContent(refused);
    await act(async () => finish({ version: '1.0.0', up_to_date_before: false, paused: false, discarded: false }));
  });

  it("of a game is told until that game's next attempt starts", async () => {
    await installFails(() => Promise.reject(refused));
    expect(await screen.findByTestId('discard-notice')).toHaveTextContent(refused);
    fake.respond('check_for_updates', notInstalled);
    let finish!: (outcome: object) => void;
    fake.handle('install_updates', () => new Promise((resolve) => (finish = resolve)));
    await userEvent.click(screen.getByTestId('main-button'));
    await waitFor(() => expect(fake.callsOf('install_updates')).toHaveLength(2));
    await waitFor(() => expect(screen.queryByTestId('discard-notice')).toBeNull());
    await act(async () => finish({ version: '1.0.0', up_to_date_before: false, paused: false, discarded: false }));
  });

  it('of an installed game is an update that failed', async () => {
    await installFails(() => Promise.reject('the CDN said no'), { ...notInstalled, installed_version: '0.9.0' }, 'Update');
    expect(screen.getByText('Update failed: the CDN said no')).toBeInTheDocument();
  });

  it('stopped by a disk that filled says how much room it still needs, once', async () => {
    await installFails(() => {
      fake.respond('check_for_updates', { ...notInstalled, files_present: true, room_needed_bytes: 6155000 });
      return Promise.reject(noSpace);
    });
    await waitFor(() =>
      expect(screen.getByTestId('status-text')).toHaveTextContent(
        'The disk is full: the install still needs 5.87 MiB more. Free some space, then choose Resume install.',
      ),
    );
    const notice = screen.getByTestId('discard-notice');
    expect(within(notice).getByText("Nebula Drift didn't finish installing")).toBeInTheDocument();
    expect(screen.getByText('Install failed: the disk is full.')).toBeInTheDocument();
    expect(document.body.textContent!.match(/MiB more/g)).toHaveLength(1);
  });
});

describe('store operations', () => {
  it('refreshes the profile and the selected game every quarter hour while signed in', async () => {
    // Only intervals are faked; waitFor polls with intervals, so this test polls with timeouts.
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    try {
      fake.respond('current_session', signedIn);
      fake.respond('get_library', [{ id: 'nebula' }]);
      renderStore();
      await until(() => expect(fake.callsOf('check_for_updates').length).toBeGreaterThan(0));
      const before = { profile: fake.callsOf('fetch_profile').length, checks: fake.callsOf('check_for_updates').length };
      act(() => vi.advanceTimersByTime(900_000));
      await until(() => expect(fake.callsOf('fetch_profile')).toHaveLength(before.profile + 1));
      await until(() => expect(fake.callsOf('check_for_updates').length).toBeGreaterThan(before.checks));
      // Not while an install is paused.
      act(() => latest.dispatch({ type: 'set_update_paused', value: true }));
      const checks = fake.callsOf('check_for_updates').length;
      act(() => vi.advanceTimersByTime(900_000));
      await until(() => expect(fake.callsOf('fetch_profile')).toHaveLength(before.profile + 2));
      expect(fake.callsOf('check_for_updates')).toHaveLength(checks);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['answered', null, [], [2]],
    ['failed', 'That request is no longer waiting', [2], [2]],
  ] as [string, string | null, number[], number[]][])('an access answer that %s moves the prompt on', async (_name, error, _pending, left) => {
    renderStore();
    await bootstrapped();
    act(() => {
      fake.emit('peer-access-request', { requestId: 1, identity: { pid: 1, startedAt: 1 } });
      fake.emit('peer-access-request', { requestId: 2, identity: { pid: 2, startedAt: 2 } });
    });
    if (error) fake.fail('respond_peer_access', error);
    else fake.respond('respond_peer_access', { pending: [{ requestId: 2, identity: { pid: 2, startedAt: 2 } }] });
    await act(() => latest.respondPeerAccess(1, 'once'));
    expect(fake.callsOf('respond_peer_access')).toEqual([{ requestId: 1, decision: 'once' }]);
    expect(latest.peerRequests.map((r) => r.requestId)).toEqual(left);

  });

  it('refreshes the profile once per failing picture address', async () => {
    fake.respond('current_session', signedIn);
    renderStore();
    await bootstrapped();
    await waitFor(() => expect(fake.callsOf('fetch_profile')).toHaveLength(1));
    act(() => {
      latest.avatarFailed('https://cdn.test/a.png');
      latest.avatarFailed('https://cdn.test/a.png');
    });
    await waitFor(() => expect(fake.callsOf('fetch_profile')).toHaveLength(2));
    act(() => latest.avatarFailed('https://cdn.test/b.png'));
    await waitFor(() => expect(fake.callsOf('fetch_profile')).toHaveLength(3));
  });

  it.each([
    [true, 0],
    [false, 1],
  ])('showSignIn with require_login %s starts a browser sign-in %i times', async (required, logins) => {
    fake.respond('get_config', { api: { base_url: 'x' }, require_login: required });
    renderStore();
    await bootstrapped();
    act(() => latest.skipSignIn());
    expect(latest.signInSkipped).toBe(true);
    act(() => latest.showSignIn());
    expect(latest.signInSkipped).toBe(false);
    await waitFor(() => expect(fake.callsOf('begin_login')).toHaveLength(logins));
  });

  it('signing out forgets the account', async () => {
    fake.respond('current_session', signedIn);
    fake.respond('get_library', [{ id: 'nebula' }]);
    renderStore();
    await waitFor(() => expect(latest.selectedGameId).toBe('nebula'));
    act(() => latest.skipSignIn());
    await act(() => latest.logout());
    expect(latest.session).toEqual({ authenticated: false, user_handle: null });
    expect([latest.profile, latest.library, latest.selectedGameId, latest.updateStatus, latest.signInSkipped]).toEqual([null, [], null, null, false]);
  });

  it('selecting a game shows it and checks it; an installed-only game is not asked about', async () => {
    fake.respond('current_session', signedIn);
    fake.respond('get_library', [{ id: 'a' }, { id: 'old', installed_only: true, installed_version: '0.9' }]);
    renderStore();
    await waitFor(() => expect(latest.selectedGameId).toBe('a'));
    act(() => latest.setView('settings'));
    act(() => latest.selectGame('old'));
    expect(latest.view).toBe('game');
    await waitFor(() => expect(latest.updateStatus).toEqual({ kind: 'up_to_date', version: '0.9' }));
    expect(fake.callsOf('check_for_updates').map((a) => a.gameId)).not.toContain('old');
  });

  it('says nothing of a first install: only an installed game has an update to announce', async () => {
    fake.respond('current_session', signedIn);
    fake.respond('get_library', [{ id: 'a', display_name: 'Nebula' }]);
    fake.respond('check_for_updates', { kind: 'available', installed_version: null, available_version: '2', older: false });
    renderStore();
    await waitFor(() => expect(latest.updateStatus?.kind).toBe('available'));
    await act(() => latest.checkUpdates());
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(fake.callsOf('plugin:notification|notify')).toEqual([]);
  });

  it('announces an available version once, when its notification is on', async () => {
    fake.respond('current_session', signedIn);
    fake.respond('get_library', [{ id: 'a', display_name: 'Nebula' }]);
    fake.respond('check_for_updates', { kind: 'available', installed_version: '1', available_version: '2', older: false });
    renderStore();
    await waitFor(() => expect(latest.updateStatus?.kind).toBe('available'));
    await act(() => latest.checkUpdates());
    await waitFor(() =>
      expect(fake.callsOf('plugin:notification|notify')).toEqual([{ options: { body: 'Nebula 2 is ready to download.', title: 'Update available' } }]),
    );
  });
});
