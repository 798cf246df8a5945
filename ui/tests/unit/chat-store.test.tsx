import { act, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ChatProvider, useChat, type ChatContextValue } from '../../src/chat/ChatProvider';
import { LauncherProvider, useLauncher } from '../../src/store/LauncherProvider';
import { EVENT_REFETCH_LIMITS } from '../../src/lib/refetchQueue';
import type { FakeBridge } from '../fake-bridge.js';
import { baseOps, conv, opsOf, page, scriptChat, signedInBridge } from './chatFake';

vi.mock('virtual:orvane-licenses', () => ({ LICENSES_JSON: '[]' }));

let fake: FakeBridge;
let chat: ChatContextValue;
let launcher: ReturnType<typeof useLauncher>;

function Probe() {
  chat = useChat();
  launcher = useLauncher();
  return null;
}

function mount() {
  render(
    <LauncherProvider>
      <ChatProvider>
        <Probe />
      </ChatProvider>
    </LauncherProvider>,
  );
}

const notified = () => fake.callsOf('plugin:notification|notify').map((c: { options: unknown }) => c.options);

beforeEach(() => {
  fake = signedInBridge();
});
afterEach(() => vi.restoreAllMocks());

describe('chat store', () => {
  it('throws outside its provider', () => {
    expect(() => render(<Probe />)).toThrow('useChat must be used within a ChatProvider');
  });

  it('loads lists without instance chats, pages without duplicates and reports the unread total', async () => {
    scriptChat(fake, {
      ...baseOps(),
      ChatConversations: (v: Record<string, unknown>) =>
        v.after ? page([conv('b', { unread_count: 9 }), conv('c')], 4) : page([conv('a'), conv('i', { kind: 'INSTANCE' }), conv('b')], 3, 'cur1'),
    });
    mount();
    await waitFor(() => expect(chat.conversations.map((c) => c.id)).toEqual(['a', 'b']));
    expect(chat.conversationsHasMore).toBe(true);
    await waitFor(() => expect(fake.callsOf('chat_set_unread')).toContainEqual({ count: 3 }));
    await act(() => chat.loadMoreConversations());
    expect(chat.conversations.map((c) => [c.id, c.unread_count])).toEqual([['a', 0], ['b', 0], ['c', 0]]);
    expect(opsOf(fake, 'ChatConversations').at(-1)).toEqual({ filter: 'ALL', first: 50, after: 'cur1' });
    expect(chat.conversationsHasMore).toBe(false);
    await waitFor(() => expect(fake.callsOf('chat_set_unread').at(-1)).toEqual({ count: 4 }));
  });

  it('opens targets: an instance chat becomes active but is never listed, a known direct chat is not duplicated', async () => {
    scriptChat(fake, {
      ...baseOps([conv('a')]),
      ChatStartDirect: (v: Record<string, unknown>) => ({ chat: { startDirect: { id: v.user_id === 'u-a' ? 'a' : 'z' } } }),
      ChatConversation: (v: Record<string, unknown>) => ({ chat: { conversation: conv(String(v.id), { kind: v.id === 'inst' ? 'INSTANCE' : 'DIRECT' }) } }),
    });
    mount();
    await waitFor(() => expect(chat.conversations).toHaveLength(1));
    await act(() => chat.openTarget({ userId: 'u-a' }));
    expect(chat.activeConversationId).toBe('a');
    expect(chat.conversations).toHaveLength(1);
    await act(() => chat.openTarget({ conversationId: 'inst' }));
    expect(chat.activeConversationId).toBe('inst');
    expect(chat.conversations.map((c) => c.id)).toEqual(['a']);
    await act(() => chat.openTarget({ userId: 'u-new' }));
    expect(chat.conversations.map((c) => c.id)).toEqual(['z', 'a']);
    fake.fail('chat_request', { code: 'UNAVAILABLE', reason: 'CHAT_DIRECT_SELF', message: 'no' });
    await act(() => chat.openTarget({ userId: 'me' }));
    expect(chat.openError?.reason).toBe('CHAT_DIRECT_SELF');
  });

  it('chat-open switches to the chat view and live events refresh one conversation', async () => {
    let unread = 0;
    scriptChat(fake, {
      ...baseOps([conv('a')]),
      ChatConversation: () => ({ chat: { conversation: conv('a', { unread_count: 2 }) } }),
      ChatUnreadTotal: () => ({ chat: { unreadTotal: (unread += 2) } }),
    });
    mount();
    await waitFor(() => expect(chat.conversations).toHaveLength(1));
    const seen: unknown[] = [];
    const stop = chat.subscribe((e) => seen.push(e.kind));
    await waitFor(() => expect(fake.listenersOf('chat-event').some((l) => l.active)).toBe(true));
    act(() => void fake.emit('chat-event', { kind: 'CHAT_MESSAGE_CREATED', conversation_id: 'a' }));
    await waitFor(() => expect(chat.conversations[0].unread_count).toBe(2));
    await waitFor(() => expect(chat.unreadTotal).toBe(2));
    stop();
    act(() => void fake.emit('chat-event', { kind: 'CHAT_UNREAD', conversation_id: 'a' }));
    expect(seen).toEqual(['CHAT_MESSAGE_CREATED']);
    act(() => void fake.emit('chat-open', { conversationId: 'a' }));
    await waitFor(() => expect(launcher.view).toBe('chat'));
    expect(chat.activeConversationId).toBe('a');
  });

  it('notifies a mention once, cuts the body, and stays quiet while the chat is in view', async () => {
    const long = 'x'.repeat(250);
    scriptChat(fake, {
      ...baseOps([conv('a'), conv('b')]),
      ChatNotification: (v: Record<string, unknown>) => ({
        notifications: { notification: { id: v.id, kind: 'CHAT_MENTION', title: 'Bo mentioned you', body: v.id === 'n1' ? `<:wave:1> ${long}` : '<b>hi</b>', data: { conversation_id: v.id === 'n3' ? 'a' : 'b' }, read_at: null } },
      }),
    });
    mount();
    await waitFor(() => expect(chat.viewer).not.toBeNull());
    await waitFor(() => expect(fake.listenersOf('chat-event').some((l) => l.active)).toBe(true));
    const mention = (id: string) => act(() => void fake.emit('chat-event', { kind: 'NOTIFICATION_RECEIVED', notification_id: id, notification_kind: 'CHAT_MENTION' }));
    mention('n1');
    mention('n1');
    await waitFor(() => expect(notified()).toHaveLength(1));
    expect(notified()[0]).toEqual({ title: 'Bo mentioned you', body: `:wave: ${long}`.slice(0, 200) });
    // Looking at conversation a in the chat view with the window focused: no notice for a.
    act(() => {
      launcher.setView('chat');
      chat.setActiveConversationId('a');
      window.dispatchEvent(new Event('focus'));
    });
    mention('n3');
    await waitFor(() => expect(opsOf(fake, 'ChatNotification')).toHaveLength(2));
    // A game holding a channel shows its own notifications.
    fake.respond('game_session_attached', true);
    mention('n4');
    await waitFor(() => expect(fake.callsOf('game_session_attached').length).toBeGreaterThan(1));
    await act(() => new Promise((r) => setTimeout(r, 10)));
    fake.respond('game_session_attached', false);
    act(() => void window.dispatchEvent(new Event('blur')));
    mention('n5');
    await waitFor(() => expect(notified()).toHaveLength(2));
    expect(notified()[1]).toEqual({ title: 'Bo mentioned you', body: '<b>hi</b>' });
  });

  it('cuts a notification body on whole characters, never half an emoji', async () => {
    const body = `${'x'.repeat(199)}👨‍👩‍👧 and more`;
    scriptChat(fake, {
      ...baseOps([conv('a')]),
      ChatNotification: (v: Record<string, unknown>) => ({
        notifications: { notification: { id: v.id, kind: 'CHAT_MENTION', title: 'Bo mentioned you', body, data: {}, read_at: null } },
      }),
    });
    mount();
    await waitFor(() => expect(chat.viewer).not.toBeNull());
    await waitFor(() => expect(fake.listenersOf('chat-event').some((l) => l.active)).toBe(true));
    act(() => void fake.emit('chat-event', { kind: 'NOTIFICATION_RECEIVED', notification_id: 'n1', notification_kind: 'CHAT_MENTION' }));
    await waitFor(() => expect(notified()).toHaveLength(1));
    expect(notified()[0]).toEqual({ title: 'Bo mentioned you', body: `${'x'.repeat(199)}👨‍👩‍👧` });
  });

  it('signing out clears everything and sends a zero count; presence events patch one friend', async () => {
    scriptChat(fake, {
      ...baseOps([conv('a')], 5),
      SocialFriendsPresence: { social: { friendsPresence: [{ user: { user_id: 'f1', username: 'bo' }, presence: null }, { user: { user_id: 'f2' }, presence: null }] } },
      SocialFriendPresence: { social: { friendPresence: { state: 'ONLINE' } } },
    });
    mount();
    await waitFor(() => expect(chat.friends).toHaveLength(2));
    await waitFor(() => expect(fake.listenersOf('chat-event').some((l) => l.active)).toBe(true));
    act(() => void fake.emit('chat-event', { kind: 'FRIEND_PRESENCE_CHANGED', user_id: 'f1' }));
    await waitFor(() => expect(chat.friends[0].presence?.state).toBe('ONLINE'));
    expect(chat.friends[1].presence).toBeNull();
    await act(() => launcher.logout());
    await waitFor(() => expect(chat.conversations).toEqual([]));
    expect(chat.friends).toEqual([]);
    expect(chat.viewer).toBeNull();
    expect(fake.callsOf('chat_set_unread').at(-1)).toEqual({ count: 0 });
  });

  it('keeps the list on a failed load, and reloads all on connect', async () => {
    scriptChat(fake, baseOps([conv('a')]));
    mount();
    await waitFor(() => expect(chat.conversations).toHaveLength(1));
    fake.fail('chat_request', { code: 'UNAVAILABLE', reason: null, message: 'down' });
    await act(() => chat.refreshConversations());
    expect(chat.loadError?.code).toBe('UNAVAILABLE');
    expect(chat.conversations).toHaveLength(1);
    scriptChat(fake, baseOps([conv('a'), conv('b')]));
    const before = opsOf(fake, 'ChatViewer').length;
    await waitFor(() => expect(fake.listenersOf('chat-connection').some((l) => l.active)).toBe(true));
    act(() => void fake.emit('chat-connection', { status: 'connected' }));
    await waitFor(() => expect(chat.conversations).toHaveLength(2));
    expect(opsOf(fake, 'ChatViewer').length).toBe(before + 1);
    // A repeated status is no new connection.
    act(() => void fake.emit('chat-connection', { status: 'connected' }));
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(opsOf(fake, 'ChatViewer').length).toBe(before + 1);
    expect(chat.loadError).toBeNull();
  });
  it('a flood of live events asks for loads within the rate: the busiest conversations, then the first page, and presence once', async () => {
    const ids = Array.from({ length: 50 }, (_, i) => `c${i}`);
    const friendsPresence = Array.from({ length: 50 }, (_, i) => ({ user: { user_id: `f${i}`, username: `f${i}` }, presence: null }));
    scriptChat(fake, {
      ...baseOps(ids.map((id) => conv(id))),
      SocialFriendsPresence: { social: { friendsPresence } },
      SocialFriendPresence: { social: { friendPresence: { state: 'ONLINE' } } },
      ChatConversation: (v: Record<string, unknown>) => ({ chat: { conversation: conv(String(v.id), { unread_count: 1 }) } }),
    });
    mount();
    await waitFor(() => expect(chat.friends).toHaveLength(50));
    await waitFor(() => expect(fake.listenersOf('chat-event').some((l) => l.active)).toBe(true));
    const requests = () => fake.callsOf('chat_request').length;
    const before = requests();
    const count = (op: string) => opsOf(fake, op).length;
    const pages = count('ChatConversations');
    const lists = count('SocialFriendsPresence');
    const started = performance.now();
    // What the rate allows since the flood began.
    const allowed = () => EVENT_REFETCH_LIMITS.burst + (EVENT_REFETCH_LIMITS.perSecond * (performance.now() - started)) / 1000 + 1;
    act(() => {
      for (let i = 0; i < 3000; i++) {
        const conversation_id = ids[i % ids.length];
        fake.emit('chat-event', { kind: 'CHAT_MESSAGE_CREATED', conversation_id });
        fake.emit('chat-event', { kind: 'CHAT_UNREAD', conversation_id });
        fake.emit('chat-event', { kind: 'FRIEND_PRESENCE_CHANGED', user_id: `f${i % 50}` });
      }
    });
    expect(requests() - before).toBeLessThanOrEqual(allowed());
    // The first page comes again in place of fifty single conversations, and the friends with
    // their presence in place of fifty single friends.
    await waitFor(() => expect(count('ChatConversations')).toBe(pages + 1));
    await waitFor(() => expect(count('SocialFriendsPresence')).toBe(lists + 1));
    expect(requests() - before).toBeLessThanOrEqual(allowed());
    expect(count('ChatConversation')).toBeLessThanOrEqual(8);
    expect(count('SocialFriendPresence')).toBeLessThanOrEqual(1);
    expect(count('ChatUnreadTotal')).toBeLessThanOrEqual(2);
    expect(requests() - before).toBeLessThanOrEqual(8 + 1 + 2 + 1 + 1);
  });

  it('one load of a conversation at a time and at most one after it, and the latest chat-open target', async () => {
    scriptChat(fake, {
      ...baseOps([conv('a')]),
      ChatConversation: (v: Record<string, unknown>) => ({ chat: { conversation: conv(String(v.id)) } }),
      ChatStartDirect: (v: Record<string, unknown>) => ({ chat: { startDirect: { id: `d-${String(v.user_id)}` } } }),
    });
    mount();
    await waitFor(() => expect(chat.conversations).toHaveLength(1));
    await waitFor(() => expect(fake.listenersOf('chat-event').some((l) => l.active)).toBe(true));
    await waitFor(() => expect(fake.listenersOf('chat-open').some((l) => l.active)).toBe(true));
    fake.hold('chat_request');
    act(() => {
      for (let i = 0; i < 100; i++) fake.emit('chat-event', { kind: 'CHAT_MESSAGE_CREATED', conversation_id: 'a' });
      for (let i = 0; i < 100; i++) fake.emit('chat-open', { userId: `u${i}` });
    });
    await waitFor(() => expect(opsOf(fake, 'ChatStartDirect')).toHaveLength(1));
    expect(opsOf(fake, 'ChatConversation')).toHaveLength(1);
    fake.release('chat_request');
    await waitFor(() => expect(opsOf(fake, 'ChatStartDirect')).toHaveLength(2));
    await waitFor(() => expect(opsOf(fake, 'ChatConversation').length).toBeGreaterThanOrEqual(2));
    await waitFor(() => expect(chat.activeConversationId).toBe('d-u99'));
    expect(opsOf(fake, 'ChatStartDirect')).toEqual([{ user_id: 'u0' }, { user_id: 'u99' }]);
    expect(opsOf(fake, 'ChatConversation').filter((v) => v.id === 'a')).toHaveLength(2);
  });
});