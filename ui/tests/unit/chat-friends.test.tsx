import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../src/App';
import { friendsAbout } from '../../src/chat/FriendsInGameStrip';
import type { FriendEntry } from '../../src/chat/types';
import type { FakeBridge } from '../fake-bridge.js';
import { baseOps, opsOf, scriptChat, signedInBridge, type OpAnswer } from './chatFake';

vi.mock('virtual:orvane-licenses', () => ({ LICENSES_JSON: '[]' }));

let fake: FakeBridge;
const friend = (id: string, name: string, presence: FriendEntry['presence'], status_text: string | null = null): FriendEntry => ({
  user: { user_id: id, username: id, display_name: name, picture_url: null, status_text },
  presence,
});
const world = { state: 'IN_INSTANCE', place_name: 'Lobby', joinable: true, instance_id: 'inst-1' };

beforeEach(() => {
  fake = signedInBridge();
});
afterEach(() => vi.restoreAllMocks());

async function openFriends(ops: Record<string, OpAnswer>) {
  scriptChat(fake, { ...baseOps(), ...ops });
  render(<App />);
  await userEvent.click(await screen.findByRole('button', { name: /Friends & Chat/ }));
  const aside = await screen.findByRole('complementary', { name: 'Messages' });
  await userEvent.click(within(aside).getByRole('radio', { name: /Friends/ }));
  return aside;
}

describe('friends', () => {
  it('groups friends by presence, shows status texts and joins with the toast the answer calls for', async () => {
    const aside = await openFriends({
      SocialFriendsPresence: { social: { friendsPresence: [friend('z', 'Zed', null, 'Gone fishing'), friend('b', 'Bo', world), friend('a', 'Al', { state: 'ONLINE' }), friend('c', 'Cy', null)] } },
    });
    await within(aside).findByText('In a world (1)');
    expect(within(aside).getAllByRole('heading').map((h) => h.textContent)).toEqual(['Messages', 'Friends', 'In a world (1)', 'Online (1)']);
    expect(within(aside).getByRole('button', { name: 'Offline (2)', expanded: true })).toBeInTheDocument();
    expect(within(aside).getByText('Gone fishing')).toBeInTheDocument();
    expect(within(aside).getByText('In Lobby')).toBeInTheDocument();
    await userEvent.click(within(aside).getByRole('button', { name: 'Join Bo in Pellix' }));
    await waitFor(() => expect(fake.callsOf('join_instance')).toEqual([{ instanceId: 'inst-1', label: 'Bo' }]));
    expect(await screen.findByText('Joining Bo in Pellix…')).toBeInTheDocument();
    fake.respond('join_instance', 'launched');
    await userEvent.click(within(aside).getByRole('button', { name: 'Join Bo in Pellix' }));
    expect(await screen.findByText('Starting Pellix to join Bo…')).toBeInTheDocument();
  });

  it.each([
    ['  @ada_b ', { username: 'ada_b', message: null }, 'Friend request sent to @ada_b.'],
    ['@ghost', { username: 'ghost', message: null }, 'Nobody is called @ghost.'],
  ])('sends a request to %j', async (typed, sent, text) => {
    const aside = await openFriends({
      SocialSendFriendRequest: (v: Record<string, unknown>) => (v.username === 'ghost' ? Promise.reject({ code: 'NOT_FOUND', reason: null, message: 'x' }) : {}),
    });
    await userEvent.click(within(aside).getByRole('button', { name: 'Add' }));
    const field = within(aside).getByRole('textbox', { name: 'Pellix username' });
    expect(field).toHaveFocus();
    await userEvent.type(field, typed);
    await userEvent.click(within(aside).getByRole('button', { name: 'Send request' }));
    expect(await within(aside).findByText(text)).toBeInTheDocument();
    expect(opsOf(fake, 'SocialSendFriendRequest')).toEqual([sent]);
  });

  it('sends nothing for a lone at sign', async () => {
    const aside = await openFriends({});
    await userEvent.click(within(aside).getByRole('button', { name: 'Add' }));
    await userEvent.type(within(aside).getByRole('textbox', { name: 'Pellix username' }), '@{Enter}');
    expect(opsOf(fake, 'SocialSendFriendRequest')).toEqual([]);
  });

  it('accepts a request and shows its message as text', async () => {
    let pending = [{ id: 'r1', from: { user_id: 'q', username: 'quinn', display_name: 'Quinn' }, to: { user_id: 'me' }, message: '<img src=x onerror=alert(1)>' }];
    const aside = await openFriends({
      SocialFriendRequests: (v: Record<string, unknown>) => ({ social: { requests: { items: v.direction === 'INCOMING' ? pending : [] } } }),
      SocialAcceptFriendRequest: () => {
        pending = [];
        return {};
      },
    });
    expect(await within(aside).findByText('Requests (1)')).toBeInTheDocument();
    expect(within(aside).getByText('“<img src=x onerror=alert(1)>”')).toBeInTheDocument();
    expect(document.querySelector('img[src="x"]')).toBeNull();
    await userEvent.click(within(aside).getByRole('button', { name: "Accept Quinn's friend request" }));
    await waitFor(() => expect(within(aside).queryByText('Requests (1)')).toBeNull());
    expect(opsOf(fake, 'SocialAcceptFriendRequest')).toEqual([{ request_id: 'r1' }]);
  });

  it('the game strip keeps five friends who are about, those in a world first', () => {
    const list = [1, 2, 3, 4, 5].map((i) => friend(`o${i}`, `O${i}`, { state: 'ONLINE' }));
    const shown = friendsAbout([...list, friend('w', 'W', world), friend('off', 'Off', null)]);
    expect(shown.map((f) => f.user.user_id)).toEqual(['w', 'o1', 'o2', 'o3', 'o4']);
  });
});
