import type { ComponentProps } from 'react';
import { cn } from '../lib/cn';

export type ButtonVariant =
  | 'default'
  | 'action'
  | 'destructive'
  | 'secondary'
  | 'outline'
  | 'outline-brand'
  | 'ghost'
  | 'danger'
  | 'link';
export type ButtonSize = 'default' | 'sm' | 'xs' | 'lg' | 'action' | 'icon' | 'icon-sm' | 'icon-xs';

const VARIANTS: Record<ButtonVariant, string> = {
  default: 'bg-brand text-white hover:bg-brand/90',
  action:
    'bg-action text-white font-extrabold uppercase tracking-[0.04em] hover:brightness-110 disabled:bg-none disabled:bg-raised disabled:border disabled:border-line-strong disabled:text-text-muted',
  destructive: 'bg-attention text-black hover:bg-attention/90',
  secondary: 'bg-control text-text border border-line-strong hover:bg-chip',
  outline: 'bg-control text-text border border-line-control hover:bg-chip',
  'outline-brand': 'bg-transparent text-text border border-brand hover:bg-brand/15',
  ghost: 'bg-transparent text-text-secondary hover:bg-raised hover:text-text',
  danger: 'bg-transparent text-attention-text hover:bg-attention/10',
  link: 'bg-transparent text-info underline-offset-4 hover:underline px-0 h-auto',
};

const SIZES: Record<ButtonSize, string> = {
  default: 'h-10 px-4 text-sm',
  sm: 'h-[34px] px-3 text-sm',
  xs: 'h-[30px] px-2.5 text-xs',
  lg: 'h-11 px-6 text-[15px]',
  action: 'h-[50px] px-8 text-[17px] uppercase',
  icon: 'size-10',
  'icon-sm': 'size-[34px]',
  'icon-xs': 'size-7',
};

export interface ButtonProps extends ComponentProps<'button'> {
  variant?: ButtonVariant;
  size?: ButtonSize;
}

export function Button({ variant = 'default', size = 'default', className, type = 'button', ...rest }: ButtonProps) {
  return (
    <button
      type={type}
      className={cn(
        'inline-flex shrink-0 cursor-pointer items-center justify-center gap-2 rounded-md font-bold whitespace-nowrap transition-colors disabled:cursor-not-allowed disabled:opacity-60 [&_svg]:size-4 [&_svg]:shrink-0',
        VARIANTS[variant],
        variant === 'link' ? '' : SIZES[size],
        className,
      )}
      {...rest}
    />
  );
}
