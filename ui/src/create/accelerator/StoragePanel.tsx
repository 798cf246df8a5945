// What the Accelerator's cache holds and how much of the drive it takes, with its hit rate and
// the way to clear it.
import { useState } from 'react';
import { acceleratorApi } from '../../bridge/commands';
import type { AcceleratorView } from '../../bridge/types';
import { Button } from '../../components/Button';
import { useByteUnits } from '../../lib/byteUnits';
import { formatBytes } from '../../lib/format';
import { hitRate, percentOf } from './acceleratorRules';
import { ClearCacheDialog } from './ClearCacheDialog';

const count = (n: number) => n.toLocaleString('en-US');

export interface StoragePanelProps {
  view: AcceleratorView;
  onChanged: (view: AcceleratorView) => void;
  compact?: boolean;
  disabled?: boolean;
}

export function StoragePanel({ view, onChanged, compact, disabled }: StoragePanelProps) {
  const units = useByteUnits();
  const [clearing, setClearing] = useState(false);
  const storage = view.storage;
  if (!view.installed || !storage) return null;
  const size = (n: number) => formatBytes(n, units);
  const volume = storage.volume;
  const sized = volume && volume.totalBytes > 0 ? volume : null;
  const other = sized ? Math.max(0, sized.totalBytes - sized.freeBytes - storage.totalBytes) : 0;
  const dirs = storage.cacheDirs.length;
  const rate = view.metrics ? hitRate(view.metrics.hits, view.metrics.misses) : null;
  return (
    <div aria-label="Accelerator storage" role="group" className="space-y-2 text-sm">
      <div className="flex flex-wrap justify-between gap-2">
        <span>
          {size(storage.cacheBytes)} cached in {dirs === 1 ? '1 folder' : `${dirs} folders`}
          {storage.logBytes > 0 && `, ${size(storage.logBytes)} of logs`}
        </span>
        {volume && (
          <span className="text-text-secondary">
            {size(volume.freeBytes)} free on {volume.mount}
          </span>
        )}
      </div>
      {sized && (
        <>
          <div
            role="img"
            aria-label={`${size(storage.totalBytes)} used by the Accelerator, ${size(other)} by everything else, ${size(sized.freeBytes)} free`}
            className="flex h-2 w-full overflow-hidden rounded-[2px] bg-line-card"
          >
            <div className="h-full bg-info" style={{ width: `${percentOf(storage.totalBytes, sized.totalBytes)}%` }} />
            <div className="h-full bg-text-muted" style={{ width: `${percentOf(other, sized.totalBytes)}%` }} />
          </div>
          <p className="type-small flex flex-wrap gap-4">
            <span>Accelerator {size(storage.totalBytes)}</span>
            <span>Other files {size(other)}</span>
            <span>Free {size(sized.freeBytes)}</span>
          </p>
        </>
      )}
      {!compact && dirs > 1 && (
        <ul className="type-small space-y-0.5">
          {storage.cacheDirs.map((d) => (
            <li key={d.path} className="flex justify-between gap-3">
              <span title={d.path}>{d.name}</span>
              <span>
                {size(d.bytes)} · {count(d.files)} files
              </span>
            </li>
          ))}
        </ul>
      )}
      <p className="type-small">
        {storage.evictionFloorBytes != null
          ? `The Accelerator drops its oldest items itself once the drive has less than ${size(storage.evictionFloorBytes)} free (${storage.minFreePercent}% or ${size(storage.minFreeBytes)}, whichever is more), so it never fills the drive.`
          : 'The Accelerator drops its oldest items itself when the drive runs low.'}
        {storage.unreadable > 0 && ` ${count(storage.unreadable)} entries could not be read, so the numbers are a lower bound.`}
      </p>
      {view.metrics && (
        <p className="type-small">
          Since it started: {count(view.metrics.hits)} served from cache, {count(view.metrics.misses)} missed
          {rate !== null && ` (${rate}% hit rate)`}, {size(view.metrics.bytesOut)} sent to Unity.
        </p>
      )}
      <div className="flex flex-wrap gap-2">
        <Button size="sm" variant="outline" disabled={disabled || (storage.totalBytes === 0 && dirs === 0)} onClick={() => setClearing(true)}>
          Clear cache…
        </Button>
        <Button size="sm" variant="outline" disabled={disabled} onClick={() => void acceleratorApi.open('storage').catch(console.error)}>
          Open storage folder
        </Button>
      </div>
      {clearing && <ClearCacheDialog view={view} onClose={() => setClearing(false)} onCleared={(answer) => onChanged(answer.view)} />}
    </div>
  );
}
