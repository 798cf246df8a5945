import { Settings, X } from 'lucide-react';
import { Button } from '../components/Button';
import { Wordmark } from '../components/Marks';
import { cn } from '../lib/cn';
import { useLauncher } from '../store/LauncherProvider';
import { deepDragRegion, dragRegion } from './drag';
import { closeWindow } from './closeWindow';
import { useCloseLabel } from './closeLabel';
import { LauncherUpdateButton } from './LauncherUpdateButton';
import { viewTitle } from './viewTitle';

export function TitleBar({ className }: { className?: string }) {
  const { view, selectedGame } = useLauncher();
  const close = useCloseLabel();
  return (
    <header {...dragRegion} className={cn('flex h-chrome shrink-0 items-center gap-3 border-b border-line-hairline bg-chrome pr-2 pl-4', className)}>
      <Wordmark {...dragRegion} className="h-[22px] w-auto" />
      <span {...dragRegion} className="text-[13px] font-bold tracking-[0.02em] text-text-muted">
        Launcher
      </span>
      <span {...dragRegion} aria-hidden className="mx-1 h-5 w-px bg-line-control" />
      {view === 'settings' && (
        <span {...deepDragRegion} className="text-text-muted">
          <Settings aria-hidden className="size-4" />
        </span>
      )}
      <span {...dragRegion} className="min-w-0 truncate text-sm font-extrabold text-text" data-testid="view-title">
        {viewTitle(view, selectedGame)}
      </span>
      <LauncherUpdateButton />
      <div {...dragRegion} className="min-w-4 flex-1 self-stretch" />
      <Button variant="ghost" size="icon-sm" aria-label={close} title={close} onClick={closeWindow}>
        <X aria-hidden />
      </Button>
    </header>
  );
}
