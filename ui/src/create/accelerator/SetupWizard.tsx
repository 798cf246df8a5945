// The four steps from Unity's terms to connected projects. The wizard keeps its own copy of the
// status; every answer replaces it and goes to the screen that opened the wizard.
import { useEffect, useState } from 'react';
import { acceleratorApi } from '../../bridge/commands';
import { errorText } from '../../bridge/core';
import { onEvent } from '../../bridge/events';
import type { AcceleratorDownloadAnswer, AcceleratorView } from '../../bridge/types';
import { Button } from '../../components/Button';
import { ErrorPanel } from '../../components/Fields';
import { Modal } from '../../components/Modal';
import { Progress } from '../../components/Progress';
import { useByteUnits } from '../../lib/byteUnits';
import { formatBytes } from '../../lib/format';
import { cn } from '../../lib/cn';
import { asSentence } from '../../lib/labels';
import { isWindows, percentOf } from './acceleratorRules';
import { ConnectStep } from './ConnectStep';
import { InstallStep } from './InstallStep';
import { useBusyRun } from '../useBusyRun';

export const WIZARD_STEPS = ["Unity's terms", 'Download', 'Install', 'Connect projects'] as const;

/** The steps past the terms wait for them: the download refuses without them. An Accelerator that is installed already can still be connected. */
export function stepReachable(step: number, view: AcceleratorView): boolean {
  if (step === 0 || view.termsAccepted) return true;
  return step >= 2 && view.installed;
}

export interface SetupWizardProps {
  view: AcceleratorView;
  onClose: () => void;
  onChanged: (view: AcceleratorView) => void;
}

export interface WizardContext {
  view: AcceleratorView;
  busy: string | null;
  setError: (error: string | null) => void;
  /** Runs a command under a busy label; a failure becomes the wizard's error. */
  run: <T>(label: string, action: () => Promise<T>) => Promise<T | undefined>;
  take: (view: AcceleratorView) => void;
  next: () => void;
  /** Goes back to the terms. */
  toTerms: () => void;
  /** The download of this visit, if any. */
  download: AcceleratorDownloadAnswer | null;
  setDownload: (answer: AcceleratorDownloadAnswer) => void;
}

export function SetupWizard({ view: initial, onClose, onChanged }: SetupWizardProps) {
  const [view, setView] = useState(initial);
  const [step, setStep] = useState(initial.installed ? 3 : initial.termsAccepted ? 1 : 0);
  const { busy, error, setError, run } = useBusyRun();
  const [download, setDownload] = useState<AcceleratorDownloadAnswer | null>(null);
  const take = (next: AcceleratorView) => {
    setView(next);
    onChanged(next);
  };
  const ctx: WizardContext = {
    view,
    busy,
    setError,
    run,
    take,
    next: () => setStep((s) => Math.min(s + 1, WIZARD_STEPS.length - 1)),
    toTerms: () => setStep(0),
    download,
    setDownload,
  };
  return (
    <Modal title="Set up Unity Accelerator" wide busy={busy !== null} onClose={onClose}>
      <div className="space-y-4">
        <nav aria-label="Setup steps" className="flex flex-wrap gap-1">
          {WIZARD_STEPS.map((name, i) => (
            <button
              key={name}
              type="button"
              disabled={busy !== null || !stepReachable(i, view)}
              title={stepReachable(i, view) ? undefined : TERMS_FIRST}
              aria-current={i === step ? 'step' : undefined}
              onClick={() => setStep(i)}
              className={cn('rounded-md px-3 py-1 text-sm', i === step ? 'bg-brand text-white' : 'bg-raised text-text-secondary')}
            >
              {name}
            </button>
          ))}
        </nav>
        {step === 0 && <TermsStep ctx={ctx} />}
        {step === 1 && <DownloadStep ctx={ctx} />}
        {step === 2 && <InstallStep ctx={ctx} />}
        {step === 3 && <ConnectStep ctx={ctx} onDone={onClose} />}
        <ErrorPanel error={error} />
      </div>
    </Modal>
  );
}

const TERMS_FIRST = "Accept Unity's terms first";

