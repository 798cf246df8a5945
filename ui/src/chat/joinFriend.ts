import { useCallback, useState } from 'react';
import { launcherApi } from '../bridge/commands';
import { errorText } from '../bridge/core';
import { showToast } from '../lib/toasts';
import { joinableInstance, userDisplayName } from './chatRules';
import type { FriendEntry } from './types';

/** Joins a friend's world through Pellix; `joining` names the friend being joined. */
export function useJoinFriend(): { joining: string | null; joinFriend: (friend: FriendEntry) => Promise<void> } {
  const [joining, setJoining] = useState<string | null>(null);
  const joinFriend = useCallback(async (friend: FriendEntry) => {
    const name = userDisplayName(friend.user);
    const id = `join-${friend.user.user_id}`;
    const instance = joinableInstance(friend.presence);
    if (!instance) {
      showToast({ id, kind: 'error', message: `${name} isn't in a world you can join right now.` });
      return;
    }
    setJoining(friend.user.user_id);
    showToast({ id, kind: 'progress', message: `Joining ${name}…` });
    try {
      const how = await launcherApi.joinInstance(instance, name);
      showToast({ id, kind: 'ok', message: how === 'sent' ? `Joining ${name} in Pellix…` : `Starting Pellix to join ${name}…` });
    } catch (err) {
      showToast({ id, kind: 'error', message: `Couldn't join ${name}: ${errorText(err)}` });
    } finally {
      setJoining(null);
    }
  }, []);
  return { joining, joinFriend };
}
