import { useState } from 'react';
import { Alert, AlertDescription } from '../components/Alert';
import { CountBadge } from '../components/Badges';
import { Button } from '../components/Button';
import { EmptyState } from '../components/EmptyState';
import { cn } from '../lib/cn';
import { useLauncher } from '../store/LauncherProvider';
import { ChatConnectionBanner } from './ChatConnectionBanner';
import { useChat } from './ChatProvider';
import { chatErrorText, countText } from './chatRules';
import { ConversationList, unreadOf } from './ConversationList';
import { ConversationView } from './ConversationView';
import { FriendsList } from './FriendsList';
import { GroupList } from './GroupList';

type ChatTab = 'chats' | 'friends' | 'groups';

export function ChatScreen() {
  const { isAuthenticated, showSignIn } = useLauncher();
  const { connection, conversations, incoming, loadError, openError, activeConversationId, setActiveConversationId } = useChat();
  const [tab, setTab] = useState<ChatTab>('chats');
  if (!isAuthenticated) {
    return (
      <div className="px-page py-8">
        <EmptyState title="Sign in to chat with your friends" action={<Button onClick={showSignIn}>Sign in</Button>} />
      </div>
    );
  }
  const failure = connection.status === 'connected' ? (openError ?? loadError) : null;
  const open = conversations.find((c) => c.id === activeConversationId);
  const tabs: { id: ChatTab; label: string; count: number }[] = [
    { id: 'chats', label: 'Chats', count: unreadOf(conversations) },
    { id: 'friends', label: 'Friends', count: incoming.length },
    { id: 'groups', label: 'Groups', count: unreadOf(conversations, 'GROUP') },
  ];
  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="space-y-2 px-4 pt-3 empty:hidden">
        <ChatConnectionBanner connection={connection} />
        {failure && (
          <Alert variant="attention" role="alert">
            <AlertDescription>{chatErrorText(failure)}</AlertDescription>
          </Alert>
        )}
      </div>
      <div className="flex min-h-0 flex-1">
        <aside
          className={cn('min-h-0 w-full shrink-0 overflow-y-auto border-r border-line-hairline px-3 py-4 md:block md:w-[300px] xl:w-[320px]', open && 'hidden')}
          aria-label="Messages"
        >
          <h2 className="type-card-title px-2 pb-3 text-text">Messages</h2>
          <div role="radiogroup" aria-label="Show chats, friends or groups" className="mb-3 flex gap-1 rounded-md bg-control p-1">
            {tabs.map((t) => (
              <button
                key={t.id}
                type="button"
                role="radio"
                aria-checked={tab === t.id}
                onClick={() => setTab(t.id)}
                className={cn('flex flex-1 items-center justify-center gap-1.5 rounded px-2 py-1 text-sm', tab === t.id ? 'bg-raised font-bold text-text' : 'text-text-muted')}
              >
                {t.label}
                {t.count > 0 && <CountBadge count={countText(t.count)} />}
              </button>
            ))}
          </div>
          {tab === 'chats' && <ConversationList />}
          {tab === 'friends' && <FriendsList />}
          {tab === 'groups' && <GroupList />}
        </aside>
        <section className={cn('min-h-0 min-w-0 flex-1', !open && 'hidden md:flex md:items-center md:justify-center')}>
          {open ? (
            <ConversationView key={open.id} conversation={open} onBack={() => setActiveConversationId(null)} />
          ) : (
            <p className="px-6 text-center text-sm text-text-muted">Pick a conversation or a friend to start chatting.</p>
          )}
        </section>
      </div>
    </div>
  );
}
