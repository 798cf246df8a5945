import type { ReactNode } from 'react';
import { cn } from '../lib/cn';
import { LogoMark } from './Marks';

export interface EmptyStateProps {
  title: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
  /** The white mark at 60 % instead of the purple one. */
  white?: boolean;
  className?: string;
}

export function EmptyState({ title, description, action, white, className }: EmptyStateProps) {
  return (
    <div
      className={cn(
        'flex flex-col items-center justify-center gap-3 rounded-lg border border-dashed border-line-control px-8 py-12 text-center',
        className,
      )}
    >
      <LogoMark tone={white ? 'white' : 'purple'} className={cn('h-12 w-auto', white && 'opacity-60')} />
      <p className="type-card-title text-text">{title}</p>
      {description && <p className="type-small max-w-md">{description}</p>}
      {action && <div className="mt-1">{action}</div>}
    </div>
  );
}
