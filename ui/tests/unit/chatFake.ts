import { vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../fake-bridge.js';

export type OpAnswer = unknown | ((variables: Record<string, unknown>) => unknown);

/** Answers chat_request by operation name; an operation without an answer rejects NOT_FOUND. */
export function scriptChat(fake: FakeBridge, ops: Record<string, OpAnswer>): void {
  fake.handle('chat_request', (args: { op: string; variables: Record<string, unknown> }) => {
    if (!(args.op in ops)) throw { code: 'NOT_FOUND', reason: null, message: `no ${args.op}` };
    const a = ops[args.op];
    return typeof a === 'function' ? (a as (v: Record<string, unknown>) => unknown)(args.variables) : a;
  });
}

export const opsOf = (fake: FakeBridge, op: string) =>
  fake.callsOf('chat_request').filter((c: { op: string }) => c.op === op).map((c: { variables: Record<string, unknown> }) => c.variables);

export function conv(id: string, over: Record<string, unknown> = {}) {
  return {
    id,
    kind: 'DIRECT',
    other_user: { user_id: `u-${id}`, username: `user${id}`, display_name: `User ${id}`, picture_url: null },
    last_seq: '1',
    last_read_seq: '1',
    unread_count: 0,
    last_message: null,
    last_message_at: null,
    prefs: { notify: 'ALL', muted: false, pinned: false, hidden: false },
    viewer_can_send: true,
    viewer_can_moderate: false,
    ...over,
  };
}

export const page = (items: unknown[], unreadTotal = 0, next: string | null = null) => ({
  chat: { conversations: { items, page_info: { end_cursor: next, has_next_page: next !== null } }, unreadTotal },
});

export const VIEWER = { identity: { account: { id: 'me', username: 'ada', display_name: 'Ada', picture_url: null } } };

/** The answers of a signed-in user with the given first page of conversations. */
export function baseOps(items: unknown[] = [], unreadTotal = 0): Record<string, OpAnswer> {
  return {
    ChatViewer: VIEWER,
    ChatConversations: page(items, unreadTotal),
    SocialFriendsPresence: { social: { friendsPresence: [] } },
    SocialFriendRequests: { social: { requests: { items: [] } } },
    ChatEmotes: { chat: { emotes: { personal: [], published: [], groups: [] } } },
    ChatUnreadTotal: { chat: { unreadTotal } },
  };
}

/** A fake bridge for a signed-in user, with the console's expected noise silenced. */
export function signedInBridge(): FakeBridge {
  const fake = installFakeBridge(window);
  fake.respond('current_session', { authenticated: true, user_handle: 'ada#7' });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  return fake;
}
