import { X } from 'lucide-react';
import type { ReactNode } from 'react';
import { Button } from '../components/Button';
import { Wordmark } from '../components/Marks';
import { dragRegion } from './drag';
import { closeWindow } from './closeWindow';
import { useCloseLabel } from './closeLabel';

/** The full-window layout of the sign-in and start-up screens; all but their controls moves the window. */
export function FullWindowScreen({ labelledBy, topActions, children, footer }: {
  labelledBy: string;
  topActions?: ReactNode;
  children: ReactNode;
  footer?: ReactNode;
}) {
  const close = useCloseLabel();
  return (
    <div
      {...dragRegion}
      className="relative flex h-full flex-col overflow-hidden bg-canvas"
      style={{
        backgroundImage:
          'radial-gradient(60% 55% at 78% 18%, hsl(var(--brand) / 0.22), transparent 70%), radial-gradient(50% 50% at 12% 90%, hsl(var(--brand-blue) / 0.2), transparent 70%)',
      }}
    >
      <div {...dragRegion} className="flex min-h-0 flex-1 items-center justify-center px-8 pb-16">
        <section {...dragRegion} aria-live="polite" aria-labelledby={labelledBy} className="flex w-full max-w-[420px] flex-col items-start">
          <div {...dragRegion} className="mb-10 flex items-center gap-3">
            <Wordmark {...dragRegion} className="h-10 w-auto" />
            <span {...dragRegion} className="text-lg font-bold text-text-muted">
              Launcher
            </span>
          </div>
          {children}
        </section>
      </div>
      {/* After the content in the page, so that Tab reaches the window's controls last; drawn on top. */}
      <div {...dragRegion} className="order-first flex h-chrome shrink-0 items-center gap-2 pr-2 pl-4">
        <div {...dragRegion} className="flex-1 self-stretch" />
        {topActions}
        <Button variant="ghost" size="icon-sm" aria-label={close} title={close} onClick={closeWindow}>
          <X aria-hidden />
        </Button>
      </div>
      {footer}
    </div>
  );
}
