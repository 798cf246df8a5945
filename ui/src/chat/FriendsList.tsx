import { Check, ChevronDown, ChevronRight, UserPlus, X } from 'lucide-react';
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { Button } from '../components/Button';
import { Spinner } from '../components/Progress';
import { cn } from '../lib/cn';
import { runChatOperation, useChat } from './ChatProvider';
import { chatErrorText, joinableInstance, normaliseChatError, presenceClass, userDisplayName } from './chatRules';
import { useJoinFriend } from './joinFriend';
import { PRESENCE_TEXT, PresenceAvatar } from './PresenceAvatar';
import type { FriendEntry, FriendRequest } from './types';

const SECTIONS = [
  { rank: 0, title: 'In a world', colour: 'text-lilac' },
  { rank: 1, title: 'Online', colour: 'text-info' },
  { rank: 2, title: 'In launcher', colour: 'text-text-label' },
  { rank: 3, title: 'Offline', colour: 'text-text-label' },
];

export function AddFriendForm({ onClose }: { onClose: () => void }) {
  const { refreshFriends, refreshRequests } = useChat();
  const [username, setUsername] = useState('');
  const [message, setMessage] = useState('');
  const [sending, setSending] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  const name = username.trim().replace(/^@/, '');
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!name || sending) return;
    setSending(true);
    setResult(null);
    try {
      await runChatOperation('SocialSendFriendRequest', { username: name, message: message.trim() || null });
      await Promise.all([refreshRequests(), refreshFriends()]);
      setResult({ ok: true, text: `Friend request sent to @${name}.` });
      setUsername('');
      setMessage('');
    } catch (err) {
      const e = normaliseChatError(err);
      setResult({ ok: false, text: e.code === 'NOT_FOUND' ? `Nobody is called @${name}.` : chatErrorText(e) });
    } finally {
      setSending(false);
    }
  };
  return (
    <form onSubmit={submit} className="space-y-2 rounded-md bg-control p-3">
      <input ref={field} className="w-full rounded border border-line-field bg-control px-2 py-1 text-sm" placeholder="Pellix username" aria-label="Pellix username" maxLength={64} value={username} onChange={(e) => setUsername(e.target.value)} />
      <input className="w-full rounded border border-line-field bg-control px-2 py-1 text-sm" placeholder="Message (optional)" aria-label="Message to send with the request" maxLength={200} value={message} onChange={(e) => setMessage(e.target.value)} />
      {result && <p className={cn('text-sm', result.ok ? 'text-info' : 'text-attention')}>{result.text}</p>}
      <div className="flex justify-end gap-2">
        <Button size="sm" variant="ghost" onClick={onClose}>
          Close
        </Button>
        <Button size="sm" type="submit" disabled={sending || !username.trim()}>
          {sending && <Spinner size={14} />}
          Send request
        </Button>
      </div>
    </form>
  );
}

function useRequestAction(run: () => Promise<unknown>, after: () => Promise<unknown>) {
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const act = async (which: string, op: () => Promise<unknown> = run) => {
    setBusy(which);
    setError(null);
    try {
      await op();
      await after();
    } catch (err) {
      setError(chatErrorText(err));
    } finally {
      setBusy(null);
    }
  };
  return { busy, error, act };
}

function FriendRequestRow({ request }: { request: FriendRequest }) {
  const { refreshFriends, refreshRequests } = useChat();
  const name = userDisplayName(request.from);
  const after = () => Promise.all([refreshRequests(), refreshFriends()]);
  const { busy, error, act } = useRequestAction(async () => {}, after);
  const answer = (op: string) => () => runChatOperation(op, { request_id: request.id });
  return (
    <li className="rounded-md px-2 py-2">
      <div className="flex items-center gap-3">
        <PresenceAvatar src={request.from.picture_url} name={name} />
        <span className="min-w-0 flex-1">
          <span className="block truncate font-semibold text-text">{name}</span>
          <span className="block truncate text-sm text-text-muted">{request.from.username ? `@${request.from.username}` : 'Wants to be friends'}</span>
        </span>
        <Button size="icon-sm" title="Accept" aria-label={`Accept ${name}'s friend request`} disabled={busy !== null} onClick={() => void act('accept', answer('SocialAcceptFriendRequest'))}>
          {busy === 'accept' ? <Spinner size={14} /> : <Check className="size-4" />}
        </Button>
        <Button size="icon-sm" variant="outline" title="Decline" aria-label={`Decline ${name}'s friend request`} disabled={busy !== null} onClick={() => void act('decline', answer('SocialDeclineFriendRequest'))}>
          {busy === 'decline' ? <Spinner size={14} /> : <X className="size-4" />}
        </Button>
      </div>
      {request.message && <p className="mt-1 pl-11 text-sm text-text-muted">“{request.message}”</p>}
      {error && <p className="mt-1 pl-11 text-sm text-attention">{error}</p>}
    </li>
  );
}

