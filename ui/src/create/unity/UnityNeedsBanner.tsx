// Reminds the user, where projects are made from the built-in templates, of an editor or modules
// they need. Dismissing it lasts until the banner is built again, or as long as its host keeps
// the dismissal.
import { useState } from 'react';
import { Button } from '../../components/Button';
import { FieldError } from '../../components/Fields';
import { useHubLink } from './hubLinks';
import { MissingModulesCard } from './MissingModulesCard';
import { useLinkOpener } from './openLink';
import { useTemplateNeeds } from './useTemplateNeeds';
import { HUB_URL, moduleLabels, versionNeeds, type TemplateNeed } from './unityRules';

export function UnityNeedsBanner({ onDismiss }: { onDismiss?: () => void } = {}) {
  const { tools, needs, error, reload } = useTemplateNeeds();
  const [dismissed, setDismissed] = useState(false);
  const versions = tools && needs && !error ? versionNeeds(needs, tools.editors) : [];
  const absent = versions.find((v) => !v.editor);
  const lacking = versions.filter((v) => v.editor && v.missing.length > 0);
  const link = useHubLink(absent?.version);
  const opener = useLinkOpener();
  if (dismissed || !tools || !needs || error || (!absent && lacking.length === 0)) return null;
  const absentModules = absent ? modulesOf(needs, absent.version) : [];
  return (
    <section aria-label="Unity needs" className="space-y-3 rounded-lg border border-attention/40 bg-panel px-4 py-3">
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1 space-y-1 text-sm">
          {absent && (
            <>
              <p className="font-bold text-text">Unity {absent.version} isn't installed</p>
              <p className="text-text-secondary">
                Pellix templates open with this exact editor.
                {absentModules.length > 0 && ` When Unity Hub asks which modules to add, tick ${moduleLabels(absentModules)}.`}
              </p>
            </>
          )}
        </div>
        <Button
          size="sm"
          variant="ghost"
          onClick={() => {
            setDismissed(true);
            onDismiss?.();
          }}
        >
          Dismiss
        </Button>
      </div>
      {absent && (
        <div>
          <Button size="sm" onClick={() => opener.open(link ?? HUB_URL)}>
            {link ? `Install Unity ${absent.version} in Unity Hub` : 'Open Unity Hub'}
          </Button>
          <FieldError>{opener.failure}</FieldError>
        </div>
      )}
      {lacking.map((v) => (
        <MissingModulesCard key={v.version} version={v.version} missing={v.missing} hubInstalled={tools.hub.installed} onChanged={reload} />
      ))}
    </section>
  );
}

function modulesOf(needs: TemplateNeed[], version: string): string[] {
  const out: string[] = [];
  for (const need of needs) if (need.version === version) for (const id of need.modules) if (!out.includes(id)) out.push(id);
  return out;
}
