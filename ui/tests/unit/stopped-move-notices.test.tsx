import { act, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastHost } from '../../src/components/ToastHost';
import { StoppedMoveNotices } from '../../src/frame/StoppedMoveNotices';
import { dismissToast, getToasts } from '../../src/lib/toasts';
import { installFakeBridge, type FakeBridge } from '../fake-bridge.js';

let fake: FakeBridge;
// What the launcher holds for the page: taking it empties it, as the launcher's command does.
let held: string[];
const stopped = (name: string) => `The move of ${name} to /mnt/big/OrvaneLibrary/${name} did not finish; the game stays in /home/ada/Games/${name}`;

beforeEach(() => {
  fake = installFakeBridge(window);
  held = [];
  fake.handle('take_relocation_notices', () => held.splice(0));
});
afterEach(() => {
  for (const t of getToasts()) dismissToast(t.id);
  vi.restoreAllMocks();
});

const start = async () => {
  render(
    <>
      <StoppedMoveNotices />
      <ToastHost />
    </>,
  );
  await waitFor(() => expect(fake.listenersOf('relocation-notices').some((l) => l.active)).toBe(true));
  await waitFor(() => expect(fake.callsOf('take_relocation_notices').length).toBe(1));
};

describe('moves an earlier run left unfinished', () => {
  it('are told once each, whether found before the page came up or after', async () => {
    held = [stopped('Nebula')];
    await start();
    expect(await screen.findByText(stopped('Nebula'))).toBeInTheDocument();

    held = [stopped('Comet')];
    act(() => void fake.emit('relocation-notices', null));
    expect(await screen.findByText(stopped('Comet'))).toBeInTheDocument();
    expect(screen.getAllByText(/did not finish/)).toHaveLength(2);
    // A notice stays until it is dismissed.
    expect(getToasts().map((t) => t.kind)).toEqual(['warning', 'warning']);

    // Nothing new: nothing shown again.
    act(() => void fake.emit('relocation-notices', null));
    await waitFor(() => expect(fake.callsOf('take_relocation_notices').length).toBe(3));
    expect(screen.getAllByText(/did not finish/)).toHaveLength(2);
  });

  it('shows nothing when the launcher found nothing', async () => {
    await start();
    expect(getToasts()).toEqual([]);
  });
});
