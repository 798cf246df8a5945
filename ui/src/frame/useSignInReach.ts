// Whether the sign-in page's server answers, asked before the user presses "Log in": when the
// window opens the sign-in screen, when the window comes back to the front, and when the
// endpoint in use changes. The answer of an older question never replaces a newer one.
import { useEffect, useRef, useState } from 'react';
import { launcherApi } from '../bridge/commands';
import { errorText } from '../bridge/core';

/** The text that says a sign-in cannot start now, or null while nothing says so. */
export function useSignInReach(active: boolean, endpoint: string | null): string | null {
  const [unreachable, setUnreachable] = useState<string | null>(null);
  const asked = useRef(0);

  useEffect(() => {
    if (!active) return;
    let alive = true;
    const ask = () => {
      const n = ++asked.current;
      launcherApi.signInReachable().then(
        (reach) => {
          if (alive && n === asked.current) setUnreachable(reach.reachable ? null : reach.message);
        },
        (err) => console.error('sign_in_reachable failed', errorText(err)),
      );
    };
    ask();
    window.addEventListener('focus', ask);
    return () => {
      alive = false;
      window.removeEventListener('focus', ask);
    };
  }, [active, endpoint]);

  return active ? unreachable : null;
}
