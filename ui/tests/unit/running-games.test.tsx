import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../src/App';
import { installFakeBridge, type FakeBridge } from '../fake-bridge.js';
import { until } from './until';

vi.mock('virtual:orvane-licenses', () => ({ LICENSES_JSON: '[]' }));

let fake: FakeBridge;
const mainButton = () => screen.getByTestId('main-button');

beforeEach(() => {
  // The three-second poll stays still: what the page asks, it asks because of a launch or an
  // event. waitFor checks on intervals too, so what the page asks is awaited with until.
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  fake = installFakeBridge(window);
  fake.respond('current_session', { authenticated: true, user_handle: 'ada#7' });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function openGame(game: { id: string; display_name: string; custom?: boolean }, status: unknown) {
  fake.respond('get_library', [game]);
  fake.respond('check_for_updates', status);
  render(<App />);
  // An added game shows Launch before the session is known, and offers it once signed in.
  await waitFor(() => {
    expect(mainButton()).toHaveTextContent('Launch');
    expect(mainButton()).toBeEnabled();
  });
  await until(() => expect(fake.callsOf('running_games')).toEqual([{ gameIds: [game.id] }]));
}

describe('the game page follows the launcher\'s running state', () => {
  it.each([
    ['a store game run by a script', { id: 'sandbox-play', display_name: 'Sandbox Play' }, { kind: 'up_to_date', version: '1.0.0' }],
    ['an added game', { id: 'custom-1', display_name: 'My Game', custom: true }, { kind: 'custom' }],
  ])('%s shows Running from its launch until the launcher says it exited', async (_name, game, status) => {
    const user = userEvent.setup();
    await openGame(game, status);
    // The launcher counts the process it started as running, once it has started it (the page's
    // first question may be answered only now); its answer may come late.
    fake.handle('running_games', () => (fake.callsOf('launch_game').length > 0 ? [game.id] : []));
    fake.hold('running_games');
    await user.click(mainButton());
    await until(() => expect(fake.callsOf('launch_game')).toHaveLength(1));
    await waitFor(() => expect(mainButton()).toHaveTextContent('Running'));
    expect(mainButton()).toBeDisabled();
    await user.click(mainButton());
    expect(fake.callsOf('launch_game')).toHaveLength(1);
    fake.release('running_games');
    await until(() => expect(fake.callsOf('running_games')).toHaveLength(2));
    expect(fake.callsOf('running_games')[1]).toEqual({ gameIds: [game.id] });
    expect(mainButton()).toHaveTextContent('Running');

    // The game exits: the page asks again at once and offers Launch.
    fake.respond('running_games', []);
    act(() => {
      fake.emit('game-exited', { exit_code: 0, crashed: false });
    });
    await waitFor(() => expect(mainButton()).toHaveTextContent('Launch'));
    expect(mainButton()).toBeEnabled();
    expect(fake.callsOf('running_games')).toHaveLength(3);
  });

  it.each([
    ['with an error soon after it started', { exit_code: 1, crashed: true }, 0, 'Sandbox Play ended with an error soon after it started (exit status 1).'],
    ['by a signal soon after it started', { exit_code: null, crashed: true }, 0, 'Sandbox Play ended unexpectedly soon after it started.'],
    ['with an error after a minute of play', { exit_code: 1, crashed: true }, 61_000, 'Up to date'],
    ['cleanly', { exit_code: 0, crashed: false }, 0, 'Up to date'],
  ])('a game that ends %s: the status line says so', async (_name, exited, later, text) => {
    const user = userEvent.setup();
    let now = Date.now();
    vi.spyOn(Date, 'now').mockImplementation(() => now);
    await openGame({ id: 'sandbox-play', display_name: 'Sandbox Play' }, { kind: 'up_to_date', version: '1.0.0' });
    await user.click(mainButton());
    await until(() => expect(fake.callsOf('launch_game')).toHaveLength(1));
    now += later;
    fake.respond('running_games', []);
    act(() => {
      fake.emit('game-exited', exited);
    });
    await waitFor(() => expect(mainButton()).toHaveTextContent('Launch'));
    await waitFor(() => expect(screen.getByTestId('status-text')).toHaveTextContent(text));
    // The next launch starts afresh.
    if (exited.crashed && later === 0) {
      await user.click(mainButton());
      await until(() => expect(fake.callsOf('launch_game')).toHaveLength(2));
      await waitFor(() => expect(screen.getByTestId('status-text')).toHaveTextContent('Up to date'));
    }
  });

  it('a launch that did not start anything leaves Launch offered', async () => {
    const user = userEvent.setup();
    await openGame({ id: 'sandbox-play', display_name: 'Sandbox Play' }, { kind: 'up_to_date', version: '1.0.0' });
    fake.respond('launch_game', { spawned: false, executable: null, args: [], env: {}, working_dir: null, profile_id: null, note: 'Game files are incomplete - choose Repair files under Game options > Manage install.' });
    fake.hold('running_games');
    await user.click(mainButton());
    await until(() => expect(fake.callsOf('launch_game')).toHaveLength(1));
    await waitFor(() => expect(mainButton()).toBeEnabled());
    expect(mainButton()).toHaveTextContent('Launch');
    fake.release('running_games');
  });
});
