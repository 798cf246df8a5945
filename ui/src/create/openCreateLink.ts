import { useCallback } from 'react';
import { setPendingCreateLink, type CreateLink } from '../store/createLink';
import { useLauncher } from '../store/LauncherProvider';

/** Puts a link into the pending Create slot (when given) and shows the Create area. */
export function useOpenCreateLink(): (link?: CreateLink) => void {
  const { setView } = useLauncher();
  return useCallback(
    (link?: CreateLink) => {
      if (link) setPendingCreateLink(link);
      setView('create');
    },
    [setView],
  );
}
