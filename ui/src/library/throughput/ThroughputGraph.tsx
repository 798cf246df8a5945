import { useEffect, useRef, useState, useSyncExternalStore, type RefObject } from 'react';
import { useByteUnits } from '../../lib/byteUnits';
import { cn } from '../../lib/cn';
import { formatSpeed } from '../../lib/format';
import { gridLabels, graphScale } from './scale';
import { SAMPLE_SLOTS, throughputSampler, type ThroughputSampler } from './ThroughputSampler';

const MARGIN = { top: 6, right: 64, bottom: 14, left: 2 };
const HEIGHT = 96;
const DOWNLOAD = 'hsl(var(--info))';
const DISK = 'hsl(var(--lilac))';

function useWidth(element: RefObject<HTMLElement | null>, fallback: number): number {
  const [width, setWidth] = useState(fallback);
  useEffect(() => {
    const el = element.current;
    if (!el) return;
    if (el.clientWidth > 0) setWidth(el.clientWidth);
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver((entries) => {
      const w = entries[entries.length - 1].contentRect.width;
      if (w > 0) setWidth(w);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [element]);
  return width;
}

export interface ThroughputGraphProps {
  /** Live: the current rates are the last samples; otherwise they read 0. */
  active: boolean;
  /** The speed cap in bytes per second, when one is set: the scale stops there. */
  cap?: number | null;
  sampler?: ThroughputSampler;
  className?: string;
}

/** Download rate as bars and disk-write rate as a line over the last 20 seconds. */
export function ThroughputGraph({ active, cap = null, sampler = throughputSampler, className }: ThroughputGraphProps) {
  const { download, disk } = useSyncExternalStore(sampler.subscribe, sampler.getSnapshot, sampler.getSnapshot);
  const units = useByteUnits();
  const box = useRef<HTMLDivElement>(null);
  const width = useWidth(box, 320);

  const scale = graphScale([...download, ...disk], units, cap);
  const plotW = Math.max(1, width - MARGIN.left - MARGIN.right);
  const plotH = HEIGHT - MARGIN.top - MARGIN.bottom;
  const baseline = MARGIN.top + plotH;
  const slot = plotW / SAMPLE_SLOTS;
  const y = (rate: number) => baseline - (Math.min(rate, scale.top) / scale.top) * plotH;
  // The newest sample sits in the last slot, at the right edge.
  const slotX = (i: number, length: number) => MARGIN.left + (SAMPLE_SLOTS - length + i) * slot;
  const barWidth = Math.max(1, slot - 1);
  const labels = gridLabels(scale);
  const current = (series: readonly number[]) => (active && series.length > 0 ? series[series.length - 1] : 0);
  const diskPoints = disk.map((r, i) => `${slotX(i, disk.length) + slot / 2},${y(r)}`).join(' ');

  return (
    <div className={cn('flex min-w-0 flex-col gap-1.5', className)}>
      <ul aria-label="Throughput" className="flex gap-4 text-[11px] text-text-muted">
        <li className="flex items-center gap-1.5">
          <span aria-hidden className="inline-block h-2.5 w-1.5 rounded-[1px]" style={{ background: DOWNLOAD }} />
          Download <span className="type-mono text-text-secondary" data-testid="rate-download">{formatSpeed(current(download), units)}</span>
        </li>
        <li className="flex items-center gap-1.5">
          <span aria-hidden className="inline-block h-0.5 w-3" style={{ background: DISK }} />
          Disk write <span className="type-mono text-text-secondary" data-testid="rate-disk">{formatSpeed(current(disk), units)}</span>
        </li>
      </ul>
      <div ref={box} className="w-full">
        <svg width={width} height={HEIGHT} role="img" aria-label="Download and disk write over the last 20 seconds" className="block">
          {labels.map((label, i) => {
            const ly = baseline - ((i + 1) / 4) * plotH;
            return (
              <g key={i}>
                <line x1={MARGIN.left} x2={MARGIN.left + plotW} y1={ly} y2={ly} stroke="hsl(var(--line-control))" strokeDasharray="3 3" />
                <text x={MARGIN.left + plotW + 6} y={ly + 3} fontSize="10" fill="hsl(var(--text-label))">
                  {label}
                </text>
              </g>
            );
          })}
          <line x1={MARGIN.left} x2={MARGIN.left + plotW} y1={baseline} y2={baseline} stroke="hsl(var(--line-strong))" />
          <text x={MARGIN.left + plotW + 6} y={baseline + 3} fontSize="10" fill="hsl(var(--text-label))">
            0
          </text>
          {[
            [0, 'now'],
            [10, '-10s'],
            [20, '-20s'],
          ].map(([back, label]) => {
            const tx = MARGIN.left + plotW - (Number(back) / 20) * plotW;
            return (
              <text
                key={label}
                x={tx}
                y={HEIGHT - 2}
                fontSize="10"
                fill="hsl(var(--text-label))"
                textAnchor={back === 0 ? 'end' : back === 20 ? 'start' : 'middle'}
              >
                {label}
              </text>
            );
          })}
          {download.map((r, i) => {
            const top = y(r);
            return <rect key={i} x={slotX(i, download.length)} y={top} width={barWidth} height={baseline - top} fill={DOWNLOAD} opacity={0.75} />;
          })}
          {disk.length >= 2 && <polyline points={diskPoints} fill="none" stroke={DISK} strokeWidth={1.5} />}
        </svg>
      </div>
    </div>
  );
}
