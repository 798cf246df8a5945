// A repair asked for from the game options: what it says when it cannot repair, what it asks
// before it would update, and what the page shows of an install that needs a run to finish.
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../src/App';
import { installFakeBridge, type FakeBridge } from '../fake-bridge.js';

let fake: FakeBridge;
const upToDate = { kind: 'up_to_date', version: '1.0.0' };
const update = { kind: 'available', installed_version: '1.0.0', available_version: '2.0.0', install_size_bytes: 1000, download_size_bytes: 400 };
const done = { version: '2.0.0', up_to_date_before: false, paused: false, discarded: false };

beforeEach(() => {
  fake = installFakeBridge(window);
  fake.respond('current_session', { authenticated: true, user_handle: 'ada#7' });
  fake.respond('get_library', [{ id: 'nebula', display_name: 'Nebula Drift' }]);
  fake.respond('check_for_updates', upToDate);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

// Opens the page, then answers the repair's own check with `check` and chooses Repair files.
async function repairWith(check: object) {
  render(<App />);
  await waitFor(() => expect(screen.getByTestId('main-button')).toHaveTextContent(/^Launch$/));
  fake.respond('check_for_updates', check);
  await userEvent.click(screen.getByRole('button', { name: 'Game options' }));
  const dialog = screen.getByRole('dialog', { name: 'Game options - Nebula Drift' });
  await userEvent.click(within(within(dialog).getByRole('navigation', { name: 'Options sections' })).getByRole('button', { name: 'Manage install' }));
  await userEvent.click(within(dialog).getByRole('button', { name: 'Repair files' }));
}

describe('a repair', () => {
  it.each([
    [
      'while the store cannot be reached',
      { kind: 'error', message: "Could not reach the launcher API: GET /v1/client/manifest: Couldn't connect to server" },
      "Repair failed: Can't reach the Orvane store. Check your connection, then try again.",
    ],
    ['when the store answers with an error', { kind: 'error', message: 'The store is down for maintenance' }, 'Repair failed: The store is down for maintenance'],
    ['once signed out', { kind: 'not_signed_in' }, 'Repair failed: sign in to the launcher first.'],
  ])('%s says why and starts nothing', async (_name, check, toast) => {
    await repairWith(check);
    expect(await screen.findByText(toast)).toBeInTheDocument();
    expect(fake.callsOf('install_updates')).toEqual([]);
  });

  it('with an update on offer says first that it brings the game to that version, and starts only when asked', async () => {
    fake.respond('plugin:dialog|message', false);
    await repairWith(update);
    await waitFor(() => expect(fake.callsOf('plugin:dialog|message')).toHaveLength(1));
    expect(fake.callsOf('plugin:dialog|message')[0]).toMatchObject({
      title: 'Repair Nebula Drift',
      message:
        "Nebula Drift 1.0.0 can't be repaired as it is: the store now offers 2.0.0 only. Repairing brings the game to 2.0.0, restoring any missing or damaged file on the way.",
      okLabel: 'Update to 2.0.0',
      cancelLabel: 'Cancel',
    });
    expect(fake.callsOf('install_updates')).toEqual([]);

    fake.respond('plugin:dialog|message', true);
    fake.handle('install_updates', () => Promise.resolve(done));
    await userEvent.click(screen.getByRole('button', { name: 'Game options' }));
    const dialog = screen.getByRole('dialog', { name: 'Game options - Nebula Drift' });
    await userEvent.click(within(within(dialog).getByRole('navigation', { name: 'Options sections' })).getByRole('button', { name: 'Manage install' }));
    await userEvent.click(within(dialog).getByRole('button', { name: 'Repair files' }));
    await waitFor(() => expect(fake.callsOf('install_updates')).toHaveLength(1));
    expect(await screen.findByRole('region', { name: 'Finished' })).toHaveTextContent('Updated to 2.0.0');
  });
});

describe('an install that needs a run before the game starts', () => {
  it.each([
    [
      'an update stopped while it put files in place',
      { ...update, install_condition: 'update_unfinished' },
      'Resume update',
      "The last update didn't finish, so the game can't start - choose Resume update to complete it.",
      0,
    ],
    [
      'a repair stopped while it put files in place',
      { ...upToDate, install_condition: 'repair_unfinished' },
      'Resume repair',
      "The last repair didn't finish, so the game can't start - choose Resume repair to complete it.",
      1,
    ],
    ['its program missing', { ...upToDate, install_condition: 'files_missing' }, 'Repair files', 'Some game files are missing - choose Repair files to restore them.', 1],
  ])('%s: the main button finishes it', async (_name, status, label, line, repairChecks) => {
    fake.respond('check_for_updates', status);
    fake.handle('install_updates', () => Promise.resolve({ ...done, version: '1.0.0' }));
    render(<App />);
    const button = await screen.findByTestId('main-button');
    await waitFor(() => expect(button).toHaveTextContent(new RegExp(`^${label}$`)));
    expect(screen.getByTestId('status-text')).toHaveTextContent(line);
    const checks = fake.callsOf('check_for_updates').length;
    await userEvent.click(button);
    await waitFor(() => expect(fake.callsOf('install_updates')).toHaveLength(1));
    // A repair checks afresh first; the update goes on with what the page knows.
    expect(fake.callsOf('check_for_updates').length - checks).toBeGreaterThanOrEqual(repairChecks);
    expect(fake.callsOf('plugin:dialog|message')).toEqual([]);
  });
});

describe('a download server that sends nothing', () => {
  it('is told on the download panel and the status line, with the next try', async () => {
    let finish!: (outcome: unknown) => void;
    fake.respond('check_for_updates', update);
    fake.handle('install_updates', () => new Promise((resolve) => (finish = resolve)));
    render(<App />);
    const button = await screen.findByTestId('main-button');
    await waitFor(() => expect(button).toHaveTextContent(/^Update$/));
    await userEvent.click(button);
    await waitFor(() => expect(fake.callsOf('install_updates')).toHaveLength(1));
    act(() => {
      fake.emit('update-progress', { kind: 'stage', stage: 'Downloading', total_files: 3, total_bytes: 1200, total_chunks: 3 });
      fake.emit('update-progress', { kind: 'network', bytes_received: 400, unreachable: { for_ms: 3000, next_try_in_ms: 8000 } });
    });
    const said = /^Can't reach the download server — retrying in [78] s$/;
    expect(await screen.findByTestId('download-unreachable')).toHaveTextContent(said);
    expect(screen.getByTestId('status-text')).toHaveTextContent(said);
    act(() => void fake.emit('update-progress', { kind: 'network', bytes_received: 500 }));
    await waitFor(() => expect(screen.queryByTestId('download-unreachable')).toBeNull());
    await act(async () => finish(done));
  });
});
