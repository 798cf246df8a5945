import { useCallback, useEffect, useState } from 'react';
import { errorText } from '../../bridge/core';
import { openUrl } from '../../lib/dialogs';

/** What to say beside the button when a link did not open. */
export function linkFailureText(url: string, error: string): string {
  if (url.startsWith('unityhub:')) {
    return `Unity Hub did not open (${error}). Get Unity Hub from Unity's website if this computer does not have it, then try again.`;
  }
  return `The link did not open (${error}).`;
}

/**
 * Opens links for a screen; the last failure is kept for the screen to show, not only logged,
 * until the user's next press anywhere: by then it speaks of something they have moved on from.
 */
export function useLinkOpener(): { open: (url: string) => void; failure: string | null } {
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    if (failure === null) return;
    const clear = () => setFailure(null);
    // Capture: a press whose handler stops it still counts.
    document.addEventListener('click', clear, true);
    return () => document.removeEventListener('click', clear, true);
  }, [failure]);
  const open = useCallback((url: string) => {
    setFailure(null);
    openUrl(url).catch((err: unknown) => {
      console.error('open link failed', err);
      setFailure(linkFailureText(url, errorText(err)));
    });
  }, []);
  return { open, failure };
}
