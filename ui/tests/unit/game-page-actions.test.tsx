// What the game page's own actions end in on the page: the uninstall question and the result of
// a repair started from the game options.
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../src/App';
import type { InstallProgressEvent } from '../../src/bridge/events';
import { installFakeBridge, type FakeBridge } from '../fake-bridge.js';

let fake: FakeBridge;

beforeEach(() => {
  fake = installFakeBridge(window);
  fake.respond('current_session', { authenticated: true, user_handle: 'ada#7' });
  fake.respond('get_library', [{ id: 'nebula', display_name: 'Nebula Drift' }]);
  fake.respond('check_for_updates', { kind: 'up_to_date', version: '1.0.0' });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

async function manageInstall(button: string) {
  render(<App />);
  await chooseInOptions(button);
}

async function chooseInOptions(button: string) {
  await userEvent.click(await screen.findByRole('button', { name: 'Game options' }));
  const dialog = screen.getByRole('dialog', { name: 'Game options - Nebula Drift' });
  await userEvent.click(within(within(dialog).getByRole('navigation', { name: 'Options sections' })).getByRole('button', { name: 'Manage install' }));
  await userEvent.click(within(dialog).getByRole('button', { name: button }));
}

describe('the game page', () => {
  it.each([
    ['an update on offer', { kind: 'available', installed_version: '1.0.0', available_version: '2.0.0', install_size_bytes: 10, download_size_bytes: 5, older: false, files_present: true }, '2.0.0'],
    ['an older version on offer', { kind: 'available', installed_version: '2.0.0', available_version: '1.5.0', install_size_bytes: 10, download_size_bytes: 5, older: true, files_present: true }, '1.5.0'],
    ['a first install', { kind: 'available', installed_version: null, available_version: '2.0.0', install_size_bytes: 10, download_size_bytes: 5, older: false, files_present: false }, '2.0.0'],
    ['nothing newer', { kind: 'up_to_date', version: '1.0.0' }, '1.0.0'],
  ])('with %s, the latest-update card names the version the channel offers', async (_name, status, latest) => {
    fake.respond('check_for_updates', status);
    render(<App />);
    const card = await screen.findByRole('region', { name: 'Latest update' });
    await waitFor(() => expect(within(card).getByText(latest)).toBeInTheDocument());
    const others = ['1.0.0', '1.5.0', '2.0.0'].filter((v) => v !== latest);
    for (const v of others) expect(within(card).queryByText(v)).toBeNull();
  });

  it('says the same percent on the main button, the sidebar and the panel from the start of a download', async () => {
    fake.respond('check_for_updates', { kind: 'available', installed_version: '1.0.0', available_version: '2.0.0', install_size_bytes: 40, download_size_bytes: 40, older: false, files_present: true });
    fake.hold('install_updates');
    render(<App />);
    await userEvent.click(await screen.findByRole('button', { name: 'Update' }));
    await waitFor(() => expect(fake.callsOf('install_updates')).toHaveLength(1));
    const shown = () => [
      screen.getByTestId('main-button').textContent,
      within(screen.getByRole('list', { name: 'Library' })).getByRole('button', { name: /Nebula Drift/ }).textContent?.replace('Nebula Drift', ''),
      screen.getByTestId('download-percent').textContent,
    ];
    act(() => void fake.emit('update-progress', { kind: 'stage', stage: 'Downloading', total_files: 2, total_bytes: 40, total_chunks: 2 }));
    await waitFor(() => expect(shown()).toEqual(['Updating… 0%', expect.stringContaining('0%'), '0%']));
    act(() => void fake.emit('update-progress', { kind: 'chunk', path: 'a.pak', bytes: 10, bytes_done: 10, source: 'downloaded' }));
    await waitFor(() => expect(shown()).toEqual(['Updating… 25%', expect.stringContaining('25%'), '25%']));
  });

  it('asks before uninstalling with a button that names the action', async () => {
    fake.respond('plugin:dialog|message', false);
    await manageInstall('Uninstall');
    await waitFor(() => expect(fake.callsOf('plugin:dialog|message')).toHaveLength(1));
    expect(fake.callsOf('plugin:dialog|message')[0]).toMatchObject({ title: 'Uninstall Nebula Drift', okLabel: 'Uninstall', cancelLabel: 'Cancel' });
    expect(fake.callsOf('uninstall_app')).toEqual([]);
  });

  it('says what a repair started from the game options fixed, on the page itself', async () => {
    let finish!: (outcome: unknown) => void;
    fake.handle('install_updates', () => new Promise((resolve) => (finish = resolve)));
    await manageInstall('Repair files');
    await waitFor(() => expect(fake.callsOf('install_updates')).toHaveLength(1));
    const events: InstallProgressEvent[] = [
      { kind: 'stage', stage: 'Downloading', total_files: 3, total_bytes: 12, total_chunks: 3 },
      { kind: 'file_skipped', path: 'a.pak', reason: 'up_to_date', bytes: 4, bytes_done: 4 },
      { kind: 'chunk', path: 'b.pak', bytes: 4, bytes_done: 8, source: 'downloaded' },
      { kind: 'file_completed', path: 'b.pak' },
      { kind: 'chunk', path: 'c.pak', bytes: 4, bytes_done: 12, source: 'downloaded' },
      { kind: 'file_completed', path: 'c.pak' },
      { kind: 'network', bytes_received: 8 },
    ];
    act(() => events.forEach((e) => fake.emit('update-progress', e)));
    await act(async () => finish({ version: '1.0.0', up_to_date_before: true, paused: false, discarded: false }));
    const card = await screen.findByRole('region', { name: 'Finished' });
    expect(card).toHaveTextContent('Repaired 2 files');
    expect(card).toHaveTextContent('1 of 3 files already correct, 2 repaired');
    // Still the game's page, with its Launch button.
    expect(screen.getByTestId('main-button')).toHaveTextContent('Launch');
    await userEvent.click(within(card).getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('region', { name: 'Finished' })).toBeNull();
  });

  it("while the game's own install runs, its options open with the launch options and say why the channel, Repair and Uninstall wait", async () => {
    let finish!: (outcome: unknown) => void;
    fake.respond('get_client_branches', [{ branch: 'main' }, { branch: 'beta' }]);
    fake.handle('install_updates', () => new Promise((resolve) => (finish = resolve)));
    await manageInstall('Repair files');
    await waitFor(() => expect(fake.callsOf('install_updates')).toHaveLength(1));
    act(() => void fake.emit('update-progress', { kind: 'stage', stage: 'Verifying', total_files: 3, total_bytes: 12, total_chunks: 3 }));

    const options = await screen.findByRole('button', { name: 'Game options' });
    expect(options).toBeEnabled();
    await userEvent.click(options);
    const dialog = screen.getByRole('dialog', { name: 'Game options - Nebula Drift' });
    const sections = within(dialog).getByRole('navigation', { name: 'Options sections' });

    const channels = within(dialog).getByRole('list', { name: 'Channels' });
    expect(within(channels).getAllByRole('radio').every((r) => (r as HTMLButtonElement).disabled)).toBe(true);
    expect(dialog).toHaveTextContent('Pause the download, or let it finish, to change the channel.');

    await userEvent.click(within(sections).getByRole('button', { name: 'Launch options' }));
    expect(within(dialog).getByRole('region', { name: 'Launch options' })).toBeInTheDocument();
    await waitFor(() => expect(fake.callsOf('launch_profiles').length).toBeGreaterThan(0));

    await userEvent.click(within(sections).getByRole('button', { name: 'Manage install' }));
    const reason = 'Pause the download in progress, or let it finish, to repair or uninstall.';
    for (const name of ['Repair files', 'Uninstall']) {
      const button = within(dialog).getByRole('button', { name });
      expect(button).toBeDisabled();
      expect(button).toHaveAttribute('title', reason);
    }
    expect(within(dialog).getByTestId('manage-reason')).toHaveTextContent(reason);
    await act(async () => finish({ version: '1.0.0', up_to_date_before: true, paused: false, discarded: false }));
    await waitFor(() => expect(within(dialog).getByRole('button', { name: 'Uninstall' })).toBeEnabled());
  });

  it('after an uninstall while the store cannot be reached, offers neither the game nor its last result', async () => {
    const installed = { app_id: 'nebula', display_name: 'Nebula Drift', installed_version: '1.0.0', exists: true, size_bytes: 7392460, install_dir: '/g/nebula' };
    fake.respond('list_apps', [installed]);
    fake.respond('install_updates', { version: '1.0.0', up_to_date_before: true, paused: false, discarded: false });
    await manageInstall('Repair files');
    expect(await screen.findByRole('region', { name: 'Finished' })).toHaveTextContent('All files verified');
    await waitFor(() => expect(fake.callsOf('list_apps').length).toBeGreaterThan(0));

    // The store goes down; the game is uninstalled from its options.
    fake.respond('check_for_updates', { kind: 'error', message: 'Could not reach the launcher API: GET /v1/client/manifest: connection refused' });
    fake.respond('plugin:dialog|message', true);
    fake.respond('list_apps', []);
    await chooseInOptions('Uninstall');
    await waitFor(() => expect(fake.callsOf('uninstall_app')).toEqual([{ appId: 'nebula' }]));
    await waitFor(() => expect(screen.getByTestId('status-text')).toHaveTextContent("Can't reach the Orvane store to check this game."));
    expect(screen.getByTestId('main-button')).toHaveTextContent(/^Retry$/);
    expect(screen.queryByTestId('beside-button')).toBeNull();
    expect(screen.queryByRole('region', { name: 'Finished' })).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: /^Downloads/ }));
    const rows = await screen.findByRole('list', { name: 'Library games' });
    await waitFor(() => expect(within(rows).getByTestId('row-description')).toHaveTextContent(/^Can't reach the store$/));
  });
});
