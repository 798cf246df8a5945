import { useCallback, useEffect, useRef, useState } from 'react';
import { launcherApi } from '../../bridge/commands';

export const RUNNING_POLL_MS = 3000;

const sameSet = (a: ReadonlySet<string>, b: readonly string[]) => a.size === b.length && b.every((id) => a.has(id));

/** The ids among `gameIds` that run now, polled at once and every 3 seconds; errors are ignored. */
export function useRunningGames(gameIds: readonly string[]): { running: ReadonlySet<string>; poll: () => void } {
  const [running, setRunning] = useState<ReadonlySet<string>>(() => new Set());
  const key = gameIds.join('\n');
  const ids = useRef(gameIds);
  ids.current = gameIds;

  const poll = useCallback(() => {
    const asked = ids.current;
    if (asked.length === 0) {
      setRunning((now) => (now.size === 0 ? now : new Set()));
      return;
    }
    launcherApi.runningGames([...asked]).then(
      (answer) => setRunning((now) => (sameSet(now, answer) ? now : new Set(answer))),
      () => {},
    );
  }, []);

  useEffect(() => {
    poll();
    const timer = setInterval(poll, RUNNING_POLL_MS);
    return () => clearInterval(timer);
  }, [key, poll]);

  return { running, poll };
}
