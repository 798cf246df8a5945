import { useEffect } from 'react';
import { kivApi } from '../bridge/commands';
import { errorText } from '../bridge/core';
import { onEvent } from '../bridge/events';
import { useOpenCreateLink } from '../create/openCreateLink';

/**
 * Takes package-manager links into the Create area: once when the main frame appears and again
 * on every kiv-deep-link. It lives with the main frame, so a link that comes while the sign-in
 * screen is up waits on the native side until there is a Create area to show it in.
 */
export function KivLinkIntake() {
  const openCreateLink = useOpenCreateLink();
  useEffect(() => {
    let active = true;
    const take = () => {
      kivApi.takeLink().then(
        (link) => {
          if (!active || !link) return;
          openCreateLink(link);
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
  }, [openCreateLink]);
  return null;
}
