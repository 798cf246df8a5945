import type { HTMLAttributes } from 'react';
import { cn } from '../lib/cn';

export type TagVariant = 'info' | 'attention' | 'neutral' | 'lilac' | 'brand';

const TAGS: Record<TagVariant, string> = {
  info: 'border-info/60 text-info',
  attention: 'border-attention/60 text-attention-text',
  neutral: 'border-transparent bg-chip text-text-secondary',
  lilac: 'border-lilac/60 text-lilac',
  brand: 'border-brand text-white',
};

export function Tag({ variant = 'neutral', className, ...rest }: HTMLAttributes<HTMLSpanElement> & { variant?: TagVariant }) {
  return (
    <span
      className={cn('inline-flex items-center gap-1 rounded-full border px-2.5 py-0.5 text-xs font-extrabold whitespace-nowrap', TAGS[variant], className)}
      {...rest}
    />
  );
}

export function Badge({ className, ...rest }: HTMLAttributes<HTMLSpanElement>) {
  return (
    <span
      className={cn('inline-flex items-center rounded-sm bg-info px-1.5 py-px text-[11px] font-extrabold text-black uppercase', className)}
      {...rest}
    />
  );
}

export interface CountBadgeProps extends HTMLAttributes<HTMLSpanElement> {
  count: number | string;
}

export function CountBadge({ count, className, ...rest }: CountBadgeProps) {
  return (
    <span
      className={cn(
        'inline-flex h-[18px] min-w-[18px] items-center justify-center rounded-full bg-brand px-1.5 text-[11px] leading-none font-extrabold text-white tabular-nums',
        className,
      )}
      {...rest}
    >
      {count}
    </span>
  );
}

export type StatusTone = 'info' | 'attention' | 'lilac' | 'brand' | 'offline';

const DOTS: Record<StatusTone, string> = {
  info: 'bg-info',
  attention: 'bg-attention',
  lilac: 'bg-lilac',
  brand: 'bg-brand',
  offline: 'bg-text-label',
};

export function StatusDot({ tone = 'info', className, ...rest }: HTMLAttributes<HTMLSpanElement> & { tone?: StatusTone }) {
  return <span className={cn('inline-block size-2 shrink-0 rounded-full', DOTS[tone], className)} {...rest} />;
}
