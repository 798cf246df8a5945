import { useState } from 'react';
import { cn } from '../lib/cn';
import { initials } from '../lib/initials';
import { LogoMark } from './Marks';

export type AvatarSize = 24 | 32 | 36 | 40 | 72 | 112;

const ROUNDING: Record<AvatarSize, string> = {
  24: 'rounded-[6px]',
  32: 'rounded-[8px]',
  36: 'rounded-[9px]',
  40: 'rounded-[10px]',
  72: 'rounded-[16px]',
  112: 'rounded-[24px]',
};

export interface AvatarProps {
  src?: string | null;
  /** The name the initials come from; none shows the logo mark. */
  name?: string | null;
  size?: AvatarSize;
  round?: boolean;
  /** Told once per address whose picture failed to load. */
  onFailed?: (url: string) => void;
  className?: string;
}

// Addresses whose picture failed: never tried again while the page lives.
const failedPictures = new Set<string>();

export function Avatar({ src, name, size = 32, round, onFailed, className }: AvatarProps) {
  const [, redraw] = useState(0);
  const picture = src && !failedPictures.has(src) ? src : null;
  const text = name?.trim() ? initials(name) : null;
  return (
    <span
      className={cn(
        'relative inline-flex shrink-0 items-center justify-center overflow-hidden font-extrabold text-white select-none',
        round ? 'rounded-full' : ROUNDING[size],
        picture ? 'bg-raised' : text ? 'bg-brand-blue' : 'bg-brand',
        className,
      )}
      style={{ width: size, height: size, fontSize: Math.max(10, Math.round(size * 0.38)) }}
    >
      {picture ? (
        <img
          src={picture}
          alt=""
          draggable={false}
          className="size-full object-cover"
          onError={() => {
            failedPictures.add(picture);
            redraw((n) => n + 1);
            onFailed?.(picture);
          }}
        />
      ) : text ? (
        <span aria-hidden>{text}</span>
      ) : (
        <LogoMark tone="white" className="h-[55%] w-auto" />
      )}
    </span>
  );
}

/** Forgets failed pictures; for tests. */
export function resetFailedPictures(): void {
  failedPictures.clear();
}
