import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { chatApi } from '../bridge/commands';
import { ListenerGroup } from '../bridge/core';
import { onFocusChanged } from '../bridge/native';
import type { ChatConnectionStatus, ChatError } from '../bridge/types';
import { firstCharacters } from '../lib/format';
import { notifyDesktop } from '../lib/notify';
import { ChatCountsContext } from '../store/chatCounts';
import { useLauncher } from '../store/LauncherProvider';
import { normaliseChatError, plainEmoteText } from './chatRules';
import { RefetchQueue } from '../lib/refetchQueue';
import type { ChatEvent, ChatNotification, ChatViewer, Conversation, EmoteSet, FriendEntry, FriendRequest, OpenTarget, Presence } from './types';

export const CHAT_POLL_MS = 60_000;
export const EMOTE_RELOAD_DEBOUNCE_MS = 1000;
export const EMOTE_FAILURE_RELOAD_MS = 30_000;
export const NOTIFICATION_BODY_MAX = 200;
/** Past this many conversations waiting for a refresh, the first page is loaded again instead. */
export const SINGLE_REFRESHES_MAX = 8;
/** Notification ids remembered as handled; the oldest go first. */
export const HANDLED_NOTIFICATIONS_MAX = 1000;
/** Friends whose presence changed that are remembered for the next presence load. */
const PRESENCE_CHANGES_MAX = 256;
const PAGE = 50;

/** Runs one named chat operation; a failure rejects with a normalised ChatError. */
export async function runChatOperation<T = Record<string, unknown>>(op: string, variables: Record<string, unknown> = {}): Promise<T> {
  try {
    return await chatApi.chatRequest<T>(op, variables);
  } catch (err) {
    throw normaliseChatError(err);
  }
}

export type ChatListener = (event: ChatEvent) => void;

export interface ChatContextValue {
  connection: ChatConnectionStatus;
  viewer: ChatViewer | null;
  conversations: Conversation[];
  conversationsHasMore: boolean;
  unreadTotal: number;
  friends: FriendEntry[];
  incoming: FriendRequest[];
  outgoing: FriendRequest[];
  loadError: ChatError | null;
  activeConversationId: string | null;
  setActiveConversationId: (id: string | null) => void;
  openTarget: (target: OpenTarget) => Promise<void>;
  openError: ChatError | null;
  refreshConversations: () => Promise<void>;
  loadMoreConversations: () => Promise<void>;
  refreshFriends: () => Promise<void>;
  refreshRequests: () => Promise<void>;
  patchConversation: (id: string, fields: Partial<Conversation>) => void;
  subscribe: (listener: ChatListener) => () => void;
  /** Runs a load that a live event asks for: per key one at a time, and only so many a second. */
  refetch: (key: string, run: () => Promise<unknown>) => boolean;
  windowFocused: boolean;
  emoteSet: EmoteSet | null;
  emoteUrls: Map<string, string>;
  emoteImageFailed: () => void;
}

const ChatContext = createContext<ChatContextValue | null>(null);

export function useChat(): ChatContextValue {
  const value = useContext(ChatContext);
  if (!value) throw new Error('useChat must be used within a ChatProvider');
  return value;
}

interface ConversationsPage {
  chat?: { conversations?: { items?: Conversation[]; page_info?: { end_cursor?: string | null; has_next_page?: boolean } }; unreadTotal?: number };
}

const listable = (c: Conversation | null | undefined): c is Conversation => !!c && c.kind !== 'INSTANCE';

function buildEmoteUrls(set: EmoteSet | null): Map<string, string> {
  const urls = new Map<string, string>();
  if (!set) return urls;
  const all = [...(set.personal ?? []), ...(set.published ?? []), ...(set.groups ?? []).flatMap((g) => g.emotes.map((e) => e.emote))];
  for (const e of all) if (e?.download_url) urls.set(e.id, e.download_url);
  return urls;
}

async function gameAttached(): Promise<boolean> {
  try {
    return (await chatApi.gameSessionAttached()) === true;
  } catch {
    return false;
  }
}

