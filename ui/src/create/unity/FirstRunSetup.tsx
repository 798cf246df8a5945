// The six steps that lead a new creator from sign-in to a first project open in Unity. Steps
// keep their state while the user moves between them.
import { Check, Circle } from 'lucide-react';
import { useCallback, useEffect, useId, useState } from 'react';
import { kivApi } from '../../bridge/commands';
import { errorText } from '../../bridge/core';
import type { KivCreatedProject, UnityTools } from '../../bridge/types';
import { Button } from '../../components/Button';
import { ErrorPanel, FieldError, Input, PathValue } from '../../components/Fields';
import { choosePath } from '../../lib/dialogs';
import { cn } from '../../lib/cn';
import { useLauncher } from '../../store/LauncherProvider';
import { WizardHost } from '../accelerator/WizardHost';
import { useAcceleratorStatus } from '../accelerator/useAcceleratorStatus';
import { openInUnityNote } from '../projectRules';
import { CreatedProjectSummary } from '../templates/CreatedProjectSummary';
import { createWithApprovals } from '../templates/createWithApprovals';
import { OperationProgress, TierBadge, useAskApproval } from '../templates/seams';
import { DEFAULT_TEMPLATE, useTemplateChoices } from '../templates/templateChoices';
import { useBusyRun } from '../useBusyRun';
import { useHubLink } from './hubLinks';
import { MissingModulesCard } from './MissingModulesCard';
import { useLinkOpener } from './openLink';
import { readTemplateNeed } from './useTemplateNeeds';
import { HUB_URL, editorFor, missingModules, moduleLabels, type TemplateNeed } from './unityRules';

export const SETUP_STEPS = ['Sign in', 'Unity Hub', 'Unity editor', 'Accelerator', 'Template', 'First project'] as const;

export interface FirstRunSetupProps {
  projectsDir: string;
  /** Stores the finished setup; a rejection is shown and the setup stays. */
  onFinish: (path: string | null) => Promise<void> | void;
}

interface StepView {
  done: boolean;
  title: string;
  text?: string;
  body?: React.ReactNode;
  buttons: React.ReactNode;
}

