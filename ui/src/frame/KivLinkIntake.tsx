import { useEffect } from 'react';
import { kivApi } from '../bridge/commands';
import { errorText } from '../bridge/core';
import { onEvent } from '../bridge/events';
import { setPendingCreateLink } from '../store/createLink';
import { useLauncher } from '../store/LauncherProvider';

/**
 * Takes package-manager links into the Create area: once when the main frame appears and again
 * on every kiv-deep-link. It lives with the main frame, so a link that comes while the sign-in
 * screen is up waits on the native side until there is a Create area to show it in.
 */
export function KivLinkIntake() {
  const { setView } = useLauncher();
  useEffect(() => {
    let active = true;
    const take = () => {
      kivApi.takeLink().then(
        (link) => {
          if (!active || !link) return;
          setPendingCreateLink(link);
          setView('create');
        },
        (err) => console.error('kiv link', errorText(err)),
      );
    };
    take();
    const release = onEvent('kiv-deep-link', take);
    return () => {
      active = false;
      release();
    };
  }, [setView]);
  return null;
}
