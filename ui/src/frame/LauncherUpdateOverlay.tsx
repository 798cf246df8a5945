import { useEffect, useRef, useState } from 'react';
import { useByteUnits } from '../lib/byteUnits';
import { formatBytes } from '../lib/format';
import { LogoMark, Wordmark } from '../components/Marks';
import { Button } from '../components/Button';
import { Progress } from '../components/Progress';
import { useDialogFocus } from '../components/useDialogFocus';
import { useLauncher } from '../store/LauncherProvider';

/** The percent of a launcher-update download, or null when its total is not known. */
export function launcherUpdatePercent(downloaded: number, total: number | null | undefined): number | null {
  if (!total || total <= 0) return null;
  return Math.min(100, Math.floor((downloaded / total) * 100));
}

/** "12.0 MiB / 80.0 MiB", or the downloaded amount alone without a total. */
export function launcherUpdateBytesText(downloaded: number, total: number | null | undefined): string {
  return total ? `${formatBytes(downloaded, 'binary')} / ${formatBytes(total, 'binary')}` : formatBytes(downloaded, 'binary');
}

/** How long the overlay waits without progress before it offers to step aside. */
export const LAUNCHER_UPDATE_STALL_MS = 90_000;

/**
 * Covers the whole window while the launcher installs its update and restarts. A failed apply
 * lowers it (its error shows beside the update button); one that makes no progress for a while
 * offers to go on using the launcher while it finishes or fails in the background.
 */
export function LauncherUpdateOverlay() {
  const { selfUpdateInstalling, selfUpdate, selfUpdateProgress } = useLauncher();
  useByteUnits();
  const [stalled, setStalled] = useState(false);
  const [dismissed, setDismissed] = useState(false);
  const downloaded = selfUpdateProgress?.downloaded ?? 0;
  const total = selfUpdateProgress?.total;
  const surface = useRef<HTMLDivElement>(null);
  // Above every other dialog; it holds the focus itself until it offers a way out.
  useDialogFocus(surface, { active: selfUpdateInstalling && !dismissed, level: 100, initial: () => surface.current });
  useEffect(() => {
    setStalled(false);
    if (!selfUpdateInstalling) {
      setDismissed(false);
      return;
    }
    const timer = setTimeout(() => setStalled(true), LAUNCHER_UPDATE_STALL_MS);
    return () => clearTimeout(timer);
  }, [selfUpdateInstalling, downloaded]);
  if (!selfUpdateInstalling || dismissed) return null;
  const version = selfUpdate?.latest_version;
  return (
    <div
      ref={surface}
      role="alertdialog"
      aria-modal="true"
      aria-busy="true"
      aria-label="Updating launcher"
      className="fixed inset-0 z-[100] flex flex-col items-center justify-center gap-6 bg-canvas"
      style={{ backgroundImage: 'radial-gradient(circle at 50% 40%, hsl(var(--brand) / 0.25), transparent 60%)' }}
      onKeyDown={(e) => e.stopPropagation()}
      tabIndex={-1}
    >
      <div className="relative flex size-[120px] items-center justify-center">
        <div
          aria-hidden
          className="absolute inset-0 rounded-full border-4 border-line-control border-t-brand"
          style={{ animation: 'spin 1.4s linear infinite' }}
        />
        <LogoMark className="h-12 w-auto" />
      </div>
      <Wordmark tone="white" className="h-6 w-auto" />
      <h1 className="text-2xl font-extrabold tracking-wide uppercase">
        Updating launcher
        {version && (
          <>
            {' to '}
            <span className="font-mono">{version}</span>
          </>
        )}
        …
      </h1>
      <p className="text-sm text-text-muted">Please wait - the launcher will restart automatically.</p>
      <Progress
        label="Launcher update progress"
        value={launcherUpdatePercent(downloaded, total)}
        tone="action"
        className="w-[320px]"
      />
      <p className="font-mono text-xs text-text-muted" data-testid="launcher-update-bytes">
        {launcherUpdateBytesText(downloaded, total)}
      </p>
      {stalled && (
        <div className="flex flex-col items-center gap-2">
          <p className="text-sm text-text-muted">This is taking longer than expected.</p>
          <Button variant="secondary" size="sm" onClick={() => setDismissed(true)}>
            Keep using the launcher
          </Button>
        </div>
      )}
    </div>
  );
}
