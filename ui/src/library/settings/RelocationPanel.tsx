import { CircleCheck, TriangleAlert } from 'lucide-react';
import { useEffect, useSyncExternalStore } from 'react';
import { launcherApi } from '../../bridge/commands';
import { ListenerGroup } from '../../bridge/core';
import { listenIn } from '../../bridge/events';
import type { SettingsView } from '../../bridge/types';
import { Button } from '../../components/Button';
import { Progress, Spinner } from '../../components/Progress';
import { cn } from '../../lib/cn';
import { formatBytes } from '../../lib/format';
import {
  applyRelocateEvent,
  getRelocation,
  relocationInProgress,
  relocationPercent,
  setRelocation,
  subscribeRelocation,
  type Relocation,
} from './relocation';

export const useRelocation = () => useSyncExternalStore(subscribeRelocation, getRelocation, getRelocation);

/**
 * Follows a move of an installed app while the settings page is open, on whichever of its tabs.
 * A move that ends while the page is closed shows only in the next snapshot.
 */
export function useRelocationFollow(change: (run: () => Promise<SettingsView>) => Promise<boolean>) {
  useEffect(() => {
    const group = new ListenerGroup();
    void listenIn(group, 'relocate-progress', (event) => {
      const prev = getRelocation();
      if (prev && prev.appId !== event.app_id) return;
      setRelocation(applyRelocateEvent(prev, event));
      if (event.stage === 'done') void change(() => launcherApi.getSettings());
    });
    return () => {
      group.tearDown();
      setRelocation(null);
    };
  }, [change]);
}

/**
 * The move of one installed app, shown in that app's row of the library settings, under what
 * the row shows of it: it covers no row and stays with the tab the rows are on.
 */
export function RelocationPanel({ relocation, name }: { relocation: Relocation; name: string }) {
  const { stage } = relocation;
  const percent = relocationPercent(relocation);
  const title = stage === 'done' ? `${name} moved` : stage === 'error' ? `${name} — move failed` : `Moving ${name}`;
  return (
    <section aria-label="Move" aria-live="polite" className="mt-3 flex items-start gap-3 rounded-lg border border-line-control bg-raised px-5 py-4">
      <span className="mt-0.5 shrink-0">
        {stage === 'done' ? (
          <CircleCheck aria-hidden className="size-5 text-info" />
        ) : stage === 'error' ? (
          <TriangleAlert aria-hidden className="size-5 text-attention-text" />
        ) : (
          <Spinner size={20} />
        )}
      </span>
      <div className="min-w-0 flex-1">
        <p className="font-extrabold text-text">{title}</p>
        <p
          data-selectable
          className={
            stage === 'error'
              ? 'type-mono mt-0.5 break-words text-attention-text'
              : // Where the game now is, whole; the file being copied, on one line.
                cn('type-small mt-0.5', stage === 'done' ? 'break-words' : 'truncate')
          }
        >
          {relocation.error ?? relocation.message}
        </p>
        {relocationInProgress(relocation) && (
          <div className="mt-2 space-y-1">
            <Progress value={percent} label="Move progress" />
            <p className="type-small flex justify-between">
              <span>
                {stage === 'verifying'
                  ? `${relocation.filesDone}/${relocation.totalFiles} files verified`
                  : `${formatBytes(relocation.bytesDone)} of ${formatBytes(relocation.totalBytes)}`}
              </span>
              <span className="type-mono">{percent}%</span>
            </p>
          </div>
        )}
      </div>
      {(stage === 'done' || stage === 'error') && (
        <Button variant="secondary" size="xs" onClick={() => setRelocation(null)}>
          Dismiss
        </Button>
      )}
    </section>
  );
}