function SentRequestRow({ request }: { request: FriendRequest }) {
  const { refreshRequests } = useChat();
  const name = userDisplayName(request.to);
  const { busy, error, act } = useRequestAction(() => runChatOperation('SocialCancelFriendRequest', { request_id: request.id }), refreshRequests);
  return (
    <li className="rounded-md px-2 py-2">
      <div className="flex items-center gap-3">
        <PresenceAvatar src={request.to.picture_url} name={name} presence={presenceClass(null)} />
        <span className="min-w-0 flex-1">
          <span className="block truncate text-text">{name}</span>
          <span className="block text-sm text-text-muted">Request sent</span>
        </span>
        <Button size="xs" variant="outline" disabled={busy !== null} onClick={() => void act('cancel')}>
          {busy && <Spinner size={12} />}
          Cancel
        </Button>
      </div>
      {error && <p className="mt-1 pl-11 text-sm text-attention">{error}</p>}
    </li>
  );
}

function FriendRow({ friend, joining, onJoin }: { friend: FriendEntry; joining: string | null; onJoin: (f: FriendEntry) => void }) {
  const { openTarget } = useChat();
  const name = userDisplayName(friend.user);
  const p = presenceClass(friend.presence);
  const offline = p.rank === 3;
  const busy = joining === friend.user.user_id;
  return (
    <li className="flex items-center gap-1">
      <button type="button" title={`Message ${name}`} onClick={() => void openTarget({ userId: friend.user.user_id })} className="flex min-w-0 flex-1 items-center gap-3 rounded-md px-2 py-1.5 text-left hover:bg-raised">
        <PresenceAvatar src={friend.user.picture_url} name={name} presence={p} />
        <span className="min-w-0 flex-1">
          <span className={cn('block truncate', offline ? 'text-text-muted' : 'text-text')}>{name}</span>
          <span className={cn('block truncate text-sm', PRESENCE_TEXT[p.tone])}>{offline ? friend.user.status_text || 'Offline' : p.label}</span>
        </span>
      </button>
      {joinableInstance(friend.presence) && (
        <Button size="xs" title={`Join ${name} in Pellix`} aria-label={`Join ${name} in Pellix`} disabled={busy} onClick={() => onJoin(friend)}>
          {busy && <Spinner size={12} />}
          Join
        </Button>
      )}
    </li>
  );
}

function Section({ title, colour, collapsible, children }: { title: string; colour: string; collapsible?: boolean; children: React.ReactNode }) {
  const [open, setOpen] = useState(true);
  return (
    <section className="space-y-1">
      {collapsible ? (
        <button type="button" aria-expanded={open} onClick={() => setOpen(!open)} className={cn('type-label flex items-center gap-1 px-2', colour)}>
          {open ? <ChevronDown className="size-3" /> : <ChevronRight className="size-3" />}
          {title}
        </button>
      ) : (
        <h4 className={cn('type-label px-2', colour)}>{title}</h4>
      )}
      {open && <ul className="space-y-0.5">{children}</ul>}
    </section>
  );
}

export function FriendsList() {
  const { friends, incoming, outgoing } = useChat();
  const { joining, joinFriend } = useJoinFriend();
  const [adding, setAdding] = useState(false);
  const byRank = SECTIONS.map((s) => ({
    ...s,
    list: friends
      .filter((f) => presenceClass(f.presence).rank === s.rank)
      .sort((a, b) => userDisplayName(a.user).localeCompare(userDisplayName(b.user))),
  })).filter((s) => s.list.length > 0);
  return (
    <div className="space-y-4">
      <div className="flex items-center justify-between px-2">
        <h3 className="type-label">Friends</h3>
        <Button size="xs" variant="outline" aria-expanded={adding} onClick={() => setAdding(!adding)}>
          <UserPlus className="size-3.5" />
          Add
        </Button>
      </div>
      {adding && <AddFriendForm onClose={() => setAdding(false)} />}
      {incoming.length > 0 && (
        <Section title={`Requests (${incoming.length})`} colour="text-attention">
          {incoming.map((r) => (
            <FriendRequestRow key={r.id} request={r} />
          ))}
        </Section>
      )}
      {byRank.map((s) => (
        <Section key={s.rank} title={`${s.title} (${s.list.length})`} colour={s.colour} collapsible={s.rank === 3}>
          {s.list.map((f) => (
            <FriendRow key={f.user.user_id} friend={f} joining={joining} onJoin={(f) => void joinFriend(f)} />
          ))}
        </Section>
      ))}
      {outgoing.length > 0 && (
        <Section title={`Sent requests (${outgoing.length})`} colour="text-text-label" collapsible>
          {outgoing.map((r) => (
            <SentRequestRow key={r.id} request={r} />
          ))}
        </Section>
      )}
      {friends.length === 0 && incoming.length === 0 && !adding && (
        <p className="px-2 py-6 text-center text-sm text-text-muted">No friends yet. Add someone by their Pellix username.</p>
      )}
    </div>
  );
}
