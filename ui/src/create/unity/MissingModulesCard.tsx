// Names the build-support modules an editor lacks and asks Unity Hub to add them, one install
// for the whole interface at a time.
import { useState } from 'react';
import { kivApi } from '../../bridge/commands';
import { errorText } from '../../bridge/core';
import { Button } from '../../components/Button';
import { FieldError } from '../../components/Fields';
import { useLinkOpener } from './openLink';
import { releaseModuleSlot, takeModuleSlot, useModuleSlot } from './installSlot';
import { HUB_URL, moduleInstallMessage, moduleLabel } from './unityRules';

export interface MissingModulesCardProps {
  version: string;
  missing: string[];
  hubInstalled: boolean;
  onChanged: () => void;
}

export function MissingModulesCard({ version, missing, hubInstalled, onChanged }: MissingModulesCardProps) {
  const running = useModuleSlot();
  const [message, setMessage] = useState<string | null>(null);
  const opener = useLinkOpener();
  if (missing.length === 0) return null;

  const install = async () => {
    if (!takeModuleSlot(version)) return;
    setMessage(null);
    try {
      setMessage(moduleInstallMessage(await kivApi.installUnityModules(version, missing)));
    } catch (err) {
      setMessage(errorText(err));
    } finally {
      releaseModuleSlot();
      onChanged();
    }
  };

  const installLabel =
    running === null ? 'Install missing modules' : running === version ? 'Installing in Unity Hub…' : `Installing modules for Unity ${running}…`;
  return (
    <section aria-label={`Unity ${version} build support`} className="space-y-2 rounded-md border border-attention/40 bg-raised px-4 py-3 text-sm">
      <h3 className="font-bold text-text">Unity {version} is missing build support</h3>
      <p className="text-text-secondary">Building Pellix content for every platform needs these modules:</p>
      <ul className="list-disc pl-5">
        {missing.map((id) => (
          <li key={id}>{moduleLabel(id)}</li>
        ))}
      </ul>
      {(message || !hubInstalled) && (
        <p role={message ? 'alert' : undefined} className="text-text-secondary">
          {message && <span className="text-attention">{message} </span>}
          In Unity Hub, open Installs, choose the gear (or ⋯) next to Unity {version}, then Add modules and tick the ones above.
        </p>
      )}
      <div className="flex flex-wrap gap-2">
        {hubInstalled && (
          <Button size="sm" disabled={running !== null} onClick={() => void install()}>
            {installLabel}
          </Button>
        )}
        <Button size="sm" variant="outline" disabled={running !== null} onClick={() => opener.open(HUB_URL)}>
          Open Unity Hub
        </Button>
      </div>
      <FieldError>{opener.failure}</FieldError>
      {running !== null && <p className="type-small">This downloads several gigabytes and can take a while.</p>}
    </section>
  );
}
