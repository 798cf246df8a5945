import {useCallback, useEffect, useRef, useState} from 'react';

import {launcherApi} from '../../bridge/commands';
import {onEvent} from '../../bridge/events';

export const RUNNING_POLL_MS = 3000;

const sameSet = (a: ReadonlySet<string>, b: readonly string[]) => a.size === b.length && b.every((id) => a.has(id));

/**
 * The ids among `gameIds` that run now, as the launcher counts them (a process under the game's
 * folder, or one it started for the game, such as a script): polled at once, every 3 seconds and
 * whenever a game the launcher started exits; errors are ignored. `started` marks a game the
 * page has just started as running until an answer asked after that comes back, so that it
 * cannot be launched twice meanwhile.
 */
export function useRunningGames(gameIds: readonly string[]):
    {running: ReadonlySet<string>; poll: () => void; started: (id: string) => void;} {
  const [running, setRunning] = useState<ReadonlySet<string>>(() => new Set());
  const key = gameIds.join('\n');
  const ids = useRef(gameIds);
  ids.current = gameIds;
  // Polls are numbered; an answer to a poll asked before the last start says nothing of it.
  const asked = useRef(0);
  const startedAt = useRef(0);

  const poll = useCallback(() => {
    const gameIdsNow = ids.current;
    if (gameIdsNow.length === 0) {
      setRunning((now) => (now.size === 0 ? now : new Set()));
      return;
    }
    const n = ++asked.current;
    launcherApi.runningGames([...gameIdsNow])
        .then(
            (answer) => {
              if (n <= startedAt.current) return;
              setRunning((now) => (sameSet(now, answer) ? now : new Set(answer)));
            },
            () => {},
        );
  }, []);

  const started = useCallback((id: string) => {
    startedAt.current = asked.current;
    setRunning((now) => (now.has(id) ? now : new Set([...now, id])));
  }, []);

  useEffect(() => {
    poll();
    const timer = setInterval(poll, RUNNING_POLL_MS);
    return () => clearInterval(timer);
  }, [key, poll]);

  useEffect(() => onEvent('game-exited', () => poll()), [poll]);

  return {running, poll, started};
}
