import { X } from 'lucide-react';
import type { ComponentProps, HTMLAttributes, MouseEvent, ReactNode } from 'react';
import { cn } from '../lib/cn';
import { Button } from './Button';

export type StripTone = 'brand' | 'info' | 'attention' | 'action';

const STRIPS: Record<StripTone, string> = {
  brand: 'bg-brand',
  info: 'bg-info',
  attention: 'bg-attention',
  action: 'bg-action',
};

export interface DialogOverlayProps extends HTMLAttributes<HTMLDivElement> {
  /** Called for a press on the dimmed backdrop itself, not on what it holds. */
  onBackdropPress?: () => void;
}

/** Dims the window and centres its surface; stacked at the dialogs' level. */
export function DialogOverlay({ onBackdropPress, className, onMouseDown, ...rest }: DialogOverlayProps) {
  return (
    <div
      className={cn('fixed inset-0 z-50 flex items-center justify-center bg-black/65 p-6', className)}
      onMouseDown={(e: MouseEvent<HTMLDivElement>) => {
        onMouseDown?.(e);
        if (e.target === e.currentTarget) onBackdropPress?.();
      }}
      {...rest}
    />
  );
}

export interface DialogSurfaceProps extends ComponentProps<'div'> {
  strip?: StripTone;
  /** In pixels; 448 unless told otherwise. A width class could not override the default one. */
  maxWidth?: number;
}

export function DialogSurface({ strip, maxWidth = 448, className, style, children, ...rest }: DialogSurfaceProps) {
  return (
    <div
      className={cn(
        // At most 640 px high, and never more than the window holds: the body scrolls instead.
        'relative flex max-h-[min(640px,100%)] w-full flex-col overflow-hidden rounded-[10px] border border-line-control bg-modal shadow-dialog',
        className,
      )}
      style={{ maxWidth, ...style }}
      {...rest}
    >
      {strip && <div aria-hidden className={cn('h-1 w-full shrink-0', STRIPS[strip])} />}
      {children}
    </div>
  );
}

export interface DialogHeaderProps extends HTMLAttributes<HTMLDivElement> {
  icon?: ReactNode;
  onClose?: () => void;
  closeLabel?: string;
  closeDisabled?: boolean;
}

export function DialogHeader({ icon, onClose, closeLabel = 'Close', closeDisabled, className, children, ...rest }: DialogHeaderProps) {
  return (
    <div className={cn('flex items-start gap-3 px-6 pt-5 pb-3', className)} {...rest}>
      {icon && (
        <div className="flex size-10 shrink-0 items-center justify-center rounded-md bg-brand/18 text-lilac [&_svg]:size-5">{icon}</div>
      )}
      <div className="min-w-0 flex-1">{children}</div>
      {onClose && (
        <Button
          variant="ghost"
          size="icon-xs"
          aria-label={closeLabel}
          title={closeLabel}
          onClick={onClose}
          disabled={closeDisabled}
          data-dialog-close
        >
          <X aria-hidden />
        </Button>
      )}
    </div>
  );
}

export function DialogTitle({ className, ...rest }: HTMLAttributes<HTMLHeadingElement>) {
  return <h2 className={cn('type-card-title text-text', className)} {...rest} />;
}

export function DialogDescription({ className, ...rest }: HTMLAttributes<HTMLParagraphElement>) {
  return <p className={cn('mt-1 text-sm text-text-muted', className)} {...rest} />;
}

export function DialogBody({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return <div className={cn('min-h-0 flex-1 overflow-y-auto px-6 py-3', className)} {...rest} />;
}

export function DialogFooter({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return <div className={cn('flex justify-end gap-2 border-t border-line-hairline px-6 py-4', className)} {...rest} />;
}