export function FirstRunSetup({ projectsDir, onFinish }: FirstRunSetupProps) {
  const { isAuthenticated, profile, setView } = useLauncher();
  const approve = useAskApproval();
  const { choices } = useTemplateChoices();
  const [step, setStep] = useState(0);
  const [template, setTemplate] = useState<string>(DEFAULT_TEMPLATE);
  const [tools, setTools] = useState<UnityTools | null>(null);
  const [toolsError, setToolsError] = useState<string | null>(null);
  const [need, setNeed] = useState<TemplateNeed | null>(null);
  const accelReader = useAcceleratorStatus(true, true);
  const accel = accelReader.view;
  const [wizard, setWizard] = useState(false);
  const [name, setName] = useState('My first project');
  const [location, setLocation] = useState(projectsDir);
  const creation = useBusyRun<KivCreatedProject>();
  const creating = creation.busy !== null;
  const created = creation.result;
  const [openError, setOpenError] = useState<string | null>(null);
  const [openNote, setOpenNote] = useState<string | null>(null);
  const finishRun = useBusyRun();
  const nameId = useId();
  const locationId = useId();

  const checkTools = useCallback(() => {
    kivApi.unity().then(
      (t) => {
        setTools(t);
        setToolsError(null);
      },
      (err: unknown) => setToolsError(errorText(err)),
    );
  }, []);
  useEffect(() => {
    checkTools();
  }, [checkTools]);
  useEffect(() => {
    let live = true;
    setNeed(null);
    void readTemplateNeed(template).then((n) => live && setNeed(n));
    return () => {
      live = false;
    };
  }, [template]);

  const version = need?.version ?? null;
  const editors = tools?.editors ?? [];
  const editor = editorFor(editors, version);
  const missing = missingModules(editor, need?.modules ?? []);
  const link = useHubLink(version && !editor ? version : null);
  const hub = useLinkOpener();
  const finish = (path: string | null) => finishRun.run('Finishing', async () => onFinish(path));
  const next = () => setStep((s) => Math.min(s + 1, SETUP_STEPS.length - 1));
  const cont = <Button onClick={next}>Continue</Button>;
  const checkAgain = (
    <Button variant="outline" onClick={checkTools}>
      Check again
    </Button>
  );

  const create = () =>
    creation.runForResult('Creating', () => createWithApprovals(approve, { template, parentDir: location, name: name.trim(), unity: null }));
  const openInUnity = async () => {
    setOpenError(null);
    setOpenNote(null);
    try {
      setOpenNote(openInUnityNote(await kivApi.openInUnity(created!.path), 'setup'));
    } catch (err) {
      setOpenError(errorText(err));
    }
  };
  // Without its editor the project cannot open: the button waits for the Hub install above it.
  const openInUnityReason = (made: KivCreatedProject) => openInUnityNote(made.editor ?? { version: null, installed: null, hubInstallUrl: null }, 'setup');
  const browse = async () => {
    const chosen = await choosePath({ directory: true, title: 'Where to create the project', defaultPath: location || undefined }).catch(() => null);
    if (typeof chosen === 'string') setLocation(chosen);
  };

  const steps: StepView[] = [
    {
      done: isAuthenticated,
      title: isAuthenticated ? (profile?.username ? `Signed in as ${profile.username}` : 'Signed in') : 'Sign in',
      text: 'Packages come from the Orvane registry, which knows you by your launcher sign-in. Your account needs creator access to see the SDK.',
      buttons: isAuthenticated ? cont : <Button onClick={() => setView('profile')}>Sign in</Button>,
    },
    {
      done: !!tools?.hub.installed,
      title: tools?.hub.installed ? 'Unity Hub is installed' : 'Install Unity Hub',
      text: tools?.hub.installed
        ? `Found at ${tools.hub.location ?? ''}.`
        : 'Unity Hub installs and manages Unity editors. The launcher does not install it for you: download it from Unity, accept their terms, then check again.',
      body: <ErrorPanel error={toolsError} />,
      buttons: (
        <>
          {checkAgain}
          {tools?.hub.installed ? (
            cont
          ) : (
            <>
              <Button variant="outline" onClick={next}>
                Continue anyway
              </Button>
              {tools && tools.hub.downloadUrl && <Button onClick={() => hub.open(tools.hub.downloadUrl!)}>Download Unity Hub</Button>}
            </>
          )}
        </>
      ),
    },
    editorStep(),
    accelStep(),
    {
      done: true,
      title: 'Pick a template',
      text: 'A template is a ready project: settings, a starter scene and the packages it needs.',
      body: (
        <fieldset className="space-y-1">
          {choices.map((c) => (
            <label key={c.value} className="flex items-start gap-2 rounded-md px-2 py-1.5 hover:bg-raised">
              <input type="radio" name="setup-template" className="mt-1" checked={template === c.value} onChange={() => setTemplate(c.value)} />
              <span>
                <span className="flex items-center gap-2 font-bold">
                  {c.label} <TierBadge origin={c.origin} />
                </span>
                <span className="type-small block">{c.detail}</span>
              </span>
            </label>
          ))}
        </fieldset>
      ),
      buttons: cont,
    },
    {
      done: created !== null,
      title: created ? 'Your project is ready' : 'Create your first project',
      text: created ? undefined : `From the ${choices.find((c) => c.value === template)?.label ?? template} template.`,
      body: created ? (
        <>
          <CreatedProjectSummary created={created} templateName={choices.find((c) => c.value === created.template)?.label} />
          {openNote && <p className="text-text-secondary">{openNote}</p>}
          <ErrorPanel error={openError} />
        </>
      ) : (
        <div className="space-y-3">
          <div>
            <label htmlFor={nameId} className="font-bold">
              Project name
            </label>
            <Input look="page" id={nameId} value={name} onChange={(e) => setName(e.target.value)} />
          </div>
          <div>
            <label htmlFor={locationId} className="font-bold">
              Location
            </label>
            <div className="flex gap-2">
              <Input look="page" id={locationId} value={location} onChange={(e) => setLocation(e.target.value)} />
              <Button variant="outline" disabled={creating} onClick={() => void browse()}>
                Browse
              </Button>
            </div>
          </div>
          {creating && <OperationProgress label="Creating the project" />}
          <ErrorPanel error={creation.error} title="The project could not be created" />
        </div>
      ),
      buttons: created ? (
        <>
          <Button variant="outline" disabled={!created.editor?.installed} title={openInUnityReason(created) ?? undefined} onClick={() => void openInUnity()}>
            Open in Unity
          </Button>
          <Button disabled={finishRun.busy !== null} onClick={() => void finish(created.path)}>
            Finish
          </Button>
        </>
      ) : (
        <Button disabled={creating || name.trim() === '' || location.trim() === ''} onClick={() => void create()}>
          Create project
        </Button>
      ),
    },
  ];

  function editorStep(): StepView {
    const hubInstalled = !!tools?.hub.installed;
    let title = 'Unity editor';
    let text = 'The template names its Unity version once the registry listing is available. Installed editors are listed below.';
    if (version && !editor) {
      title = `Unity ${version} is needed`;
      text = link
        ? 'Pellix projects use one exact Unity version. The button below opens Unity Hub on that version, ready to install.'
        : 'Pellix projects use one exact Unity version. Install it with Unity Hub; once your project exists, its page has a link that installs exactly the right build.';
    } else if (editor && missing.length > 0) {
      title = `Unity ${editor.version} needs build support`;
      text = 'The editor is installed, but building for every platform needs a few more modules from Unity Hub.';
    } else if (editor) {
      title = `Unity ${editor.version} is installed`;
      text = 'The template opens with this editor and has the build support it needs.';
    }
    const neededModules = need?.modules ?? [];
    const body = (
      <div className="space-y-3">
        {version && !editor && neededModules.length > 0 && <p>When Unity Hub asks which modules to add, tick {moduleLabels(neededModules)}.</p>}
        {editor && <MissingModulesCard version={editor.version} missing={missing} hubInstalled={hubInstalled} onChanged={checkTools} />}
        {(editors.length > 0 || (version && !editor)) && (
          <ul aria-label="Unity editors" className="space-y-1">
            {version && !editor && (
              <li className="flex gap-3 rounded-md bg-raised px-3 py-2">
                <span className="font-bold">{version}</span>
                <span>Required</span>
                <span className="text-text-secondary">Not installed</span>
              </li>
            )}
            {editors.map((e) => (
              <li key={e.path} className="flex flex-wrap gap-3 rounded-md bg-raised px-3 py-2">
                <span className="font-bold">{e.version}</span>
                <PathValue value={e.path} className="flex-1" />
                {e === editor && <span>Required</span>}
                <span className="text-text-secondary">{e === editor ? 'Installed' : version ? 'Installed, not this version' : 'Installed'}</span>
              </li>
            ))}
          </ul>
        )}
      </div>
    );
    return {
      done: editor !== null && missing.length === 0,
      title,
      text,
      body,
      buttons: (
        <>
          {checkAgain}
          {cont}
          {hubInstalled && !editor && (
            <Button onClick={() => hub.open(link ?? HUB_URL)}>{link && version ? `Install Unity ${version} in Unity Hub` : 'Open Unity Hub'}</Button>
          )}
        </>
      ),
    };
  }

  function accelStep(): StepView {
    const installed = !!accel?.installed;
    const enabled = !!accel?.prefs?.enabled;
    return {
      done: !!accel && enabled && (installed || !!accel.prefs?.endpoint),
      title: installed ? (enabled ? 'Unity Accelerator is set up' : 'Unity Accelerator is installed') : 'Speed up imports with Unity Accelerator (optional)',
      text:
        installed && enabled
          ? 'Your projects are connected to it and import faster. New projects join automatically.'
          : installed
            ? 'Turn it on for your projects in Options, or carry on without it.'
            : "Unity's own cache for imported assets, compiled shaders and compressed textures, running on this PC. Projects import faster and share work. Unity software, under Unity's terms, downloaded from Unity when you choose to set it up. You can do this later from the Unity tab.",
      buttons: (
        <>
          {accel && (
            <Button variant="outline" onClick={() => setWizard(true)}>
              {installed ? 'Options' : 'Set up Unity Accelerator'}
            </Button>
          )}
          {cont}
        </>
      ),
    };
  }

  const current = steps[step];
  return (
    <section aria-label="Set up for creating" className="max-w-3xl space-y-4 rounded-lg border border-line-card bg-panel px-6 py-5 text-sm">
      <p className="type-small">
        Step {step + 1} of {SETUP_STEPS.length}
      </p>
      <h2 className="type-card-title">Set up for creating</h2>
      <p className="text-text-secondary">A few steps from here to a Pellix project open in Unity.</p>
      <nav aria-label="Setup steps" className="flex flex-wrap gap-1">
        {SETUP_STEPS.map((label, i) => (
          <button
            key={label}
            type="button"
            aria-current={i === step ? 'step' : undefined}
            data-done={i < step || undefined}
            onClick={() => setStep(i)}
            className={cn('rounded-md px-3 py-1', i === step ? 'bg-brand text-white' : i < step ? 'bg-raised text-text' : 'bg-raised text-text-secondary')}
          >
            {label}
          </button>
        ))}
      </nav>
      <div className="space-y-3 rounded-md border border-line-card px-4 py-3">
        <div className="flex items-center gap-2">
          {current.done ? <Check aria-label="Done" className="size-4 text-info" /> : <Circle aria-label="Open" className="size-4 text-text-muted" />}
          <h3 className="font-bold">{current.title}</h3>
        </div>
        {current.text && <p className="text-text-secondary">{current.text}</p>}
        {current.body}
        <div className="flex flex-wrap gap-2">
          {current.buttons}
          {/* Once the project exists, Finish ends the setup: skipping it is no longer a choice. */}
          {!(step === SETUP_STEPS.length - 1 && created) && (
            <Button variant="ghost" disabled={finishRun.busy !== null} onClick={() => void finish(null)}>
              Skip setup
            </Button>
          )}
        </div>
        <FieldError>{hub.failure}</FieldError>
        <ErrorPanel error={finishRun.error} />
      </div>
      <WizardHost reader={accelReader} open={wizard} onClosed={() => setWizard(false)} />
    </section>
  );
}
