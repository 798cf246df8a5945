import { BellOff, Pin } from 'lucide-react';
import { useState } from 'react';
import { CountBadge } from '../components/Badges';
import { Button } from '../components/Button';
import { cn } from '../lib/cn';
import { useChat } from './ChatProvider';
import { conversationTitle, countText, plainEmoteText, presenceClass } from './chatRules';
import { listTime } from './listTime';
import { PresenceAvatar } from './PresenceAvatar';
import type { Conversation } from './types';

export type ConversationFilter = 'ALL' | 'UNREAD' | 'DIRECT' | 'GROUP';

const FILTERS: { id: ConversationFilter; label: string }[] = [
  { id: 'ALL', label: 'All' },
  { id: 'UNREAD', label: 'Unread' },
  { id: 'DIRECT', label: 'Direct' },
];

/** Listed conversations under a filter, pinned ones first, the store's order kept otherwise. */
export function visibleConversations(list: Conversation[], filter: ConversationFilter): Conversation[] {
  const shown = list.filter((c) => {
    if (c.kind === 'INSTANCE' || c.prefs?.hidden) return false;
    if (filter === 'UNREAD') return (c.unread_count ?? 0) > 0;
    if (filter === 'DIRECT') return c.kind === 'DIRECT';
    if (filter === 'GROUP') return c.kind === 'GROUP';
    return true;
  });
  return [...shown.filter((c) => c.prefs?.pinned), ...shown.filter((c) => !c.prefs?.pinned)];
}

/** Unread messages of conversations that are neither hidden nor muted. */
export function unreadOf(list: Conversation[], kind?: string): number {
  return list
    .filter((c) => !c.prefs?.hidden && !c.prefs?.muted && (!kind || c.kind === kind))
    .reduce((sum, c) => sum + (c.unread_count ?? 0), 0);
}

export function PinMuteMarks({ c }: { c: Conversation }) {
  return (
    <>
      {c.prefs?.pinned && <Pin aria-label="Pinned" role="img" className="size-3 shrink-0 text-text-label" />}
      {c.prefs?.muted && <BellOff aria-label="Muted" role="img" className="size-3 shrink-0 text-text-label" />}
    </>
  );
}

export function UnreadBadge({ c }: { c: Conversation }) {
  const n = c.unread_count ?? 0;
  if (n <= 0) return null;
  return <CountBadge count={countText(n)} className={cn(c.prefs?.muted && 'opacity-50')} aria-label={`${n} unread`} />;
}

function ConversationRow({ c }: { c: Conversation }) {
  const { viewer, friends, activeConversationId, setActiveConversationId } = useChat();
  const title = conversationTitle(c);
  const isGroup = c.kind === 'GROUP';
  const friend = !isGroup && c.other_user ? friends.find((f) => f.user.user_id === c.other_user?.user_id) : undefined;
  const presence = friend ? presenceClass(friend.presence) : null;
  const open = activeConversationId === c.id;
  const unread = (c.unread_count ?? 0) > 0;
  const last = c.last_message;
  let preview: React.ReactNode;
  if (!last) preview = 'No messages yet';
  else if (last.deleted) preview = <em>Message deleted</em>;
  else preview = `${viewer && last.author_user_id === viewer.id ? 'You: ' : ''}${plainEmoteText(last.body)}`;
  return (
    <li>
      <button
        type="button"
        aria-current={open ? 'true' : undefined}
        onClick={() => setActiveConversationId(c.id)}
        className={cn('flex w-full items-center gap-3 rounded-md px-2 py-2 text-left hover:bg-raised', open && 'bg-raised')}
      >
        <PresenceAvatar src={isGroup ? c.group?.icon_url : c.other_user?.picture_url} name={title} size={36} presence={presence} square={isGroup} />
        <span className="min-w-0 flex-1">
          <span className="flex items-center gap-1.5">
            <span className={cn('truncate', (unread || open) && 'font-bold text-text')}>{title}</span>
            <PinMuteMarks c={c} />
            <span className="ml-auto shrink-0 text-xs text-text-label">{listTime(c.last_message_at)}</span>
          </span>
          <span className="flex items-center gap-2">
            <span className="truncate text-sm text-text-muted">{preview}</span>
            {presence && <span className="sr-only">{presence.label}</span>}
            <span className="ml-auto">
              <UnreadBadge c={c} />
            </span>
          </span>
        </span>
      </button>
    </li>
  );
}

export function ConversationRows({ list }: { list: Conversation[] }) {
  return (
    <ul className="space-y-0.5">
      {list.map((c) => (
        <ConversationRow key={c.id} c={c} />
      ))}
    </ul>
  );
}

export function ConversationList() {
  const { conversations, conversationsHasMore, loadMoreConversations } = useChat();
  const [filter, setFilter] = useState<ConversationFilter>('ALL');
  const shown = visibleConversations(conversations, filter);
  return (
    <div className="space-y-3">
      <div className="flex gap-1.5" role="group" aria-label="Filter conversations">
        {FILTERS.map((f) => (
          <Button key={f.id} size="xs" variant={filter === f.id ? 'default' : 'outline'} aria-pressed={filter === f.id} onClick={() => setFilter(f.id)}>
            {f.label}
          </Button>
        ))}
      </div>
      {shown.length === 0 ? (
        <p className="px-2 py-6 text-center text-sm text-text-muted">
          {filter === 'UNREAD' ? 'Nothing unread.' : 'No conversations yet. Pick a friend to start one.'}
        </p>
      ) : (
        <ConversationRows list={shown} />
      )}
      {filter === 'ALL' && conversationsHasMore && (
        <Button size="sm" variant="ghost" className="w-full" onClick={() => void loadMoreConversations()}>
          Load more
        </Button>
      )}
    </div>
  );
}
