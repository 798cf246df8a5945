import { ChevronDown } from 'lucide-react';
import { useId, type ReactNode, type SelectHTMLAttributes } from 'react';
import { cn } from '../lib/cn';

export interface SettingsSectionProps {
  title: ReactNode;
  icon?: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
  className?: string;
  children?: ReactNode;
}

/** A card whose title names the region. */
export function SettingsSection({ title, icon, description, actions, className, children }: SettingsSectionProps) {
  const titleId = useId();
  return (
    <section aria-labelledby={titleId} className={cn('rounded-lg border border-line-card bg-panel', className)}>
      <div className="flex items-start gap-3 px-5 pt-4 pb-3">
        {icon && <div className="mt-0.5 text-lilac [&_svg]:size-[18px]">{icon}</div>}
        <div className="min-w-0 flex-1">
          <h2 id={titleId} className="type-card-title">
            {title}
          </h2>
          {description && <p className="type-small mt-1">{description}</p>}
        </div>
        {actions && <div className="flex shrink-0 items-center gap-2">{actions}</div>}
      </div>
      {children && <div className="divide-y divide-line-hairline border-t border-line-hairline">{children}</div>}
    </section>
  );
}

export interface SettingsRowProps {
  label: ReactNode;
  description?: ReactNode;
  /** The id of the control, so that the label names it. */
  controlId?: string;
  leading?: ReactNode;
  control?: ReactNode;
  below?: ReactNode;
}

export function SettingsRow({ label, description, controlId, leading, control, below }: SettingsRowProps) {
  return (
    <div className="px-5 py-3.5">
      <div className="flex items-center gap-4">
        {leading}
        <div className="min-w-0 flex-1">
          {controlId ? (
            <label htmlFor={controlId} className="font-bold text-text">
              {label}
            </label>
          ) : (
            <p className="font-bold text-text">{label}</p>
          )}
          {description && <p className="type-small mt-0.5">{description}</p>}
        </div>
        {control && <div className="shrink-0">{control}</div>}
      </div>
      {below && <div className="mt-3">{below}</div>}
    </div>
  );
}

export function SettingsBlock({ className, children }: { className?: string; children?: ReactNode }) {
  return <div className={cn('px-5 py-3.5', className)}>{children}</div>;
}

export function SettingsSelect({ className, id, ...rest }: SelectHTMLAttributes<HTMLSelectElement>) {
  const fallback = useId();
  return (
    <div className="relative inline-flex">
      <select
        id={id ?? fallback}
        className={cn(
          'h-[34px] cursor-pointer appearance-none rounded-md border border-line-field bg-control pr-9 pl-3 text-sm font-semibold text-text hover:bg-chip disabled:cursor-not-allowed disabled:opacity-60',
          className,
        )}
        {...rest}
      />
      <ChevronDown aria-hidden className="pointer-events-none absolute top-1/2 right-2.5 size-4 -translate-y-1/2 text-text-muted" />
    </div>
  );
}
