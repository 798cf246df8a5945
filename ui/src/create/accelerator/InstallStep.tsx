// The wizard's install step: Unity's installer run from here (quick or its own window), or the
// command the user runs where the launcher cannot ask for administrator rights.
import { Check, Copy, Eye, EyeOff } from 'lucide-react';
import { useState } from 'react';
import { acceleratorApi } from '../../bridge/commands';
import { errorText } from '../../bridge/core';
import type { AcceleratorInstallAnswer } from '../../bridge/types';
import { Button } from '../../components/Button';
import { ErrorPanel, Input } from '../../components/Fields';
import { writeClipboard } from '../../lib/clipboard';
import { choosePath } from '../../lib/dialogs';
import { useTimedFlag } from '../../lib/useTimedFlag';
import { generatePassword, manualInstallCommand } from './acceleratorRules';
import type { WizardContext } from './SetupWizard';

export function installAnswerText(answer: AcceleratorInstallAnswer, endpoint: string | null | undefined): string {
  switch (answer.status) {
    case 'installed':
      return `Unity Accelerator is installed and running${endpoint ? ` on ${endpoint}` : ''}. Your projects are being connected.`;
    case 'finished':
      return `Unity's installer finished (exit code ${answer.exit_code}) but no Accelerator was found afterwards. If you cancelled it, run it again; otherwise check the install folder and Unity's installer log in your temp folder.`;
    case 'cancelled':
      return 'The administrator prompt was dismissed, so nothing was installed.';
    case 'notDownloaded':
      return 'The installer is not downloaded yet. Go back a step.';
    case 'unverified':
      return `The downloaded file is not signed by Unity, so it was not run: ${answer.reason}. Download it again.`;
    case 'unsupported':
      return 'Run the installer yourself:';
  }
}

