import { Info, TriangleAlert } from 'lucide-react';
import type { HTMLAttributes, ReactNode } from 'react';
import { cn } from '../lib/cn';

export type AlertVariant = 'default' | 'info' | 'attention' | 'destructive';

const VARIANTS: Record<AlertVariant, string> = {
  default: 'bg-raised border-line-strong text-text-secondary',
  info: 'bg-info/10 border-info/40 text-info',
  attention: 'bg-attention/10 border-attention/40 text-attention-text',
  destructive: 'bg-attention/10 border-attention/40 text-attention-text',
};

export interface AlertProps extends HTMLAttributes<HTMLDivElement> {
  variant?: AlertVariant;
  icon?: ReactNode;
}

export function Alert({ variant = 'default', icon, className, children, ...rest }: AlertProps) {
  const shown =
    icon ?? (variant === 'attention' || variant === 'destructive' ? <TriangleAlert aria-hidden /> : <Info aria-hidden />);
  return (
    <div
      role="alert"
      className={cn('flex gap-3 rounded-md border px-4 py-3 text-sm [&>svg]:mt-0.5 [&>svg]:size-4 [&>svg]:shrink-0', VARIANTS[variant], className)}
      {...rest}
    >
      {shown}
      <div className="min-w-0 flex-1">{children}</div>
    </div>
  );
}

export function AlertTitle({ className, ...rest }: HTMLAttributes<HTMLParagraphElement>) {
  return <p className={cn('font-extrabold text-text', className)} {...rest} />;
}

export function AlertDescription({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return <div className={cn('mt-0.5 text-sm', className)} {...rest} />;
}
