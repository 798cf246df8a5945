import type { KivCreatedProject } from '../../bridge/types';
import { PathValue, WarningsList } from '../../components/Fields';
import { EditorNotice } from '../unity/EditorNotice';

export const PACKAGES_NOT_ALLOWED =
  "The template's packages were not installed because their source was not allowed. Open the project and choose Resolve to install them.";

/** What the created project got: its packages, queued imports and warnings. */
export function createdPackagesText(created: KivCreatedProject): string {
  const resolve = created.resolve;
  if (resolve?.status !== 'applied') return PACKAGES_NOT_ALLOWED;
  if (resolve.installed.length === 0) return 'The template asks for no packages.';
  return `Installed ${resolve.installed.map(([name, version]) => `${name} ${version}`).join(', ')}.`;
}

/** `templateName` is the template as the user picked it; its id stands in when it has none. */
export function CreatedProjectSummary({ created, templateName }: { created: KivCreatedProject; templateName?: string }) {
  const resolve = created.resolve;
  const warnings = [...(created.warnings ?? []), ...(resolve?.status === 'applied' ? (resolve.warnings ?? []) : [])];
  return (
    <div className="space-y-3 text-sm">
      <div>
        <p>
          Created from {templateName || created.template} {created.templateVersion} at
        </p>
        <PathValue value={created.path} />
      </div>
      <p>{createdPackagesText(created)}</p>
      {created.imports?.length > 0 && <p>{created.imports.length} Unity package(s) are queued in KivImport for import on first open.</p>}
      <EditorNotice editor={created.editor} />
      <WarningsList warnings={warnings} />
    </div>
  );
}