function TermsStep({ ctx }: { ctx: WizardContext }) {
  const { view, busy } = ctx;
  const [ticked, setTicked] = useState(view.termsAccepted);
  const accept = async () => {
    const next = await ctx.run('Saving', () => acceleratorApi.acceptTerms(true));
    if (next) {
      ctx.take(next);
      ctx.next();
    }
  };
  const open = (what: 'terms' | 'teams-terms' | 'docs') => void acceleratorApi.open(what).catch((err: unknown) => ctx.setError(errorText(err)));
  return (
    <div className="space-y-3 text-sm">
      <h3 className="font-bold">What Unity Accelerator does</h3>
      <p>
        Unity Accelerator is Unity's own cache for imported assets, compiled shader variants and compressed textures. It runs as a small
        service on this PC. Every Unity project pointed at it fetches finished work from the cache instead of redoing it, so switching
        between your projects, reimporting after a Library reset, and shader compiles all get faster.
      </p>
      <p>
        It uses disk space: plan on roughly one project's Library folder per project, and it trims its oldest items itself when the drive runs
        low. You can see and clear what it holds from the launcher at any time.
      </p>
      <div className="space-y-2 rounded-md bg-raised px-4 py-3">
        <p className="font-bold">Unity's software, under Unity's terms</p>
        <p>
          Unity Accelerator is made and licensed by Unity Technologies. Unity states that its use is subject to the Unity Terms of Service,
          which include the Unity Teams Additional Terms. The launcher does not bundle, mirror or change it: it downloads Unity's own installer
          from Unity's download server when you ask, and{' '}
          {view.canInstallHere ? 'runs it as Unity ships it.' : 'shows you the command that runs it as Unity ships it.'}
        </p>
        <div className="flex flex-wrap gap-3">
          <Button size="sm" variant="link" onClick={() => open('terms')}>
            Unity Terms of Service
          </Button>
          <Button size="sm" variant="link" onClick={() => open('teams-terms')}>
            Unity Teams Additional Terms
          </Button>
          <Button size="sm" variant="link" onClick={() => open('docs')}>
            Unity Accelerator manual
          </Button>
        </div>
      </div>
      <label className="flex gap-2">
        <input type="checkbox" checked={ticked} onChange={(e) => setTicked(e.target.checked)} />
        <span>I have read and accept the Unity Terms of Service, including the Unity Teams Additional Terms, for my use of Unity Accelerator.</span>
      </label>
      {view.termsAccepted && ticked ? (
        <Button onClick={ctx.next}>Continue</Button>
      ) : (
        <Button disabled={!ticked || busy !== null} onClick={() => void accept()}>
          Accept and continue
        </Button>
      )}
    </div>
  );
}

function DownloadStep({ ctx }: { ctx: WizardContext }) {
  const { view, busy } = ctx;
  const units = useByteUnits();
  const answer = ctx.download;
  const [downloading, setDownloading] = useState(false);
  const [progress, setProgress] = useState<{ done: number; total: number | null } | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => (downloading ? onEvent('accelerator-progress', setProgress) : undefined), [downloading]);
  const release = view.release;
  const downloaded = answer !== null || !!view.installerPath;

  const download = async () => {
    setDownloading(true);
    setProgress(null);
    setFailure(null);
    try {
      ctx.setDownload(await acceleratorApi.download());
    } catch (err) {
      setFailure(errorText(err));
      return;
    } finally {
      setDownloading(false);
    }
    const next = await ctx.run('Checking', () => acceleratorApi.status(true));
    if (next) ctx.take(next);
  };
  const reload = async () => {
    const next = await ctx.run('Checking', () => acceleratorApi.status(true));
    if (next) ctx.take(next);
  };
  const unsignedHere = answer !== null && !answer.signature.unity && isWindows(view);
  if (!view.termsAccepted) {
    return (
      <div className="space-y-3 text-sm">
        <h3 className="font-bold">Download Unity's installer</h3>
        <p>{TERMS_FIRST}: the launcher downloads Unity's installer only once you have accepted them.</p>
        <Button onClick={ctx.toTerms}>Back to Unity's terms</Button>
      </div>
    );
  }
  return (
    <div className="space-y-3 text-sm">
      <h3 className="font-bold">Download Unity's installer</h3>
      {release && (
        <p>
          Unity Accelerator {release.version} (released {release.date}), fetched straight from Unity's download server. Nothing is installed
          yet.
        </p>
      )}
      <div className="flex flex-wrap items-center gap-3 rounded-md bg-raised px-4 py-3">
        <div className="min-w-0 flex-1">
          <p className="font-bold">{release?.fileName}</p>
          <p className="type-mono type-small truncate">{release?.url}</p>
        </div>
        <Button size="sm" disabled={downloading || busy !== null} onClick={() => void download()}>
          {downloading ? 'Downloading…' : downloaded ? 'Download again' : 'Download from Unity'}
        </Button>
      </div>
      {downloading && (
        <div className="space-y-1">
          <Progress value={progress?.total ? percentOf(progress.done, progress.total) : null} label="Installer download" />
          <p className="type-small">
            {progress
              ? `${formatBytes(progress.done, units)}${progress.total ? ` of ${formatBytes(progress.total, units)}` : ''}`
              : 'Connecting to Unity'}
          </p>
        </div>
      )}
      {answer && <p>{signatureLine(answer, formatBytes(answer.bytes, units))}</p>}
      {!answer && view.installerPath && (
        <p>
          Already downloaded: <span className="type-mono">{view.installerPath}</span>
        </p>
      )}
      <ErrorPanel error={failure} title="The download did not finish" />
      <p className="type-small">
        A newer release may be on{' '}
        <Button size="xs" variant="link" onClick={() => void acceleratorApi.open('downloads').catch(console.error)}>
          Unity's download page
        </Button>
        ; the launcher offers the version it has checked.
      </p>
      <div className="flex gap-2">
        <Button variant="outline" disabled={busy !== null || downloading} onClick={() => void reload()}>
          Check again
        </Button>
        <Button disabled={downloading || !downloaded || unsignedHere} onClick={ctx.next}>
          Continue
        </Button>
      </div>
    </div>
  );
}

export function signatureLine(answer: AcceleratorDownloadAnswer, size: string): string {
  const s = answer.signature;
  if (s.unity) return `Signed by ${s.signer}: this is Unity's installer (${size}).`;
  if (s.state === 'unchecked') return `Downloaded (${size}). ${s.reason ? asSentence(s.reason) : ''}`.trim();
  return `This file is not signed by Unity${s.signer ? ` (signed by ${s.signer})` : ''}: ${s.reason || 'it will not be run'}. Try the download again, or get the installer from Unity's download page.`;
}
