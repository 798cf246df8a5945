import { useEffect, useState } from 'react';
import { launcherApi } from '../../bridge/commands';
import { errorText } from '../../bridge/core';
import { Button } from '../../components/Button';
import { Progress, Spinner } from '../../components/Progress';
import { useByteUnits } from '../../lib/byteUnits';
import { cn } from '../../lib/cn';
import { formatBytes } from '../../lib/format';
import { useLauncher } from '../../store/LauncherProvider';
import { HELD_STAGE, planKnown, progressIndeterminate, progressLabel, progressPercent, unreachableText, type UpdateProgress } from '../../store/progress';
import { ChunkMap } from '../chunkmap/ChunkMap';
import { ThroughputGraph } from '../throughput/ThroughputGraph';
import { SpeedLimitControl } from './SpeedLimitControl';

export const transferred = (p: UpdateProgress) => p.bytesDownloaded > 0 || p.bytesWritten > 0;
export const checkingWhileDownloading = (p: UpdateProgress) =>
  p.stage === 'Downloading' && p.totalFiles > 0 && p.filesVerified < p.totalFiles;
export const pureVerify = (p: UpdateProgress) => p.mode === 'verify' && !transferred(p);

/** The speed cap as the settings hold it: undefined until read, and while the read failed. */
function useSpeedCap(): [number | null | undefined, (next: number | null) => Promise<void>] {
  const [cap, setCap] = useState<number | null | undefined>(undefined);
  useEffect(() => {
    let alive = true;
    launcherApi.getSettings().then(
      (s) => alive && setCap(s.bandwidth_cap_bytes_per_sec ?? null),
      (err) => console.error('get_settings failed', errorText(err)),
    );
    return () => {
      alive = false;
    };
  }, []);
  const change = async (next: number | null) => {
    const snapshot = await launcherApi.setBandwidthCap(next);
    setCap(snapshot.bandwidth_cap_bytes_per_sec ?? null);
  };
  return [cap, change];
}

/** The running or paused install: label, percent, figures, chunk map, rates and its buttons. */
export function DownloadPanel({ className }: { className?: string }) {
  const { updateProgress: p, updatePaused, updatePausing, installUpdates, cancelUpdate, cancelAndDelete } = useLauncher();
  const units = useByteUnits();
  const [cap, changeCap] = useSpeedCap();
  const percent = progressPercent(p);
  const indeterminate = !updatePaused && progressIndeterminate(p);
  const checking = checkingWhileDownloading(p);
  // Held for the games that play, it is paused already: only Cancel is left to offer.
  const held = p.running && p.stage === HELD_STAGE;
  const planned = planKnown(p);
  const size = (n: number) => formatBytes(n, units);
  const percentShown = planned && (
    <span className="type-mono text-sm text-text" data-testid="download-percent">
      {percent}%
    </span>
  );
  // Drawn again with every network sample, so the time of the next try counts down.
  const unreachable = unreachableText(p, Date.now());
  const notice = unreachable && (
    <p role="status" className="text-sm text-attention-text" data-testid="download-unreachable">
      {unreachable}
    </p>
  );

  if (pureVerify(p)) {
    const label = updatePausing ? 'Stopping' : progressLabel(p, updatePaused);
    return (
      <section aria-label="Download" className={cn('flex flex-col gap-3 rounded-lg border border-line-card bg-panel px-5 py-4', className)}>
        <div className="flex items-baseline gap-3">
          <h3 className="type-card-title flex-1">{label}</h3>
          {percentShown}
        </div>
        {notice}
        <Progress label="Verify progress" value={indeterminate ? null : percent} />
        <ChunkMap firstInstall={p.mode === 'install'} />
        <div className="flex flex-wrap items-center gap-x-5 gap-y-1 text-xs text-text-secondary">
          <span>
            {size(p.bytesDone)} / {size(p.totalBytes)} checked
          </span>
          <span>{checking ? `Checked ${p.filesVerified} / ${p.totalFiles} files` : `${p.filesCompleted} / ${p.totalFiles} files`}</span>
          <span className="flex-1" />
          {p.running && (
            <Button variant="secondary" size="xs" disabled={updatePausing} onClick={() => void cancelUpdate()}>
              {updatePausing ? (
                <>
                  <Spinner size={14} />
                  Stopping…
                </>
              ) : (
                'Stop'
              )}
            </Button>
          )}
        </div>
      </section>
    );
  }

  const label = updatePausing ? 'Pausing' : progressLabel(p, updatePaused);
  return (
    <section aria-label="Download" className={cn('flex flex-col gap-3 rounded-lg border border-line-card bg-panel px-5 py-4', className)}>
      <div className="flex items-baseline gap-3">
        <h3 className="type-card-title flex-1">{label}</h3>
        {percentShown}
      </div>
      {notice}
      <div className="flex flex-wrap gap-x-5 gap-y-1 text-xs text-text-secondary" data-testid="download-figures">
        {/* Totals come with the plan: before it there is nothing to count against. */}
        {(planned || p.bytesDownloaded > 0) && <span>{size(p.bytesDownloaded)} downloaded</span>}
        {p.totalBytes > 0 && (
          <span>
            {size(p.bytesDone)} / {size(p.totalBytes)} ready
          </span>
        )}
        {p.totalFiles > 0 && (
          <span>
            {p.filesCompleted} / {p.totalFiles} files
          </span>
        )}
        {checking && (
          <span>
            Checked {p.filesVerified} / {p.totalFiles}
          </span>
        )}
        {p.quarantined.length > 0 && <span className="text-attention-text">{p.quarantined.length} quarantined</span>}
      </div>
      <Progress label="Update progress" value={indeterminate ? null : percent} />
      <ChunkMap firstInstall={p.mode === 'install'} />
      <div className="flex flex-wrap items-end gap-4">
        <div className="flex items-center gap-2">
          {p.running && !held && (
            <Button variant="secondary" size="xs" disabled={updatePausing} onClick={() => void cancelUpdate()}>
              {updatePausing ? 'Pausing…' : 'Pause'}
            </Button>
          )}
          {updatePaused && !p.running && (
            <Button size="xs" onClick={() => void installUpdates()}>
              Resume
            </Button>
          )}
          {(p.running || updatePaused) && p.mode !== 'verify' && (
            <Button
              variant="danger"
              size="xs"
              title="Stop and delete the files downloaded so far"
              disabled={updatePausing}
              onClick={() => void cancelAndDelete()}
            >
              Cancel
            </Button>
          )}
        </div>
        <ThroughputGraph active={p.running && p.stage === 'Downloading'} cap={cap ?? null} className="min-w-[240px] flex-1" />
        <SpeedLimitControl value={cap ?? null} disabled={cap === undefined} onChange={changeCap} />
      </div>
    </section>
  );
}
