import { Download } from 'lucide-react';
import type { ReactNode } from 'react';
import { WebsiteLinkText } from '../components/WebsiteLinkText';
import { cn } from '../lib/cn';
import { manualUpdateLine, manualUpdateText } from '../lib/launcherUpdate';
import { useLauncher } from '../store/LauncherProvider';

// One line, cut with an ellipsis, the whole text as its tooltip. Beside the button it keeps to
// 280 px; in the button's place it has room for what failed and when it is tried again.
function UpdateError({ text, wide = false, tooltip, children }: { text: string; wide?: boolean; tooltip?: string; children?: ReactNode }) {
  return (
    <span
      className={cn('truncate text-xs font-semibold text-attention-text', wide ? 'max-w-[560px]' : 'max-w-[280px]')}
      title={tooltip ?? text}
      role="alert"
    >
      {children ?? text}
    </span>
  );
}

/**
 * The title bar's call to install a launcher update, with the last apply's error beside it; in
 * its place, why an offered build was held back and when it is tried again.
 */
export function LauncherUpdateButton() {
  const { selfUpdate, selfUpdateInstalling, selfUpdateError, selfUpdateManual, applyLauncherSelfUpdate } = useLauncher();
  if (selfUpdateInstalling) return null;
  if (!selfUpdate?.available) {
    return selfUpdate?.held_back_version && selfUpdate.error ? <UpdateError text={selfUpdate.error} wide /> : null;
  }
  // A launcher that cannot install its updates offers none: it says where the new version is.
  if (selfUpdateManual) {
    const line = manualUpdateLine(selfUpdate);
    return (
      <UpdateError text={line} tooltip={manualUpdateText(selfUpdate, selfUpdateManual)} wide>
        <WebsiteLinkText text={line} />
      </UpdateError>
    );
  }
  const version = selfUpdate.latest_version;
  return (
    <div className="flex min-w-0 items-center gap-2">
      {selfUpdateError && <UpdateError text={selfUpdateError} />}
      <button
        type="button"
        className="inline-flex h-7 shrink-0 cursor-pointer items-center gap-1.5 rounded-full bg-attention px-3 text-xs font-bold whitespace-nowrap text-black hover:brightness-110 [&_svg]:size-3.5"
        title={version ? `Restart and install launcher ${version}` : 'Restart and install the update'}
        onClick={() => void applyLauncherSelfUpdate()}
      >
        <Download aria-hidden />
        Update launcher
      </button>
    </div>
  );
}
