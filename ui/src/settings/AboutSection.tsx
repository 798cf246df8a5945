import { Download, Info, RefreshCw, ScrollText } from 'lucide-react';
import type { ReactNode } from 'react';
import type { AppConfig, SettingsView } from '../bridge/types';
import { Button } from '../components/Button';
import { FieldError } from '../components/Fields';
import { SettingsBlock, SettingsSection } from '../components/Settings';
import { WebsiteLinkText } from '../components/WebsiteLinkText';
import { cn } from '../lib/cn';
import { launcherUpdateStatusText, manualUpdateText, updateLabel } from '../lib/launcherUpdate';
import { useLauncher } from '../store/LauncherProvider';
import { unlockHint } from './devUnlock';

function Fact({ term, children }: { term: string; children: ReactNode }) {
  return (
    <>
      <dt className="type-field-label self-center">{term}</dt>
      <dd className="type-mono min-w-0 text-text-secondary">{children}</dd>
    </>
  );
}

export function AboutSection({
  config,
  snapshot,
  unlockCount,
  onVersionClick,
  onViewAcknowledgements,
}: {
  config: AppConfig | null;
  snapshot: SettingsView | null;
  unlockCount: number;
  onVersionClick: () => void;
  onViewAcknowledgements: () => void;
}) {
  const {
    selfUpdate,
    selfUpdateChecking,
    selfUpdateCheckedAt,
    selfUpdateError,
    selfUpdateManual,
    checkLauncherSelfUpdate,
    applyLauncherSelfUpdate,
  } = useLauncher();
  const hint = unlockHint(unlockCount);
  // An update this launcher cannot install is not offered: which version, why, and where it is.
  const installable = selfUpdate?.available === true && !selfUpdateManual;
  const manual = selfUpdate?.available && selfUpdateManual ? manualUpdateText(selfUpdate, selfUpdateManual) : null;
  // A check that failed is said by the status line in the launcher's words; a build held back
  // says itself what failed and when it is tried again.
  const checkError = manual ?? selfUpdateError ?? (selfUpdate?.error && !selfUpdate.available && selfUpdate.held_back_version ? selfUpdate.error : null);
  const unlockable = snapshot !== null && !snapshot.dev_mode;

  return (
    <div className="space-y-5">
      <SettingsSection
        title="About"
        icon={<Info aria-hidden />}
        actions={
          installable ? (
            <Button size="sm" title="Restarts the launcher" onClick={() => void applyLauncherSelfUpdate()}>
              <Download aria-hidden />
              {updateLabel(selfUpdate)}
            </Button>
          ) : (
            <Button variant="secondary" size="sm" disabled={selfUpdateChecking} onClick={() => void checkLauncherSelfUpdate()}>
              <RefreshCw aria-hidden className={cn(selfUpdateChecking && 'animate-spin')} />
              Check for updates
            </Button>
          )
        }
      >
        <SettingsBlock>
          <dl className="grid grid-cols-[112px_1fr] gap-x-4 gap-y-2.5">
            <Fact term="Version">
              {/* Not selectable: clicks on it count towards unlocking developer mode. */}
              <span
                role="button"
                tabIndex={unlockable ? 0 : -1}
                aria-disabled={!unlockable}
                data-testid="about-version"
                onClick={onVersionClick}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' || e.key === ' ') {
                    e.preventDefault();
                    onVersionClick();
                  }
                }}
                className="cursor-default select-none"
              >
                {config?.app_version ? `v${config.app_version}` : '-'}
              </span>
              {hint && (
                <>
                  {' '}
                  <span className="ml-1 font-sans text-xs font-bold text-lilac">{hint}</span>
                </>
              )}
            </Fact>
            <Fact term="Build">{config?.git_hash || '-'}</Fact>
            <Fact term="Date">{config?.build_date || '-'}</Fact>
            <Fact term="Updates">
              {/* The cause of a failed check, in the transfer's own words, only as the tooltip. */}
              <span className="font-sans text-sm" title={selfUpdate?.error && !selfUpdate.available ? selfUpdate.error : undefined}>
                {launcherUpdateStatusText(selfUpdate, selfUpdateChecking, selfUpdateCheckedAt)}
              </span>
            </Fact>
          </dl>
          {checkError && (
            <FieldError className="mt-3">
              <WebsiteLinkText text={checkError} />
            </FieldError>
          )}
        </SettingsBlock>
      </SettingsSection>

      <SettingsSection
        title="Acknowledgements"
        icon={<ScrollText aria-hidden />}
        description="Third-party open-source notices for the code bundled in this launcher."
        actions={
          <Button variant="secondary" size="sm" onClick={onViewAcknowledgements}>
            View
          </Button>
        }
      />
    </div>
  );
}
