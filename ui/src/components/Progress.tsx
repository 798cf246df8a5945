import type { CSSProperties } from 'react';
import { cn } from '../lib/cn';

export function Spinner({ size = 26, className, label }: { size?: number; className?: string; label?: string }) {
  const stroke = Math.max(2, Math.round(size * 0.12));
  const r = (size - stroke) / 2;
  return (
    <svg
      width={size}
      height={size}
      viewBox={`0 0 ${size} ${size}`}
      className={cn('shrink-0 animate-spin', className)}
      role={label ? 'status' : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
    >
      <circle cx={size / 2} cy={size / 2} r={r} fill="none" stroke="hsl(var(--line-control))" strokeWidth={stroke} />
      <circle
        cx={size / 2}
        cy={size / 2}
        r={r}
        fill="none"
        stroke="hsl(var(--info))"
        strokeWidth={stroke}
        strokeLinecap="round"
        strokeDasharray={`${Math.PI * r * 0.5} ${Math.PI * r * 2}`}
      />
    </svg>
  );
}

export const clampPercent = (value: number) => (Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 0);

export interface ProgressRingProps {
  percent: number;
  size?: number;
  variant?: 'ring' | 'pie';
  indeterminate?: boolean;
  /** Shows the percent, rounded down, in the centre. */
  showLabel?: boolean;
  label?: string;
  className?: string;
}

export function ProgressRing({
  percent,
  size = 40,
  variant = 'ring',
  indeterminate = false,
  showLabel = false,
  label,
  className,
}: ProgressRingProps) {
  const value = clampPercent(percent);
  const c = size / 2;
  // A pie is a ring whose stroke reaches the centre.
  const stroke = variant === 'pie' ? size / 2 : size * 0.22;
  const r = variant === 'pie' ? size / 4 : (size - stroke) / 2;
  const circumference = 2 * Math.PI * r;
  const shown = indeterminate ? 25 : value;
  return (
    <span
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={indeterminate ? undefined : Math.round(value)}
      className={cn('relative inline-flex shrink-0 items-center justify-center', className)}
      style={{ width: size, height: size }}
    >
      <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`} className={cn(indeterminate && 'animate-spin')} aria-hidden>
        {variant === 'pie' ? (
          <circle cx={c} cy={c} r={c} fill="hsl(var(--line-control))" />
        ) : (
          <circle cx={c} cy={c} r={r} fill="none" stroke="hsl(var(--line-control))" strokeWidth={stroke} />
        )}
        <circle
          cx={c}
          cy={c}
          r={r}
          fill="none"
          stroke="hsl(var(--info))"
          strokeWidth={stroke}
          strokeDasharray={`${(circumference * shown) / 100} ${circumference}`}
          transform={`rotate(-90 ${c} ${c})`}
        />
      </svg>
      {showLabel && !indeterminate && (
        <span className="absolute font-mono font-bold text-text" style={{ fontSize: Math.max(10, Math.round(size * 0.24)) }}>
          {Math.floor(value)}%
        </span>
      )}
    </span>
  );
}

export interface ProgressProps {
  /** 0 to 100; absent while indeterminate. */
  value?: number | null;
  tone?: 'info' | 'action';
  label?: string;
  className?: string;
  style?: CSSProperties;
}

export function Progress({ value, tone = 'info', label, className, style }: ProgressProps) {
  const determinate = value !== null && value !== undefined;
  const fill = tone === 'action' ? 'bg-action' : 'bg-info';
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={determinate ? Math.round(clampPercent(value)) : undefined}
      className={cn('relative h-2 w-full overflow-hidden rounded-[2px] bg-line-card', className)}
      style={style}
    >
      {determinate ? (
        <div className={cn('h-full rounded-[2px] transition-[width] duration-300', fill)} style={{ width: `${clampPercent(value)}%` }} />
      ) : (
        <div className={cn('absolute inset-y-0 left-0 w-1/4 animate-sweep rounded-[2px]', fill)} />
      )}
    </div>
  );
}
