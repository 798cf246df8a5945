// The Unity tab: Unity Hub, the editors the built-in templates need, the installed editors and
// the Unity Accelerator.
import type { UnityEditor } from '../../bridge/types';
import { Button } from '../../components/Button';
import { ErrorPanel, FieldError, PathValue } from '../../components/Fields';
import { AcceleratorPanel } from '../accelerator/AcceleratorPanel';
import { useHubLink } from './hubLinks';
import { MissingModulesCard } from './MissingModulesCard';
import { useLinkOpener } from './openLink';
import { useTemplateNeeds } from './useTemplateNeeds';
import { HUB_URL, TEMPLATE_LABELS, editorFor, missingByEditor, missingModules, moduleShortForm, type TemplateNeed } from './unityRules';

export function UnityTab() {
  const { tools, needs, error, loading, reload } = useTemplateNeeds();
  const editors = tools?.editors ?? [];
  const hub = useLinkOpener();
  return (
    <div className="max-w-3xl space-y-5">
      <div className="flex items-start gap-3">
        <p className="flex-1 text-sm text-text-secondary">
          Unity is installed through Unity Hub, under Unity's own terms. The launcher only finds what is already installed.
        </p>
        <Button size="sm" variant="outline" disabled={loading} onClick={reload}>
          Refresh
        </Button>
      </div>
      <ErrorPanel error={error} />

      <Section title="Unity Hub">
        {!tools ? (
          <p className="text-sm">Looking for Unity Hub</p>
        ) : tools.hub.installed ? (
          <div className="flex flex-wrap items-center gap-3 text-sm">
            <span className="font-bold">Installed</span>
            <PathValue value={tools.hub.location} />
            <Button size="sm" variant="outline" onClick={() => hub.open(HUB_URL)}>
              Open Unity Hub
            </Button>
          </div>
        ) : (
          <div className="space-y-2 text-sm">
            <p className="font-bold">Not found</p>
            <p className="text-text-secondary">
              Install Unity Hub from Unity's website, then refresh. If it is installed somewhere unusual it may not be detected; your
              editors are still listed below.
            </p>
            {tools.hub.downloadUrl && (
              <Button size="sm" onClick={() => hub.open(tools.hub.downloadUrl!)}>
                Get Unity Hub
              </Button>
            )}
          </div>
        )}
        <FieldError>{hub.failure}</FieldError>
      </Section>

      <Section title="Editors the templates need">
        <ul className="space-y-2">
          {(needs ?? []).map((need) => (
            <NeedRow key={need.template} need={need} editors={editors} loaded={tools !== null} />
          ))}
        </ul>
        {tools &&
          needs &&
          missingByEditor(needs, editors).map((row) => (
            <MissingModulesCard key={row.version} version={row.version} missing={row.missing} hubInstalled={tools.hub.installed} onChanged={reload} />
          ))}
        <p className="type-small">
          Install opens Unity Hub on the exact editor build, ready to install. When Unity does not know the build, create or open a project
          instead: its page offers the same link.
        </p>
      </Section>

      <Section title="Installed editors">
        {!tools ? (
          <p className="text-sm">Looking for editors</p>
        ) : editors.length === 0 ? (
          <p className="text-sm">No Unity editors found.</p>
        ) : (
          <ul aria-label="Installed editors" className="space-y-2">
            {editors.map((e) => (
              <li key={e.path} className="rounded-md bg-raised px-3 py-2 text-sm">
                <p className="font-bold">{e.version}</p>
                <PathValue value={e.path} />
                {e.modules.length > 0 && (
                  <p className="type-small" title="Build support installed">
                    {e.modules.map(moduleShortForm).join(' · ')}
                  </p>
                )}
              </li>
            ))}
          </ul>
        )}
      </Section>

      <AcceleratorPanel />
    </div>
  );
}

function Section({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <section aria-label={title} className="space-y-3 rounded-lg border border-line-card bg-panel px-5 py-4">
      <h2 className="type-card-title">{title}</h2>
      {children}
    </section>
  );
}

function NeedRow({ need, editors, loaded }: { need: TemplateNeed; editors: UnityEditor[]; loaded: boolean }) {
  const editor = editorFor(editors, need.version);
  const missing = missingModules(editor, need.modules);
  const link = useHubLink(loaded && !editor ? need.version : null);
  const opener = useLinkOpener();
  const done = loaded && need.version !== null && editor !== null && missing.length === 0;
  let state: React.ReactNode = null;
  if (loaded) {
    if (need.version === null) state = 'not in the cached listing yet';
    else if (editor) state = missing.length > 0 ? `installed (${editor.version}), missing build support` : `installed (${editor.version})`;
    else state = 'not installed';
  }
  return (
    <li data-done={done || undefined} className="flex flex-wrap items-center gap-3 rounded-md bg-raised px-3 py-2 text-sm">
      <span className="font-bold">{TEMPLATE_LABELS[need.template] ?? need.template}</span>
      <span>{need.version ?? 'unknown'}</span>
      {state && <span className={done ? 'text-info' : 'text-text-secondary'}>{state}</span>}
      {loaded && need.version && !editor && link && (
        <Button size="xs" variant="outline" onClick={() => opener.open(link)}>
          Install
        </Button>
      )}
      {opener.failure && <FieldError className="mt-0 basis-full">{opener.failure}</FieldError>}
    </li>
  );
}
