import { Avatar } from '../components/Avatar';
import { StatusDot } from '../components/Badges';
import { Button } from '../components/Button';
import { Spinner } from '../components/Progress';
import { cn } from '../lib/cn';
import { useLauncher } from '../store/LauncherProvider';
import { useChat } from './ChatProvider';
import { joinableInstance, presenceClass, userDisplayName } from './chatRules';
import { useJoinFriend } from './joinFriend';
import type { FriendEntry } from './types';

const STRIP_MAX = 5;

/** Friends who are about, those in a world first, the store's order kept within a rank. */
export function friendsAbout(friends: readonly FriendEntry[]): FriendEntry[] {
  return friends
    .map((f, i) => ({ f, i, rank: presenceClass(f.presence).rank }))
    .filter((x) => x.rank < 3)
    .sort((a, b) => a.rank - b.rank || a.i - b.i)
    .slice(0, STRIP_MAX)
    .map((x) => x.f);
}

export function FriendsInGameStrip({ gameName }: { gameName: string }) {
  const { isAuthenticated, setView } = useLauncher();
  const { friends, openTarget } = useChat();
  const { joining, joinFriend } = useJoinFriend();
  const shown = friendsAbout(friends);
  if (!isAuthenticated || shown.length === 0) return null;
  return (
    <section aria-label={`Friends in ${gameName}`} className="space-y-2">
      <div className="flex items-center justify-between">
        <h3 className="type-card-title text-text">Friends in {gameName}</h3>
        <Button variant="link" size="sm" onClick={() => setView('chat')}>
          Friends & Chat
        </Button>
      </div>
      <ul className="space-y-1">
        {shown.map((f) => {
          const name = userDisplayName(f.user);
          const p = presenceClass(f.presence);
          const busy = joining === f.user.user_id;
          return (
            <li key={f.user.user_id} className="flex items-center gap-3 rounded-md px-2 py-1.5">
              <span className="relative inline-flex">
                <Avatar src={f.user.picture_url} name={name} size={32} round className={cn(p.rank === 0 && 'ring-2 ring-brand')} />
                {p.rank > 0 && <StatusDot tone="info" className="absolute right-0 bottom-0" />}
              </span>
              <span className="min-w-0 flex-1">
                <span className="block truncate text-text">{name}</span>
                <span className={cn('block truncate text-sm', p.rank === 0 ? 'text-lilac' : 'text-text-muted')}>{p.label}</span>
              </span>
              {joinableInstance(f.presence) && (
                <Button size="xs" title={`Join ${name} in ${gameName}`} disabled={busy} onClick={() => void joinFriend(f)}>
                  {busy && <Spinner size={12} />}
                  Join
                </Button>
              )}
              <Button
                size="xs"
                variant="outline"
                onClick={() => {
                  setView('chat');
                  void openTarget({ userId: f.user.user_id });
                }}
              >
                Message
              </Button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
