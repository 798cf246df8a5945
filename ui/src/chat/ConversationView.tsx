import { ArrowLeft, BellOff, Bell, Pin, PinOff, Send, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { chatApi } from '../bridge/commands';
import { Avatar } from '../components/Avatar';
import { Button } from '../components/Button';
import { Spinner } from '../components/Progress';
import { cn } from '../lib/cn';
import { runChatOperation, useChat } from './ChatProvider';
import { chatErrorText, compareSeq, conversationTitle, joinableInstance, presenceClass, userDisplayName } from './chatRules';
import { convertShortcodes, emoteGroups, rankEmoteSuggestions, suggestionQuery, type EmoteEntry } from './emoteRules';
import { EmotePicker, EmoteSuggestions } from './EmotePicker';
import { useJoinFriend } from './joinFriend';
import { MessageBody } from './MessageBody';
import { COUNTER_FROM, isCompact, isGap, MESSAGE_MAX, mergeMessages, messageTime, typingLine, typingUntil, type ChatMessage, type PendingMessage } from './messages';
import { PresenceAvatar } from './PresenceAvatar';
import type { Conversation, ConversationPrefs } from './types';

const PAGE = 50;
const CATCH_UP = 100;
const TYPING_SIGNAL_MS = 3000;
const READ_DELAY_MS = 1000;
const IN_GAME_POLL_MS = 10_000;
const NOTICE_MS = 4000;
const STICK_PX = 80;

type MessagesPage = { chat?: { messages?: { items?: ChatMessage[]; page_info?: { has_next_page?: boolean } } } };

function newKey(): string {
  return typeof crypto !== 'undefined' && 'randomUUID' in crypto ? crypto.randomUUID() : `${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

export function ConversationView({ conversation, onBack }: { conversation: Conversation; onBack: () => void }) {
  const { viewer, friends, connection, windowFocused, subscribe, refetch, emoteSet, patchConversation, refreshConversations } = useChat();
  const { joining, joinFriend } = useJoinFriend();
  const cid = conversation.id;
  const title = conversationTitle(conversation);
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [hasEarlier, setHasEarlier] = useState(false);
  const [loadingEarlier, setLoadingEarlier] = useState(false);
  const [pending, setPending] = useState<PendingMessage[]>([]);
  const [typing, setTyping] = useState<Map<string, { name: string; until: number }>>(new Map());
  const [text, setText] = useState('');
  const [notice, setNotice] = useState<string | null>(null);
  const [inGame, setInGame] = useState(false);
  const scroller = useRef<HTMLDivElement>(null);
  const stick = useRef(true);
  const heightBeforePrepend = useRef<number | null>(null);
  const messagesRef = useRef(messages);
  messagesRef.current = messages;
  const loadingRef = useRef(true);
  const catchingUp = useRef(false);
  const typingSent = useRef<number | null>(null);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  const caretAfter = useRef<number | null>(null);
  const picked = useRef(new Map<string, EmoteEntry>());
  const [suggest, setSuggest] = useState<{ start: number; query: string; active: number } | null>(null);
  const groups = useMemo(() => emoteGroups(emoteSet), [emoteSet]);
  const allEntries = useMemo(() => groups.flatMap((g) => g.entries), [groups]);
  const suggestions = suggest ? rankEmoteSuggestions(allEntries, suggest.query) : [];

  const lastSeq = messages.length ? messages[messages.length - 1].seq : null;

  const showNotice = useCallback((t: string) => {
    setNotice(t);
    if (noticeTimer.current) clearTimeout(noticeTimer.current);
    noticeTimer.current = setTimeout(() => setNotice(null), NOTICE_MS);
  }, []);

  const catchUp = useCallback(async () => {
    if (catchingUp.current) return;
    catchingUp.current = true;
    try {
      let from = messagesRef.current.at(-1)?.seq ?? null;
      for (;;) {
        const vars = from === null ? { conversation_id: cid, first: PAGE } : { conversation_id: cid, after_seq: from, first: CATCH_UP };
        const data = await runChatOperation<MessagesPage>('ChatMessages', vars);
        const items = data.chat?.messages?.items ?? [];
        setMessages((m) => mergeMessages(m, items));
        if (from === null || !data.chat?.messages?.page_info?.has_next_page || items.length === 0) break;
        const last = [...items].sort((a, b) => compareSeq(a.seq, b.seq)).at(-1)!.seq;
        if (compareSeq(last, from) <= 0) break;
        from = last;
      }
    } catch {
      // Caught up as far as it went.
    } finally {
      catchingUp.current = false;
    }
  }, [cid]);

  const endTyping = useCallback(() => {
    if (typingSent.current === null) return;
    typingSent.current = null;
    runChatOperation('ChatSetTyping', { conversation_id: cid, typing: false }).catch(() => {});
  }, [cid]);

  // Opening and closing.
  useEffect(() => {
    let open = true;
    chatApi.chatWatch(cid).catch(() => {});
    runChatOperation<MessagesPage>('ChatMessages', { conversation_id: cid, first: PAGE })
      .then((data) => {
        if (!open) return;
        setMessages((m) => mergeMessages(m, data.chat?.messages?.items ?? []));
        setHasEarlier(data.chat?.messages?.page_info?.has_next_page === true);
      })
      .catch((err) => open && setLoadError(chatErrorText(err)))
      .finally(() => {
        if (!open) return;
        loadingRef.current = false;
        setLoading(false);
      });
    return () => {
      open = false;
      chatApi.chatWatch(null).catch(() => {});
      if (typingSent.current !== null) runChatOperation('ChatSetTyping', { conversation_id: cid, typing: false }).catch(() => {});
      if (noticeTimer.current) clearTimeout(noticeTimer.current);
    };
  }, [cid]);

  // Whatever arrived while disconnected.
  const lastStatus = useRef(connection.status);
  useEffect(() => {
    const before = lastStatus.current;
    lastStatus.current = connection.status;
    if (connection.status === 'connected' && before !== 'connected' && !loadingRef.current) void catchUp();
  }, [connection.status, catchUp]);

  // Live events of this conversation.
  useEffect(
    () =>
      subscribe((e) => {
        if (e.conversation_id !== cid) return;
        if (e.kind === 'CHAT_MESSAGE_CREATED') {
          const author = (e.author ?? null) as ChatMessage['author'];
          const authorId = author?.user_id ?? '';
          setTyping((t) => {
            if (!t.has(authorId)) return t;
            const next = new Map(t);
            next.delete(authorId);
            return next;
          });
          const seq = String(e.seq ?? '');
          const last = messagesRef.current.at(-1)?.seq ?? null;
          if (e.complete === false || (last !== null && isGap(last, seq))) {
            refetch(`messages:${cid}`, catchUp);
            return;
          }
          const m: ChatMessage = {
            id: String(e.message_id ?? ''),
            conversation_id: cid,
            seq,
            author_user_id: authorId,
            author,
            body: typeof e.body === 'string' ? e.body : '',
            mention_user_ids: Array.isArray(e.mention_user_ids) ? (e.mention_user_ids as string[]) : [],
            created_at: String(e.created_at ?? ''),
            deleted: false,
            deleted_as: null,
            emotes: Array.isArray(e.emotes) ? (e.emotes as ChatMessage['emotes']) : [],
          };
          setMessages((list) => mergeMessages(list, [m]));
        } else if (e.kind === 'CHAT_MESSAGE_DELETED') {
          setMessages((list) =>
            list.map((m) => (m.id === e.message_id ? { ...m, deleted: true, deleted_as: (e.deleted_as as string) ?? null, body: null, mention_user_ids: [] } : m)),
          );
        } else if (e.kind === 'CHAT_TYPING') {
          const user = (e.user ?? null) as ChatMessage['author'];
          const uid = typeof e.user_id === 'string' ? e.user_id : user?.user_id;
          if (!uid) return;
          setTyping((t) => {
            const next = new Map(t);
            if (e.typing === true) {
              const entry = { name: userDisplayName(user), until: typingUntil(e.occurred_at, e.expires_in, Date.now()) };
              if (next.has(uid)) next.set(uid, entry);
              else next.set(uid, entry);
            } else next.delete(uid);
            return next;
          });
        }
      }),
    [subscribe, refetch, cid, catchUp],
  );

  // Typing entries run out.
  const someoneTyping = typing.size > 0;
  useEffect(() => {
    if (!someoneTyping) return;
    const timer = setInterval(() => {
      const now = Date.now();
      setTyping((t) => {
        const next = new Map([...t].filter(([, v]) => v.until > now));
        return next.size === t.size ? t : next;
      });
    }, 1000);
    return () => clearInterval(timer);
  }, [someoneTyping]);

  // Read marks.
  const lastRead = conversation.last_read_seq ?? null;
  useEffect(() => {
    if (!lastSeq || !windowFocused || (lastRead !== null && compareSeq(lastSeq, lastRead) <= 0)) return;
    const timer = setTimeout(() => {
      runChatOperation<{ chat?: { markRead?: { last_read_seq?: string; unread_count?: number } } }>('ChatMarkRead', { conversation_id: cid, seq: lastSeq })
        .then((data) => {
          const r = data.chat?.markRead;
          if (r) patchConversation(cid, { last_read_seq: r.last_read_seq ?? lastSeq, unread_count: r.unread_count ?? 0 });
          void refreshConversations();
        })
        .catch(() => {});
    }, READ_DELAY_MS);
    return () => clearTimeout(timer);
  }, [lastSeq, lastRead, windowFocused, cid, patchConversation, refreshConversations]);

  // Whether a game holds a channel.
  useEffect(() => {
    const ask = () =>
      chatApi
        .gameSessionAttached()
        .then((v) => setInGame(v === true))
        .catch(() => {});
    void ask();
    const timer = setInterval(ask, IN_GAME_POLL_MS);
    return () => clearInterval(timer);
  }, []);

  // Scrolling: earlier pages keep the reader's place; otherwise stick to the bottom.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    if (heightBeforePrepend.current !== null) {
      el.scrollTop += el.scrollHeight - heightBeforePrepend.current;
      heightBeforePrepend.current = null;
    } else if (stick.current) el.scrollTop = el.scrollHeight;
  }, [messages, pending, typing]);

  const loadEarlier = async () => {
    if (loadingEarlier || !messages.length) return;
    setLoadingEarlier(true);
    try {
      const data = await runChatOperation<MessagesPage>('ChatMessages', { conversation_id: cid, before_seq: messages[0].seq, first: PAGE });
      heightBeforePrepend.current = scroller.current?.scrollHeight ?? null;
      setMessages((m) => mergeMessages(m, data.chat?.messages?.items ?? []));
      setHasEarlier(data.chat?.messages?.page_info?.has_next_page === true);
    } catch (err) {
      showNotice(chatErrorText(err));
    } finally {
      setLoadingEarlier(false);
    }
  };

  const deliver = async (p: PendingMessage) => {
    setPending((list) => list.map((x) => (x.key === p.key ? { ...x, status: 'sending', error: null } : x)));
    try {
      const data = await runChatOperation<{ chat?: { sendMessage?: ChatMessage } }>('ChatSendMessage', { conversation_id: cid, body: p.body, idempotency_key: p.key });
      setPending((list) => list.filter((x) => x.key !== p.key));
      const sent = data.chat?.sendMessage;
      if (sent) setMessages((m) => mergeMessages(m, [sent]));
      void refreshConversations();
    } catch (err) {
      setPending((list) => list.map((x) => (x.key === p.key ? { ...x, status: 'failed', error: chatErrorText(err) } : x)));
    }
  };

  const send = () => {
    const trimmed = text.trim();
    if (!trimmed || trimmed.length > MESSAGE_MAX) return;
    const converted = convertShortcodes(trimmed, allEntries, picked.current);
    if (converted.text.length > MESSAGE_MAX) {
      showNotice(`With its emotes this message is ${converted.text.length} characters, over the 2000 limit.`);
      return;
    }
    const p: PendingMessage = { key: newKey(), body: converted.text, emotes: converted.emotes, status: 'sending', error: null };
    setPending((list) => [...list, p]);
    setText('');
    setSuggest(null);
    picked.current = new Map();
    stick.current = true;
    endTyping();
    void deliver(p);
  };

  const followCaret = (value: string, caret: number) => {
    const q = suggestionQuery(value.slice(0, caret));
    setSuggest((old) => (q ? { ...q, active: old && old.start === q.start ? 0 : 0 } : null));
  };

  // Puts the caret after inserted text once the new value is drawn.
  useLayoutEffect(() => {
    if (caretAfter.current === null || !field.current) return;
    field.current.focus();
    field.current.setSelectionRange(caretAfter.current, caretAfter.current);
    caretAfter.current = null;
  }, [text]);

  const insertAt = (from: number, to: number, insert: string, entry: EmoteEntry) => {
    picked.current.set(entry.shortcode.toLowerCase(), entry);
    const next = text.slice(0, from) + insert + text.slice(to);
    caretAfter.current = from + insert.length;
    setSuggest(null);
    onText(next);
  };

  const takeSuggestion = (entry: EmoteEntry) => {
    if (!suggest) return;
    const caret = field.current?.selectionStart ?? text.length;
    insertAt(suggest.start, caret, `:${entry.shortcode}: `, entry);
  };

  const pickEmote = (entry: EmoteEntry) => {
    const from = field.current?.selectionStart ?? text.length;
    const to = field.current?.selectionEnd ?? from;
    const before = from > 0 && /[A-Za-z0-9_]/.test(text[from - 1]) ? ' ' : '';
    insertAt(from, to, `${before}:${entry.shortcode}: `, entry);
  };

  const onText = (value: string) => {
    setText(value);
    if (!value.trim()) return endTyping();
    const now = Date.now();
    if (typingSent.current === null || now - typingSent.current >= TYPING_SIGNAL_MS) {
      typingSent.current = now;
      runChatOperation('ChatSetTyping', { conversation_id: cid, typing: true }).catch(() => {});
    }
  };

  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (suggest && suggestions.length > 0) {
      const n = suggestions.length;
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        setSuggest({ ...suggest, active: (suggest.active + (e.key === 'ArrowDown' ? 1 : n - 1)) % n });
        return;
      }
      if (e.key === 'Enter' || e.key === 'Tab') {
        e.preventDefault();
        takeSuggestion(suggestions[Math.min(suggest.active, n - 1)] ?? suggestions[0]);
        return;
      }
      if (e.key === 'Escape') {
        e.preventDefault();
        setSuggest(null);
        return;
      }
    }
    if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      send();
    }
  };

  const setPrefs = async (input: ConversationPrefs) => {
    try {
      const data = await runChatOperation<{ chat?: { setConversationPrefs?: { prefs?: ConversationPrefs } } }>('ChatSetPrefs', { conversation_id: cid, input });
      patchConversation(cid, { prefs: data.chat?.setConversationPrefs?.prefs ?? { ...conversation.prefs, ...input } });
    } catch (err) {
      showNotice(chatErrorText(err));
    }
  };

  const remove = async (m: ChatMessage) => {
    try {
      const data = await runChatOperation<{ chat?: { deleteMessage?: { deleted_as?: string | null } } }>('ChatDeleteMessage', { id: m.id });
      setMessages((list) => list.map((x) => (x.id === m.id ? { ...x, deleted: true, deleted_as: data.chat?.deleteMessage?.deleted_as ?? null, body: null, mention_user_ids: [] } : x)));
      void refreshConversations();
    } catch (err) {
      showNotice(chatErrorText(err));
    }
  };

  const showInGame = async () => {
    try {
      showNotice((await chatApi.chatShowInGame({ conversationId: cid, userId: null })) ? 'Opened in Pellix.' : 'Pellix is not running.');
    } catch {
      showNotice('Could not reach Pellix.');
    }
  };

  const isGroup = conversation.kind === 'GROUP';
  const friend = !isGroup && conversation.other_user ? friends.find((f) => f.user.user_id === conversation.other_user?.user_id) : undefined;
  const presence = friend ? presenceClass(friend.presence) : null;
  const members = conversation.group?.member_count ?? 0;
  const subtitle = isGroup ? (members === 1 ? '1 member' : `${members} members`) : presence ? presence.label : conversation.other_user?.username ? `@${conversation.other_user.username}` : '';
  const pinned = conversation.prefs?.pinned === true;
  const muted = conversation.prefs?.muted === true;
  const typingNames = [...typing.values()].map((t) => t.name);
  const over = text.length > MESSAGE_MAX;

  return (
    <div className="flex h-full min-h-0 flex-col">
      <header className="flex items-center gap-3 border-b border-line-hairline px-4 py-3">
        <Button size="icon-sm" variant="ghost" aria-label="Back" onClick={onBack}>
          <ArrowLeft className="size-4" />
        </Button>
        <PresenceAvatar src={isGroup ? conversation.group?.icon_url : conversation.other_user?.picture_url} name={title} size={40} presence={presence} square={isGroup} />
        <div className="min-w-0 flex-1">
          <h3 className="type-card-title truncate text-text">{title}</h3>
          {subtitle && <p className="truncate text-sm text-text-muted">{subtitle}</p>}
        </div>
        {friend && joinableInstance(friend.presence) && (
          <Button size="sm" title={`Join ${title} in Pellix`} disabled={joining !== null} onClick={() => void joinFriend(friend)}>
            {joining !== null && <Spinner size={14} />}
            Join
          </Button>
        )}
        {inGame && (
          <Button size="sm" variant="outline" title="Open this conversation in Pellix" onClick={() => void showInGame()}>
            Show in Pellix
          </Button>
        )}
        <Button size="icon-sm" variant="ghost" title={pinned ? 'Unpin' : 'Pin'} aria-label={pinned ? 'Unpin conversation' : 'Pin conversation'} onClick={() => void setPrefs({ pinned: !pinned })}>
          {pinned ? <PinOff className="size-4" /> : <Pin className="size-4" />}
        </Button>
        <Button size="icon-sm" variant="ghost" title={muted ? 'Unmute' : 'Mute'} aria-label={muted ? 'Unmute conversation' : 'Mute conversation'} onClick={() => void setPrefs({ muted: !muted })}>
          {muted ? <Bell className="size-4" /> : <BellOff className="size-4" />}
        </Button>
      </header>
      <div
        ref={scroller}
        aria-live="polite"
        className="min-h-0 flex-1 overflow-y-auto px-4 py-3"
        onScroll={(e) => {
          const el = e.currentTarget;
          stick.current = el.scrollHeight - el.scrollTop - el.clientHeight < STICK_PX;
        }}
      >
        {hasEarlier && (
          <div className="flex justify-center pb-2">
            <Button size="xs" variant="ghost" disabled={loadingEarlier} onClick={() => void loadEarlier()}>
              {loadingEarlier && <Spinner size={12} />}
              Load earlier messages
            </Button>
          </div>
        )}
        {loading && messages.length === 0 ? (
          <div className="flex justify-center py-8">
            <Spinner label="Loading messages" />
          </div>
        ) : loadError ? (
          <p className="py-8 text-center text-sm text-attention">{loadError}</p>
        ) : messages.length === 0 && pending.length === 0 ? (
          <p className="py-8 text-center text-sm text-text-muted">No messages yet. Say hello!</p>
        ) : null}
        <ol className="space-y-0.5">
          {messages.map((m, i) => (
            <MessageRow
              key={m.seq}
              m={m}
              compact={isCompact(messages[i - 1], m)}
              mine={viewer?.id === m.author_user_id}
              mentioned={!!viewer && !m.deleted && (m.mention_user_ids ?? []).includes(viewer.id)}
              canDelete={!m.deleted && (viewer?.id === m.author_user_id || conversation.viewer_can_moderate === true)}
              onDelete={() => void remove(m)}
            />
          ))}
        </ol>
        {pending.map((p) => (
          <div key={p.key} className={cn('ml-auto max-w-[80%] py-1 text-right', p.status === 'sending' && 'opacity-60')} data-pending={p.status}>
            <div className="inline-block rounded-md bg-raised px-3 py-1.5 text-left text-text">
              <MessageBody body={p.body} emotes={p.emotes} />
            </div>
            {p.status === 'sending' ? (
              <p className="text-xs text-text-label">Sending…</p>
            ) : (
              <p className="flex items-center justify-end gap-2 text-xs text-attention">
                {p.error}
                <Button size="xs" variant="outline" onClick={() => void deliver(p)}>
                  Retry
                </Button>
                <Button size="xs" variant="ghost" onClick={() => setPending((l) => l.filter((x) => x.key !== p.key))}>
                  Discard
                </Button>
              </p>
            )}
          </div>
        ))}
        {typingNames.length > 0 && (
          <p className="flex items-center gap-2 py-1 text-xs text-text-muted">
            <span aria-hidden className="animate-pulse">
              •••
            </span>
            {typingLine(typingNames)}
          </p>
        )}
      </div>
      {notice && (
        <p role="status" className="px-4 pb-1 text-sm text-text-muted">
          {notice}
        </p>
      )}
      {conversation.viewer_can_send === false ? (
        <p className="border-t border-line-hairline px-4 py-3 text-sm text-text-muted">You can't send messages in this conversation.</p>
      ) : (
        <div className="flex items-end gap-2 border-t border-line-hairline px-4 py-3">
          <div className="relative min-w-0 flex-1">
            {suggest && suggestions.length > 0 && (
              <EmoteSuggestions
                listId={`emote-suggestions-${cid}`}
                optionId={(i) => `emote-suggestion-${cid}-${i}`}
                entries={suggestions}
                active={suggest.active}
                onHover={(i) => setSuggest({ ...suggest, active: i })}
                onTake={takeSuggestion}
              />
            )}
            <textarea
              ref={field}
              role="combobox"
              aria-autocomplete="list"
              aria-controls={`emote-suggestions-${cid}`}
              aria-expanded={suggestions.length > 0}
              aria-activedescendant={suggest && suggestions.length > 0 ? `emote-suggestion-${cid}-${suggest.active}` : undefined}
              className="w-full resize-none rounded-md border border-line-field bg-control px-3 py-2 text-sm text-text"
              rows={Math.min(6, Math.max(1, text.split('\n').length))}
              placeholder={`Message ${title}`}
              aria-label={`Message ${title}`}
              aria-invalid={over || undefined}
              value={text}
              onChange={(e) => {
                onText(e.target.value);
                followCaret(e.target.value, e.target.selectionStart ?? e.target.value.length);
              }}
              onSelect={(e) => followCaret(e.currentTarget.value, e.currentTarget.selectionStart ?? 0)}
              onKeyDown={onKey}
              onBlur={() => {
                endTyping();
                setSuggest(null);
              }}
            />
            {text.length > COUNTER_FROM && <p className={cn('text-right text-xs', over ? 'text-attention' : 'text-text-label')}>{`${text.length}/2000`}</p>}
          </div>
          <EmotePicker groups={groups} loaded={emoteSet !== null} onPick={pickEmote} />
          <Button size="icon" aria-label="Send message" disabled={!text.trim() || over} onClick={send}>
            <Send className="size-4" />
          </Button>
        </div>
      )}
    </div>
  );
}

function MessageRow({ m, compact, mine, mentioned, canDelete, onDelete }: { m: ChatMessage; compact: boolean; mine: boolean; mentioned: boolean; canDelete: boolean; onDelete: () => void }) {
  const name = mine ? 'You' : userDisplayName(m.author);
  const body = m.deleted ? (
    <em className="text-text-muted">{m.deleted_as === 'MODERATOR' ? 'Message removed by a moderator' : 'Message deleted'}</em>
  ) : (
    <MessageBody body={m.body ?? ''} emotes={m.emotes} />
  );
  return (
    <li className={cn('group relative flex gap-3 rounded-md px-2', compact ? 'py-0.5' : 'pt-2 pb-0.5', mentioned && 'bg-lilac/10')} data-seq={m.seq}>
      <span className="w-9 shrink-0">{!compact && <Avatar src={m.author?.picture_url} name={userDisplayName(m.author).slice(0, 1)} size={36} round />}</span>
      <div className="min-w-0 flex-1">
        {!compact && (
          <p className="flex items-baseline gap-2">
            <span className={cn('font-semibold', mine ? 'text-lilac' : 'text-text')}>{name}</span>
            <span className="text-xs text-text-label">{messageTime(m.created_at)}</span>
          </p>
        )}
        <div className="text-sm text-text" title={compact ? messageTime(m.created_at) : undefined}>
          {body}
        </div>
      </div>
      {canDelete && (
        <Button size="icon-xs" variant="ghost" title="Delete message" aria-label="Delete message" className="opacity-0 group-hover:opacity-100 focus:opacity-100" onClick={onDelete}>
          <Trash2 className="size-3.5" />
        </Button>
      )}
    </li>
  );
}
