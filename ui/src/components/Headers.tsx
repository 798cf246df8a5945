import type { ReactNode } from 'react';
import hero from '../assets/hero.webp';
import { cn } from '../lib/cn';

export interface PageHeaderProps {
  title: ReactNode;
  actions?: ReactNode;
  tabs?: ReactNode;
  className?: string;
}

/** The band at the top of a view: title and actions on one row, tabs below. */
export function PageHeader({ title, actions, tabs, className }: PageHeaderProps) {
  return (
    <header className={cn('border-b border-line-hairline bg-header px-page pt-7', tabs ? 'pb-0' : 'pb-6', className)}>
      <div className="flex items-center gap-4">
        <h1 className="type-page-title min-w-0 flex-1 truncate">{title}</h1>
        {actions && <div className="flex shrink-0 items-center gap-2">{actions}</div>}
      </div>
      {tabs && <div className="mt-5">{tabs}</div>}
    </header>
  );
}

export interface HeroHeaderProps {
  name: ReactNode;
  subtitle?: ReactNode;
  /** Name at the top of the band rather than at its bottom. */
  raised?: boolean;
  className?: string;
  children?: ReactNode;
}

export function HeroHeader({ name, subtitle, raised, className, children }: HeroHeaderProps) {
  return (
    <section className={cn('relative isolate overflow-hidden bg-header', className)}>
      <img src={hero} alt="" draggable={false} className="absolute inset-0 -z-10 size-full object-cover" />
      <div
        aria-hidden
        className="absolute inset-0 -z-10"
        style={{ background: 'linear-gradient(to top, hsl(var(--header)) 0%, transparent 45%)' }}
      />
      <div className={cn('flex h-full flex-col px-page py-8', raised ? 'justify-start' : 'justify-end')}>
        {/* The display style sets its lines at the font size, tighter than the glyphs reach: the
            padding takes the clipping box out to the font's own line height (its descenders),
            and the margin gives the space back. */}
        <h1 className="type-display -my-[0.12em] truncate py-[0.12em]" title={typeof name === 'string' ? name : undefined}>
          {name}
        </h1>
        {subtitle && <p className="type-section-label mt-3">{subtitle}</p>}
      </div>
      {children}
    </section>
  );
}