export function InstallStep({ ctx }: { ctx: WizardContext }) {
  const { view, busy } = ctx;
  const [mode, setMode] = useState<'unattended' | 'interactive'>('unattended');
  const [folder, setFolder] = useState(view.prefs?.storageDir || view.storageDir || '');
  const [user, setUser] = useState(view.prefs?.adminUsername || view.adminUsername || 'creator');
  const [password, setPassword] = useState(() => generatePassword());
  const [shown, setShown] = useState(false);
  const [statistics, setStatistics] = useState(true);
  const [answer, setAnswer] = useState<AcceleratorInstallAnswer | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const running = busy === 'Installing';

  if (view.installed && !answer) {
    return (
      <div className="space-y-3 text-sm">
        <h3 className="font-bold">Unity Accelerator is installed</h3>
        <p>
          Found at {view.installDir}
          {view.storageDir && `, storing its cache in ${view.storageDir}`}. Nothing to install.
        </p>
        <Button onClick={ctx.next}>Continue</Button>
      </div>
    );
  }

  if (!view.canInstallHere) {
    const mac = view.platform === 'macos';
    // Only a downloaded installer can be run: its full path goes into the command.
    const command = manualInstallCommand(view, view.installerPath || ctx.download?.path);
    return (
      <div className="space-y-3 text-sm">
        <h3 className="font-bold">Run Unity's installer</h3>
        <p>
          On {mac ? 'macOS' : 'Linux'} Unity's installer needs administrator rights the launcher cannot ask for. Run it yourself, then come back
          and check again.
        </p>
        {command ? (
          <>
            <p>{mac ? 'Open the downloaded .dmg, then in a terminal:' : 'In a terminal:'}</p>
            <div className="flex items-start gap-2">
              <pre aria-label="Install command" data-selectable className="type-mono min-w-0 flex-1 rounded-md bg-raised px-3 py-2 whitespace-pre-wrap">
                {command}
              </pre>
              <CopyButton text={command} onError={ctx.setError} />
            </div>
            <InstallerDigest digest={ctx.download?.sha256} />
          </>
        ) : (
          <p role="status">{installAnswerText({ status: 'notDownloaded' }, null)}</p>
        )}
        <p>
          The installer asks for a storage folder, a dashboard account and whether to send usage statistics to Unity. Choose "none" for TLS:
          the Editor talks to it on this PC only.
        </p>
        <div className="flex gap-2">
          <Button variant="outline" disabled={!view.installerPath} onClick={() => void acceleratorApi.open('installer').catch((e: unknown) => ctx.setError(errorText(e)))}>
            Show the installer
          </Button>
          <Button onClick={ctx.next}>Continue</Button>
        </div>
      </div>
    );
  }

  const quick = mode === 'unattended';
  const install = async () => {
    setFailure(null);
    const request = {
      mode,
      storageDir: folder.trim() || null,
      adminUsername: user.trim(),
      adminPassword: password,
      usageStatistics: statistics,
    };
    const result = await ctx.run('Installing', async () => {
      try {
        return await acceleratorApi.install(request);
      } catch (err) {
        setFailure(errorText(err));
        return undefined;
      }
    });
    if (!result) return;
    setAnswer(result);
    if (result.status === 'installed' || result.status === 'finished') ctx.take(result.view);
  };
  const browse = async () => {
    const picked = await choosePath({ directory: true, title: 'Where the cache goes', defaultPath: folder || undefined }).catch(() => null);
    if (typeof picked === 'string') setFolder(picked);
  };
  const disabled = running || busy !== null || (quick && (user.trim() === '' || password.length < 8));
  return (
    <div className="space-y-3 text-sm">
      <h3 className="font-bold">Install</h3>
      <p>Windows will ask for administrator permission, because the Accelerator runs as a service. Choose how Unity's installer runs:</p>
      <fieldset className="space-y-2">
        <label className="flex gap-2">
          <input type="radio" name="install-mode" checked={quick} onChange={() => setMode('unattended')} />
          <span>
            <span className="font-bold">Quick install</span>
            <span className="type-small block">Runs Unity's installer with the settings below and no questions. Best for one PC.</span>
          </span>
        </label>
        <label className="flex gap-2">
          <input type="radio" name="install-mode" checked={!quick} onChange={() => setMode('interactive')} />
          <span>
            <span className="font-bold">Run Unity's installer myself</span>
            <span className="type-small block">Opens Unity's own setup window, where you pick every option. Choose "none" for TLS.</span>
          </span>
        </label>
      </fieldset>
      {quick && (
        <div className="space-y-3">
          <label className="block space-y-1">
            <span className="font-bold">Cache folder</span>
            <div className="flex gap-2">
              <Input look="row" value={folder} placeholder="C:\ProgramData\Unity\accelerator" onChange={(e) => setFolder(e.target.value)} />
              <Button size="sm" variant="outline" onClick={() => void browse()}>
                Browse
              </Button>
            </div>
            <span className="type-small block">
              Pick a drive with room: the cache grows to about one Library folder per project. A fast SSD other than the system drive is
              Unity's recommendation.
            </span>
          </label>
          <label className="block space-y-1">
            <span className="font-bold">Dashboard user name</span>
            <Input look="row" value={user} onChange={(e) => setUser(e.target.value)} />
            <span className="type-small block">For the Accelerator's web dashboard on this PC.</span>
          </label>
          <div className="space-y-1">
            <label htmlFor="accelerator-password" className="font-bold">
              Dashboard password
            </label>
            <div className="flex gap-2">
              <Input
                look="row"
                id="accelerator-password"
                type={shown ? 'text' : 'password'}
                value={password}
                autoComplete="new-password"
                onChange={(e) => setPassword(e.target.value)}
              />
              <Button size="icon-sm" variant="outline" aria-label={shown ? 'Hide password' : 'Show password'} onClick={() => setShown(!shown)}>
                {shown ? <EyeOff aria-hidden /> : <Eye aria-hidden />}
              </Button>
              <Button size="sm" variant="outline" onClick={() => setPassword(generatePassword())}>
                New
              </Button>
            </div>
            <span className="type-small block">Kept in your Windows credential store; Settings can show it again.</span>
          </div>
          <label className="flex gap-2">
            <input type="checkbox" checked={statistics} onChange={(e) => setStatistics(e.target.checked)} />
            <span>
              Send usage statistics to Unity
              <span className="type-small block">The installer's own option, on by default in Unity's installer. Untick to turn it off.</span>
            </span>
          </label>
        </div>
      )}
      {answer && (
        <div role="status" className="space-y-1">
          <p>{installAnswerText(answer, answer.status === 'installed' ? answer.view.endpoint : null)}</p>
          {answer.status === 'unsupported' && (
            <>
              <pre className="type-mono rounded-md bg-raised px-3 py-2 whitespace-pre-wrap">{answer.command}</pre>
              <InstallerDigest digest={answer.sha256} />
            </>
          )}
        </div>
      )}
      <ErrorPanel error={failure} title="The installer could not be run" />
      {answer?.status === 'installed' ? (
        <Button onClick={ctx.next}>Continue</Button>
      ) : (
        <Button disabled={disabled} onClick={() => void install()}>
          {running ? "Waiting for Unity's installer…" : quick ? 'Install' : "Open Unity's installer"}
        </Button>
      )}
    </div>
  );
}

const COPIED_MS = 2000;

/** Copies the command to the clipboard; says so for a moment. */
function CopyButton({ text, onError }: { text: string; onError: (error: string | null) => void }) {
  const [copied, markCopied] = useTimedFlag(COPIED_MS);
  const copy = async () => {
    try {
      await writeClipboard(text);
      markCopied();
    } catch (err) {
      onError(errorText(err));
    }
  };
  return (
    <Button size="sm" variant="outline" onClick={() => void copy()}>
      {copied ? <Check aria-hidden /> : <Copy aria-hidden />}
      {copied ? 'Copied' : 'Copy'}
    </Button>
  );
}

/** The downloaded installer's digest beside the command, so the user can compare it with Unity's. */
function InstallerDigest({ digest }: { digest: string | null | undefined }) {
  return digest ? <p className="type-small type-mono">SHA-256 {digest}</p> : null;
}
