import { cn } from '../lib/cn';

export interface Tab<T extends string> {
  id: T;
  label: string;
}

/** A row of section tabs in a named navigation region; the current one is marked as the current page. */
export function TabBar<T extends string>({
  tabs,
  current,
  onSelect,
  label,
  className,
}: {
  tabs: readonly Tab<T>[];
  current: T;
  onSelect: (id: T) => void;
  label: string;
  className?: string;
}) {
  return (
    <nav aria-label={label} className={cn('-mb-px flex gap-1', className)}>
      {tabs.map((tab) => {
        const active = tab.id === current;
        return (
          <button
            key={tab.id}
            type="button"
            aria-current={active ? 'page' : undefined}
            onClick={() => onSelect(tab.id)}
            className={cn(
              'cursor-pointer border-b-2 px-3 pt-1 pb-3 text-sm font-bold transition-colors',
              active ? 'border-brand text-text' : 'border-transparent text-text-muted hover:text-text',
            )}
          >
            {tab.label}
          </button>
        );
      })}
    </nav>
  );
}
