import { Button } from '../components/Button';
import { cn } from '../lib/cn';
import { useChat } from './ChatProvider';
import { conversationTitle } from './chatRules';
import { PinMuteMarks, UnreadBadge, visibleConversations } from './ConversationList';
import { PresenceAvatar } from './PresenceAvatar';

export function GroupList() {
  const { conversations, conversationsHasMore, loadMoreConversations, activeConversationId, setActiveConversationId } = useChat();
  const groups = visibleConversations(conversations, 'GROUP');
  return (
    <div className="space-y-3">
      <h3 className="type-label px-2">Groups</h3>
      {groups.length === 0 ? (
        <p className="px-2 py-6 text-center text-sm text-text-muted">No group chats yet. Groups you join in Pellix show up here.</p>
      ) : (
        <ul className="space-y-0.5">
          {groups.map((c) => {
            const title = conversationTitle(c);
            const n = c.group?.member_count ?? 0;
            const open = activeConversationId === c.id;
            return (
              <li key={c.id}>
                <button
                  type="button"
                  aria-current={open ? 'true' : undefined}
                  onClick={() => setActiveConversationId(c.id)}
                  className={cn('flex w-full items-center gap-3 rounded-md px-2 py-2 text-left hover:bg-raised', open && 'bg-raised')}
                >
                  <PresenceAvatar src={c.group?.icon_url} name={title} size={36} square />
                  <span className="min-w-0 flex-1">
                    <span className="flex items-center gap-1.5">
                      <span className="truncate font-semibold text-text">{title}</span>
                      <PinMuteMarks c={c} />
                    </span>
                    <span className="text-sm text-text-muted">{n === 1 ? '1 member' : `${n} members`}</span>
                  </span>
                  <UnreadBadge c={c} />
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {conversationsHasMore && (
        <Button size="sm" variant="ghost" className="w-full" onClick={() => void loadMoreConversations()}>
          Load more
        </Button>
      )}
    </div>
  );
}
