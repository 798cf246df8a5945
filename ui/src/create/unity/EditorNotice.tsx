// Whether a project's Unity editor is installed, with the Hub link that installs it.
import type { ProjectEditor } from '../../bridge/types';
import { Button } from '../../components/Button';
import { FieldError } from '../../components/Fields';
import { useHubLink } from './hubLinks';
import { useLinkOpener } from './openLink';

export function EditorNotice({ editor }: { editor: ProjectEditor | null | undefined }) {
  const link = useHubLink(editor?.installed ? null : editor?.version, editor?.hubInstallUrl);
  const opener = useLinkOpener();
  if (!editor?.version) return null;
  if (editor.installed) return <p className="text-sm text-text-secondary">Unity {editor.version} is installed.</p>;
  return (
    <div className="text-sm">
      <div className="flex flex-wrap items-center gap-3">
        <span>Unity {editor.version} is not installed yet.</span>
        {link ? (
          <Button size="sm" variant="outline" onClick={() => opener.open(link)}>
            Install with Unity Hub
          </Button>
        ) : (
          <span className="text-text-secondary">Install it from Unity Hub.</span>
        )}
      </div>
      <FieldError>{opener.failure}</FieldError>
    </div>
  );
}
