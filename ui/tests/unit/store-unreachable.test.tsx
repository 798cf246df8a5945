// A store that cannot be reached, as the whole interface shows it: an installed game still starts
// from its page, the downloads page says why once and its rows say so in words, and the profile
// card's status follows what the launcher last reached, the store or the download server.
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../src/App';
import { installFakeBridge, type FakeBridge } from '../fake-bridge.js';

let fake: FakeBridge;
const cause = "GET /v1/client/manifest: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server";
const down = { kind: 'error', message: `Could not reach the launcher API: ${cause}` };

beforeEach(() => {
  fake = installFakeBridge(window);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  fake.respond('current_session', { authenticated: true, user_handle: 'player#1' });
  fake.respond('get_library', [
    { id: 'nebula', display_name: 'Nebula' },
    { id: 'comet', display_name: 'Comet' },
  ]);
  fake.respond('list_apps', [{ app_id: 'nebula', display_name: 'Nebula', installed_version: '1.0.0', exists: true, size_bytes: 1024, install_dir: '/g/nebula' }]);
  fake.respond('check_for_updates', down);
});

const profileStatus = () => screen.getByTestId('profile-status').textContent;

describe('a store that cannot be reached', () => {
  it('still starts the installed game from its main button, with the retry of the check beside it', async () => {
    fake.respond('launch_profiles', [{ id: 'default', name: 'Desktop' }, { id: 'safe', name: 'Safe mode' }]);
    render(<App />);
    const launch = await screen.findByTestId('main-button');
    await waitFor(() => expect(screen.getByTestId('beside-button')).toHaveTextContent('Retry'));
    expect(launch).toHaveTextContent('Launch');
    expect(screen.getByTestId('status-text')).toHaveTextContent(
      "Can't reach the Orvane store to check for updates. The installed version can still be played.",
    );
    // The version on disk stays in view.
    expect(screen.getAllByText('1.0.0').length).toBeGreaterThan(0);
    // The launch goes with the profile the page shows as chosen, once it has loaded them (a press
    // before that sends none, and the launcher starts the stored choice or the first, the same).
    await waitFor(() => expect(screen.getByRole('radio', { name: 'Desktop' })).toHaveAttribute('aria-checked', 'true'));
    await userEvent.click(launch);
    await waitFor(() =>
      expect(JSON.stringify(fake.callsOf('launch_game'))).toBe(
        JSON.stringify([{ gameId: 'nebula', req: { profile_id: 'default', extra_args: [] } }]),
      ),
    );
    // The retry asks the store again.
    await userEvent.click(screen.getByTestId('beside-button'));
    await waitFor(() => expect(fake.callsOf('check_for_updates').some((a) => a.gameId === 'nebula' && a.fresh === true)).toBe(true));
  });

  it('offers no start for a game that is not on this PC', async () => {
    render(<App />);
    await userEvent.click(await screen.findByRole('button', { name: 'Comet' }));
    await waitFor(() => expect(screen.getByTestId('status-text')).toHaveTextContent("Can't reach the Orvane store to check this game."));
    expect(screen.getByTestId('main-button')).toHaveTextContent('Retry');
    expect(screen.queryByTestId('beside-button')).toBeNull();
  });

  it('goes by what is installed now: a game uninstalled behind the page is not offered, and a refused launch says why', async () => {
    const refusal = "The game isn't installed. Open its page in the launcher and choose Install.";
    render(<App />);
    const button = await screen.findByTestId('main-button');
    await waitFor(() => expect(screen.getByTestId('beside-button')).toHaveTextContent('Retry'));
    // Uninstalled elsewhere while the page shows it: the launch is refused, and the page says so.
    fake.respond('list_apps', []);
    fake.respond('launch_game', { spawned: false, executable: null, args: [], env: {}, working_dir: '/g/nebula', profile_id: null, note: refusal });
    await userEvent.click(button);
    await waitFor(() => expect(screen.getByTestId('status-text')).toHaveTextContent(refusal));
    await waitFor(() => expect(button).toHaveTextContent(/^Retry$/));
    expect(screen.queryByTestId('beside-button')).toBeNull();

    // Opened again, the page and the downloads page go by the list as it is now.
    fake.respond('list_apps', [{ app_id: 'nebula', display_name: 'Nebula', installed_version: '1.0.0', exists: true, size_bytes: 1024, install_dir: '/g/nebula' }]);
    await userEvent.click(screen.getByRole('button', { name: /^Downloads/ }));
    const rows = await screen.findByRole('list', { name: 'Library games' });
    await waitFor(() => expect(within(rows).getAllByTestId('row-description')[0]).toHaveTextContent("Can't reach the store · Installed 1.0.0"));
    fake.respond('list_apps', []);
    await userEvent.click(screen.getByRole('button', { name: 'Comet' }));
    await userEvent.click(screen.getByRole('button', { name: 'Nebula' }));
    await waitFor(() => expect(screen.getByTestId('status-text')).toHaveTextContent("Can't reach the Orvane store to check this game."));
    expect(screen.getByTestId('main-button')).toHaveTextContent(/^Retry$/);
    await userEvent.click(screen.getByRole('button', { name: /^Downloads/ }));
    const again = await screen.findByRole('list', { name: 'Library games' });
    await waitFor(() => expect(within(again).getAllByTestId('row-description')[0]).toHaveTextContent(/^Can't reach the store$/));
  });

  it('says so once on the downloads page, in words on every row, and the status follows', async () => {
    render(<App />);
    await waitFor(() => expect(profileStatus()).toBe('Offline'));
    await userEvent.click(screen.getByRole('button', { name: /^Downloads/ }));
    const rows = await screen.findByRole('list', { name: 'Library games' });
    await waitFor(() => expect(within(rows).getAllByTestId('row-tag').map((t) => t.textContent)).toEqual(['Offline', 'Offline']));
    expect(within(rows).getAllByTestId('row-description').map((d) => d.textContent)).toEqual([
      "Can't reach the store · Installed 1.0.0 · 1.00 KiB on disk",
      "Can't reach the store",
    ]);
    expect(screen.getAllByTestId('store-unreachable')).toHaveLength(1);
    expect(screen.getByTestId('store-unreachable')).toHaveTextContent("Can't reach the Orvane store");
    // The raw cause is only in the tooltips, never on the page.
    expect(document.body.textContent).not.toContain('Failed to connect');
    expect(within(rows).getAllByTestId('row-description')[0]).toHaveAttribute('title', down.message);

    // The store answers again: the notice goes and the status reads online.
    fake.respond('check_for_updates', { kind: 'up_to_date', version: '1.0.0' });
    await userEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    await waitFor(() => expect(screen.queryByTestId('store-unreachable')).toBeNull());
    expect(profileStatus()).toBe('Online');
  });

  it('says so in words when the library itself cannot be read', async () => {
    fake.fail('get_library', `Could not reach the launcher API: GET /v1/client/library: ${cause.slice(cause.indexOf('Failed'))}`);
    render(<App />);
    const alert = await screen.findByTestId('library-error');
    expect(alert).toHaveTextContent("Can't reach the Orvane store");
    expect(alert).toHaveTextContent('Games installed on this PC are listed and can still be played.');
    expect(alert).not.toHaveTextContent('Failed to connect');
    await waitFor(() => expect(profileStatus()).toBe('Offline'));
  });

  it('follows what the launcher last reached through a download whose server stops answering', async () => {
    fake.respond('check_for_updates', { kind: 'available', installed_version: '1.0.0', available_version: '2.0.0', install_size_bytes: 4096, download_size_bytes: 4096, older: false, files_present: true });
    fake.hold('install_updates');
    render(<App />);
    await userEvent.click(await screen.findByRole('button', { name: 'Update' }));
    await waitFor(() => expect(fake.callsOf('install_updates')).toHaveLength(1));
    const sample = (bytes: number, unreachable?: object) =>
      act(() => void fake.emit('update-progress', { kind: 'network', bytes_received: bytes, ...(unreachable ? { unreachable } : {}) }));
    sample(1024);
    expect(profileStatus()).toBe('Online');
    // Both the store and the download server stop answering: the download says so first.
    sample(1024, { for_ms: 3000, next_try_in_ms: 2000 });
    await waitFor(() => expect(profileStatus()).toBe('Offline'));
    expect(screen.getByTestId('profile-status')).toHaveAttribute('title', "Can't reach the download server");
    // A sample that brings nothing tells nothing new.
    sample(1024);
    expect(profileStatus()).toBe('Offline');
    // The store does not answer either.
    fake.respond('check_for_updates', down);
    await userEvent.click(screen.getByRole('button', { name: /^Downloads/ }));
    await userEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    await waitFor(() => expect(screen.getByTestId('profile-status')).toHaveAttribute('title', "Can't reach the Orvane store"));
    expect(profileStatus()).toBe('Offline');
    // Bytes come again: the download server answers, and so does the account's status.
    sample(2048);
    await waitFor(() => expect(profileStatus()).toBe('Online'));
  });
});