export function ChatProvider({ children }: { children: ReactNode }) {
  const { isAuthenticated, view, setView } = useLauncher();
  const [connection, setConnection] = useState<ChatConnectionStatus>({ status: 'disabled' });
  const [viewer, setViewer] = useState<ChatViewer | null>(null);
  const [conversations, setConversations] = useState<Conversation[]>([]);
  const [conversationsHasMore, setHasMore] = useState(false);
  const [unreadTotal, setUnreadTotal] = useState(0);
  const [friends, setFriends] = useState<FriendEntry[]>([]);
  const [incoming, setIncoming] = useState<FriendRequest[]>([]);
  const [outgoing, setOutgoing] = useState<FriendRequest[]>([]);
  const [loadError, setLoadError] = useState<ChatError | null>(null);
  const [activeConversationId, setActiveConversationId] = useState<string | null>(null);
  const [openError, setOpenError] = useState<ChatError | null>(null);
  const [windowFocused, setWindowFocused] = useState(() => document.hasFocus());
  const [emoteSet, setEmoteSet] = useState<EmoteSet | null>(null);

  const cursor = useRef<string | null>(null);
  const hasMoreRef = useRef(false);
  const listRef = useRef<Conversation[]>([]);
  listRef.current = conversations;
  const lastEmoteLoad = useRef(0);
  const handled = useRef(new Set<string>());
  const subscribers = useRef(new Set<ChatListener>());
  const refetches = useRef(new RefetchQueue());
  const presenceChanged = useRef({ users: new Set<string>(), all: false });
  const emoteTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const authRef = useRef(isAuthenticated);
  authRef.current = isAuthenticated;
  // What the user is looking at, for notification suppression.
  const lookingAt = useRef({ view, active: activeConversationId, focused: windowFocused });
  lookingAt.current = { view, active: activeConversationId, focused: windowFocused };

  const refreshConversations = useCallback(async () => {
    try {
      const data = await runChatOperation<ConversationsPage>('ChatConversations', { filter: 'ALL', first: PAGE });
      const page = data.chat?.conversations;
      setConversations((page?.items ?? []).filter(listable));
      cursor.current = page?.page_info?.end_cursor ?? null;
      hasMoreRef.current = page?.page_info?.has_next_page === true;
      setHasMore(hasMoreRef.current);
      setUnreadTotal(data.chat?.unreadTotal ?? 0);
      setLoadError(null);
    } catch (err) {
      setLoadError(err as ChatError);
    }
  }, []);

  const loadMoreConversations = useCallback(async () => {
    if (!hasMoreRef.current || !cursor.current) return;
    try {
      const data = await runChatOperation<ConversationsPage>('ChatConversations', { filter: 'ALL', first: PAGE, after: cursor.current });
      const page = data.chat?.conversations;
      const items = (page?.items ?? []).filter(listable);
      setConversations((list) => {
        const known = new Set(list.map((c) => c.id));
        return [...list, ...items.filter((c) => !known.has(c.id))];
      });
      cursor.current = page?.page_info?.end_cursor ?? null;
      hasMoreRef.current = page?.page_info?.has_next_page === true;
      setHasMore(hasMoreRef.current);
      if (typeof data.chat?.unreadTotal === 'number') setUnreadTotal(data.chat.unreadTotal);
    } catch (err) {
      setLoadError(err as ChatError);
    }
  }, []);

  const refreshUnreadTotal = useCallback(async () => {
    try {
      const data = await runChatOperation<{ chat?: { unreadTotal?: number } }>('ChatUnreadTotal', {});
      if (typeof data.chat?.unreadTotal === 'number') setUnreadTotal(data.chat.unreadTotal);
    } catch {
      // The old total stays.
    }
  }, []);

  const refreshFriends = useCallback(async () => {
    try {
      const data = await runChatOperation<{ social?: { friendsPresence?: FriendEntry[] } }>('SocialFriendsPresence', {});
      setFriends(data.social?.friendsPresence ?? []);
    } catch (err) {
      setLoadError(err as ChatError);
    }
  }, []);

  const refreshRequests = useCallback(async () => {
    type Page = { social?: { requests?: { items?: FriendRequest[] } } };
    try {
      const [inc, out] = await Promise.all([
        runChatOperation<Page>('SocialFriendRequests', { direction: 'INCOMING', first: PAGE }),
        runChatOperation<Page>('SocialFriendRequests', { direction: 'OUTGOING', first: PAGE }),
      ]);
      setIncoming(inc.social?.requests?.items ?? []);
      setOutgoing(out.social?.requests?.items ?? []);
    } catch (err) {
      setLoadError(err as ChatError);
    }
  }, []);

  const loadViewer = useCallback(async () => {
    try {
      const data = await runChatOperation<{ identity?: { account?: ChatViewer } }>('ChatViewer', {});
      if (data.identity?.account) setViewer(data.identity.account);
    } catch {
      // Stays unknown.
    }
  }, []);

  const loadEmotes = useCallback(async () => {
    lastEmoteLoad.current = Date.now();
    try {
      const data = await runChatOperation<{ chat?: { emotes?: EmoteSet } }>('ChatEmotes', {});
      if (data.chat?.emotes) setEmoteSet(data.chat.emotes);
    } catch {
      // The old set stays.
    }
  }, []);

  const refreshAll = useCallback(async () => {
    await Promise.all([loadViewer(), refreshConversations(), refreshFriends(), refreshRequests(), loadEmotes()]);
  }, [loadViewer, refreshConversations, refreshFriends, refreshRequests, loadEmotes]);

  const upsertFront = useCallback((c: Conversation) => {
    setConversations((list) => (list.some((x) => x.id === c.id) ? list.map((x) => (x.id === c.id ? c : x)) : [c, ...list]));
  }, []);

  const loadConversation = useCallback(
    async (id: string) => {
      try {
        const data = await runChatOperation<{ chat?: { conversation?: Conversation | null } }>('ChatConversation', { id });
        const c = data.chat?.conversation;
        if (listable(c)) upsertFront(c);
      } catch {
        // A single refresh failing leaves the entry as it was.
      }
    },
    [upsertFront],
  );

  const refetch = useCallback((key: string, run: () => Promise<unknown>) => refetches.current.request(key, run), []);

  // A conversation changed: it is loaded again with the unread total, or, when many wait for
  // that already, the first page is (which carries the total).
  const refreshConversation = useCallback(
    (id: string) => {
      const queue = refetches.current;
      if (queue.has('conversations') || queue.waitingWith('conversation:') >= SINGLE_REFRESHES_MAX) {
        queue.drop('conversation:');
        queue.request('conversations', refreshConversations);
        return;
      }
      if (!queue.request(`conversation:${id}`, () => loadConversation(id))) queue.request('conversations', refreshConversations);
      queue.request('unread-total', refreshUnreadTotal);
    },
    [loadConversation, refreshConversations, refreshUnreadTotal],
  );

  const openTarget = useCallback(async (target: OpenTarget) => {
    setOpenError(null);
    try {
      let id = target.conversationId ?? null;
      if (!id && target.userId) {
        const data = await runChatOperation<{ chat?: { startDirect?: { id?: string } } }>('ChatStartDirect', { user_id: target.userId });
        id = data.chat?.startDirect?.id ?? null;
      }
      if (!id) return;
      setActiveConversationId(id);
      if (listRef.current.some((c) => c.id === id)) return;
      const data = await runChatOperation<{ chat?: { conversation?: Conversation | null } }>('ChatConversation', { id });
      const c = data.chat?.conversation;
      if (listable(c)) setConversations((list) => (list.some((x) => x.id === c.id) ? list : [c, ...list]));
    } catch (err) {
      setOpenError(err as ChatError);
    }
  }, []);

  const patchConversation = useCallback((id: string, fields: Partial<Conversation>) => {
    setConversations((list) => list.map((c) => (c.id === id ? { ...c, ...fields } : c)));
  }, []);

  const subscribe = useCallback((listener: ChatListener) => {
    subscribers.current.add(listener);
    return () => {
      subscribers.current.delete(listener);
    };
  }, []);

  const scheduleEmoteReload = useCallback(() => {
    if (emoteTimer.current) clearTimeout(emoteTimer.current);
    emoteTimer.current = setTimeout(() => {
      emoteTimer.current = null;
      if (authRef.current) void loadEmotes();
    }, EMOTE_RELOAD_DEBOUNCE_MS);
  }, [loadEmotes]);

  const emoteImageFailed = useCallback(() => {
    if (authRef.current && Date.now() - lastEmoteLoad.current >= EMOTE_FAILURE_RELOAD_MS) void loadEmotes();
  }, [loadEmotes]);

  const notifyFromNotification = useCallback(async (id: string) => {
    if (handled.current.has(id)) return;
    handled.current.add(id);
    if (handled.current.size > HANDLED_NOTIFICATIONS_MAX) handled.current.delete(handled.current.values().next().value as string);
    let note: ChatNotification | null | undefined;
    try {
      const data = await runChatOperation<{ notifications?: { notification?: ChatNotification | null } }>('ChatNotification', { id });
      note = data.notifications?.notification;
    } catch {
      return;
    }
    if (!note || note.read_at) return;
    const conversationId = typeof note.data?.conversation_id === 'string' ? note.data.conversation_id : null;
    const looking = lookingAt.current;
    if (conversationId && looking.view === 'chat' && looking.active === conversationId && looking.focused) return;
    if (await gameAttached()) return;
    // Other users' words go out as plain text; the native side escapes them for servers that read markup.
    const body = note.body ? firstCharacters(plainEmoteText(note.body), NOTIFICATION_BODY_MAX) : '';
    await notifyDesktop(note.title, body ? body : undefined);
  }, []);

  const updatePresence = useCallback(async (userId: string) => {
    try {
      const data = await runChatOperation<{ social?: { friendPresence?: Presence | null } }>('SocialFriendPresence', { user_id: userId });
      const presence = data.social?.friendPresence ?? null;
      setFriends((list) => list.map((f) => (f.user.user_id === userId ? { ...f, presence } : f)));
    } catch {
      // Presence stays as it was.
    }
  }, []);

  // The friends whose presence changed since the last load: one is asked about alone, several
  // at once reload the friends with their presence.
  const loadChangedPresence = useCallback(async () => {
    const changed = presenceChanged.current;
    const users = [...changed.users];
    const all = changed.all;
    presenceChanged.current = { users: new Set(), all: false };
    if (users.length === 1 && !all) return updatePresence(users[0]);
    if (users.length === 0 && !all) return;
    try {
      const data = await runChatOperation<{ social?: { friendsPresence?: FriendEntry[] } }>('SocialFriendsPresence', {});
      setFriends(data.social?.friendsPresence ?? []);
    } catch {
      // Presence stays as it was.
    }
  }, [updatePresence]);

  // The reactions read the latest operations through a ref so the listeners register once.
  const react = useRef<(event: ChatEvent) => void>(() => {});
  react.current = (event: ChatEvent) => {
    for (const listener of [...subscribers.current]) {
      try {
        listener(event);
      } catch (err) {
        console.error('chat listener failed', err);
      }
    }
    const str = (key: string) => (typeof event[key] === 'string' ? (event[key] as string) : null);
    const queue = refetches.current;
    switch (event.kind) {
      case 'CHAT_UNREAD':
      case 'CHAT_MESSAGE_CREATED': {
        const id = str('conversation_id');
        if (id) refreshConversation(id);
        break;
      }
      case 'NOTIFICATION_RECEIVED': {
        const id = str('notification_id');
        const kind = str('notification_kind');
        if (id && !handled.current.has(id) && (kind === 'CHAT_MENTION' || kind === 'FRIEND_REQUEST_RECEIVED' || kind === 'FRIEND_REQUEST_ACCEPTED'))
          queue.request(`notification:${id}`, () => notifyFromNotification(id));
        break;
      }
      case 'FRIEND_PRESENCE_CHANGED': {
        const id = str('user_id');
        if (!id) break;
        const changed = presenceChanged.current;
        if (changed.users.size < PRESENCE_CHANGES_MAX) changed.users.add(id);
        else changed.all = true;
        queue.request('presence', loadChangedPresence);
        break;
      }
      case 'FRIENDSHIP_CHANGED':
      case 'FRIEND_REQUEST_ACCEPTED':
        queue.request('friends', refreshFriends);
        queue.request('requests', refreshRequests);
        break;
      case 'BLOCKS_CHANGED':
        queue.request('friends', refreshFriends);
        queue.request('requests', refreshRequests);
        queue.drop('conversation:');
        queue.request('conversations', refreshConversations);
        break;
      case 'FRIEND_REQUEST_RECEIVED':
        queue.request('requests', refreshRequests);
        break;
      case 'EMOTES_CHANGED':
        scheduleEmoteReload();
        break;
      default:
        break;
    }
  };
  const openRef = useRef<(target: OpenTarget) => void>(() => {});
  // A program on the session channel may ask again and again: the latest target is opened, one
  // at a time.
  openRef.current = (target) => {
    setView('chat');
    refetches.current.request('open', () => openTarget(target));
  };

  useEffect(() => {
    const group = new ListenerGroup();
    let alive = true;
    chatApi
      .chatConnectionStatus()
      .then((s) => {
        if (alive && s) setConnection(s);
      })
      .catch(() => {});
    void group.listen<ChatConnectionStatus>('chat-connection', (s) => setConnection(s));
    void group.listen<OpenTarget>('chat-open', (t) => openRef.current(t ?? {}));
    void group.listen<ChatEvent>('chat-event', (e) => {
      if (e && typeof e === 'object') react.current(e);
    });
    const stopFocus = onFocusChanged((focused) => setWindowFocused(focused));
    // The window may have taken the focus between the first render and now, without an event
    // that this listener could still see.
    setWindowFocused(document.hasFocus());
    const queue = refetches.current;
    return () => {
      alive = false;
      group.tearDown();
      stopFocus();
      if (emoteTimer.current) clearTimeout(emoteTimer.current);
      queue.stop();
    };
  }, []);

  // Signed in: load everything, then poll the first page and the requests. Signed out: forget.
  useEffect(() => {
    if (!isAuthenticated) {
      setViewer(null);
      setConversations([]);
      setUnreadTotal(0);
      setFriends([]);
      setIncoming([]);
      setOutgoing([]);
      setEmoteSet(null);
      setActiveConversationId(null);
      handled.current.clear();
      refetches.current.drop('');
      presenceChanged.current = { users: new Set(), all: false };
      return;
    }
    void refreshAll();
    const timer = setInterval(() => {
      void refreshConversations();
      void refreshRequests();
    }, CHAT_POLL_MS);
    return () => clearInterval(timer);
  }, [isAuthenticated, refreshAll, refreshConversations, refreshRequests]);

  // Whatever was missed while disconnected is loaded again on each connect.
  useEffect(() => {
    if (connection.status === 'connected' && authRef.current) void refreshAll();
  }, [connection.status, refreshAll]);

  const firstFocus = useRef(true);
  useEffect(() => {
    if (firstFocus.current) {
      firstFocus.current = false;
      return;
    }
    if (windowFocused && authRef.current) {
      void refreshConversations();
      void refreshUnreadTotal();
    }
  }, [windowFocused, refreshConversations, refreshUnreadTotal]);

  useEffect(() => {
    chatApi.chatSetUnread(isAuthenticated ? unreadTotal : 0).catch(() => {});
  }, [isAuthenticated, unreadTotal]);

  const emoteUrls = useMemo(() => buildEmoteUrls(emoteSet), [emoteSet]);

  const value = useMemo<ChatContextValue>(
    () => ({
      connection,
      viewer,
      conversations,
      conversationsHasMore,
      unreadTotal,
      friends,
      incoming,
      outgoing,
      loadError,
      activeConversationId,
      setActiveConversationId,
      openTarget,
      openError,
      refreshConversations,
      loadMoreConversations,
      refreshFriends,
      refreshRequests,
      patchConversation,
      subscribe,
      refetch,
      windowFocused,
      emoteSet,
      emoteUrls,
      emoteImageFailed,
    }),
    [connection, viewer, conversations, conversationsHasMore, unreadTotal, friends, incoming, outgoing, loadError, activeConversationId, openTarget, openError, refreshConversations, loadMoreConversations, refreshFriends, refreshRequests, patchConversation, subscribe, refetch, windowFocused, emoteSet, emoteUrls, emoteImageFailed],
  );
  const counts = useMemo(() => ({ unreadTotal, incomingRequests: incoming.length }), [unreadTotal, incoming.length]);

  return (
    <ChatContext.Provider value={value}>
      <ChatCountsContext.Provider value={counts}>{children}</ChatCountsContext.Provider>
    </ChatContext.Provider>
  );
}
