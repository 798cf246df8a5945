import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { onEvent, type EventPayloads } from '../bridge/events';
import { Spinner } from '../components/Progress';
import { useByteUnits } from '../lib/byteUnits';
import { formatBytes } from '../lib/format';

type Progress = EventPayloads['kiv-progress'];

/**
 * While active, the latest kiv-progress of any package; nothing when inactive. The listener is
 * registered for the component's whole life: registering it only once the operation starts
 * takes a round trip to the launcher, and the operation's first event (a small package's only
 * one) can arrive before it.
 */
export function PackageProgress({ label, active }: { label: string; active: boolean }) {
  const [latest, setLatest] = useState<Progress | null>(null);
  const units = useByteUnits();
  const listening = useRef(active);
  useLayoutEffect(() => {
    listening.current = active;
    if (!active) setLatest(null);
  }, [active]);
  useEffect(
    () =>
      onEvent('kiv-progress', (p) => {
        if (listening.current) setLatest(p);
      }),
    [],
  );
  if (!active) return null;
  const total = latest?.total ?? null;
  const percent = latest && total && total > 0 ? Math.min(100, Math.round((latest.done / total) * 100)) : null;
  return (
    <div role="status" className="flex flex-col gap-2 rounded-md border border-line-card bg-panel px-4 py-3">
      <div className="flex items-center gap-3 text-sm text-text-secondary">
        <Spinner size={18} />
        <span className="min-w-0 flex-1 truncate">
          {latest
            ? `Downloading ${latest.name} ${formatBytes(latest.done, units)}${total ? ` of ${formatBytes(total, units)}` : ''}`
            : label}
        </span>
        {percent !== null && <span className="tabular-nums">{percent}%</span>}
      </div>
      {percent !== null && (
        <div className="h-1.5 overflow-hidden rounded-full bg-control" aria-hidden>
          <div className="h-full bg-info" style={{ width: `${percent}%` }} />
        </div>
      )}
    </div>
  );
}
