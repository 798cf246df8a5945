import { useEffect } from 'react';
import { launcherApi } from '../bridge/commands';
import { errorText, ListenerGroup } from '../bridge/core';
import { showToast } from '../lib/toasts';

/**
 * Tells of the moves of games that an earlier run of the launcher left unfinished, once each: the
 * launcher keeps what it found at start until the page takes it, and says when there is more.
 */
export function StoppedMoveNotices() {
  useEffect(() => {
    let current = true;
    const take = async () => {
      let notices: string[];
      try {
        notices = await launcherApi.takeRelocationNotices();
      } catch (err) {
        console.error('take_relocation_notices failed', errorText(err));
        return;
      }
      // Taken is taken: shown even when the page moved on meanwhile (toasts outlive this).
      for (const message of notices) showToast({ kind: 'warning', message, duration: 0 });
    };
    const group = new ListenerGroup();
    void group.listen('relocation-notices', () => void take()).then(() => {
      if (current) void take();
    });
    return () => {
      current = false;
      group.tearDown();
    };
  }, []);
  return null;
}
