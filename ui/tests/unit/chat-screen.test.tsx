import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../src/App';
import { ChatProvider } from '../../src/chat/ChatProvider';
import { ChatScreen } from '../../src/chat/ChatScreen';
import { LauncherProvider, useLauncher } from '../../src/store/LauncherProvider';
import type { FakeBridge } from '../fake-bridge.js';
import { baseOps, conv, opsOf, page, scriptChat, type OpAnswer, signedInBridge } from './chatFake';

vi.mock('virtual:orvane-licenses', () => ({ LICENSES_JSON: '[]' }));

let fake: FakeBridge;
const skipped = { value: false as boolean | undefined, skip: () => {} };
function SkippedProbe() {
  const l = useLauncher();
  skipped.value = l.signInSkipped;
  skipped.skip = l.skipSignIn;
  return null;
}
const HOSTILE = '<img src=x onerror=alert(1)>\u202E' + 'y'.repeat(5000);

beforeEach(() => {
  fake = signedInBridge();
});
afterEach(() => vi.restoreAllMocks());

async function openChat(ops: Record<string, OpAnswer>, status = 'connected') {
  fake.respond('chat_connection_status', { status });
  scriptChat(fake, ops);
  render(<App />);
  await userEvent.click(await screen.findByRole('button', { name: /Friends & Chat/ }));
  return screen.findByRole('complementary', { name: 'Messages' });
}

const list = [
  conv('a', { unread_count: 150, last_message: { id: 'm', seq: '3', author_user_id: 'me', body: 'hi <:wave:12>' } }),
  conv('m', { unread_count: 4, prefs: { muted: true } }),
  conv('h', { unread_count: 7, prefs: { hidden: true } }),
  conv('p', { prefs: { pinned: true }, last_message: { id: 'x', seq: '1', author_user_id: 'u-p', body: '', deleted: true } }),
  conv('g', { kind: 'GROUP', group: { id: 'g', name: 'Club', member_count: 1 }, unread_count: 2, other_user: null }),
];

describe('chat screen', () => {
  it('asks a signed-out user to sign in', async () => {
    fake.respond('current_session', { authenticated: false, user_handle: null });
    render(
      <LauncherProvider>
        <ChatProvider>
          <ChatScreen />
          <SkippedProbe />
        </ChatProvider>
      </LauncherProvider>,
    );
    expect(await screen.findByText('Sign in to chat with your friends')).toBeInTheDocument();
    act(() => skipped.skip());
    await waitFor(() => expect(skipped.value).toBe(true));
    await userEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    // The sign-in screen comes back.
    await waitFor(() => expect(skipped.value).toBe(false));
  });

  it('lists conversations with filters, counts, previews and marks', async () => {
    const aside = await openChat(baseOps(list, 156));
    const rows = await within(aside).findAllByRole('listitem');
    // Pinned first, hidden never.
    expect(rows.map((r) => within(r).getByText(/^(User .|Club)$/).textContent)).toEqual(['User p', 'User a', 'User m', 'Club']);
    expect(within(rows[0]).getByText('Message deleted').tagName).toBe('EM');
    expect(within(rows[0]).getByRole('img', { name: 'Pinned' })).toBeInTheDocument();
    expect(within(rows[1]).getByText('You: hi :wave:')).toBeInTheDocument();
    expect(within(rows[1]).getByText('99+')).toBeInTheDocument();
    expect(within(rows[2]).getByRole('img', { name: 'Muted' })).toBeInTheDocument();
    // Muted and hidden do not count: 150 + 2.
    const tabs = within(aside).getByRole('radiogroup', { name: 'Show chats, friends or groups' });
    expect(within(tabs).getByRole('radio', { name: /Chats/ })).toHaveTextContent('Chats99+');
    expect(within(tabs).getByRole('radio', { name: /Groups/ })).toHaveTextContent('Groups2');
    await userEvent.click(within(aside).getByRole('button', { name: 'Direct' }));
    expect(within(aside).getAllByRole('listitem')).toHaveLength(3);
    await userEvent.click(within(aside).getByRole('radio', { name: /Groups/ }));
    expect(within(aside).getByText('1 member')).toBeInTheDocument();
    await userEvent.click(within(aside).getByRole('radio', { name: /Chats/ }));
    await userEvent.click(within(aside).getByRole('button', { name: 'Unread' }));
    expect(within(aside).getAllByRole('listitem')).toHaveLength(3);
    await userEvent.click(within(aside).getAllByRole('button', { name: /User a/ })[0]);
    expect(within(aside).getAllByRole('button', { name: /User a/ })[0]).toHaveAttribute('aria-current', 'true');
    expect(await screen.findByRole('button', { name: 'Back' })).toBeInTheDocument();
  });

  it('offers Load more only under All and shows "Nothing unread."', async () => {
    const aside = await openChat({ ...baseOps(), ChatConversations: (v: Record<string, unknown>) => (v.after ? page([conv('b')]) : page([conv('a')], 0, 'c1')) });
    await userEvent.click(await within(aside).findByRole('button', { name: 'Load more' }));
    await waitFor(() => expect(within(aside).getAllByRole('listitem')).toHaveLength(2));
    expect(opsOf(fake, 'ChatConversations').at(-1)).toMatchObject({ after: 'c1' });
    await userEvent.click(within(aside).getByRole('button', { name: 'Unread' }));
    expect(within(aside).getByText('Nothing unread.')).toBeInTheDocument();
    expect(within(aside).queryByRole('button', { name: 'Load more' })).toBeNull();
  });

  it.each([
    ['connecting', 'Connecting to Pellix chat…', false],
    ['disconnected', "Chat is offline. Reconnecting… New messages will appear once it's back.", false],
    ['unauthenticated', 'Pellix refused this session. Sign out and back in to use chat.', false],
    ['connected', null, true],
  ])('connection %s: banner and the load failure only while connected', async (status, text, failureShown) => {
    await openChat({ ...baseOps(), SocialFriendsPresence: () => Promise.reject({ code: 'UNAVAILABLE', reason: null, message: 'x' }) }, status);
    if (text) expect(await screen.findByText(text)).toBeInTheDocument();
    if (failureShown) expect(await screen.findByText('Pellix is unreachable. Check your connection.')).toBeInTheDocument();
    else {
      await waitFor(() => expect(opsOf(fake, 'SocialFriendsPresence').length).toBeGreaterThan(0));
      expect(screen.queryByText('Pellix is unreachable. Check your connection.')).toBeNull();
    }
  });

  it('renders hostile names, previews and group names as text', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const aside = await openChat(
      baseOps([
        conv('a', { other_user: { user_id: 'u', display_name: HOSTILE, username: 'x' }, last_message: { id: 'm', seq: '1', author_user_id: 'u', body: HOSTILE } }),
        conv('g', { kind: 'GROUP', group: { id: 'g', name: HOSTILE, member_count: 3 } }),
      ]),
    );
    await within(aside).findAllByText(HOSTILE);
    act(() => void 0);
    expect(document.querySelector('img[src="x"]')).toBeNull();
    expect(alert).not.toHaveBeenCalled();
  });
});
