import { Download } from 'lucide-react';
import { useLauncher } from '../store/LauncherProvider';

/** The title bar's call to install a launcher update, with the last apply's error beside it. */
export function LauncherUpdateButton() {
  const { selfUpdate, selfUpdateInstalling, selfUpdateError, applyLauncherSelfUpdate } = useLauncher();
  if (!selfUpdate?.available || selfUpdateInstalling) return null;
  const version = selfUpdate.latest_version;
  return (
    <div className="flex min-w-0 items-center gap-2">
      {selfUpdateError && (
        <span className="max-w-[280px] truncate text-xs font-semibold text-attention-text" title={selfUpdateError} role="alert">
          {selfUpdateError}
        </span>
      )}
      <button
        type="button"
        className="inline-flex h-7 shrink-0 cursor-pointer items-center gap-1.5 rounded-full bg-attention px-3 text-xs font-bold whitespace-nowrap text-white hover:brightness-110 [&_svg]:size-3.5"
        title={version ? `Restart and install launcher ${version}` : 'Restart and install the update'}
        onClick={() => void applyLauncherSelfUpdate()}
      >
        <Download aria-hidden />
        Update launcher
      </button>
    </div>
  );
}
