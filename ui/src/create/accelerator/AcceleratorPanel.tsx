// The Accelerator at the foot of the Unity tab: its state, service, projects and storage.
import { useState } from 'react';
import { acceleratorApi } from '../../bridge/commands';
import { Button } from '../../components/Button';
import { ErrorPanel } from '../../components/Fields';
import { canConnect, controlsService, linkedText, offersSetup, statusSummary } from './acceleratorRules';
import { AcceleratorPrefSwitch } from './PrefSwitch';
import { ServiceButton } from './ServiceButton';
import { StatusSummaryLine } from './StatusSummaryLine';
import { StoragePanel } from './StoragePanel';
import { WizardHost } from './WizardHost';
import { useAcceleratorStatus } from './useAcceleratorStatus';

export function AcceleratorPanel() {
  const reader = useAcceleratorStatus();
  const { view, busy, loading } = reader;
  const [wizard, setWizard] = useState(false);
  const enabled = !!view?.prefs?.enabled;
  return (
    <section aria-label="Unity Accelerator" className="space-y-3 rounded-lg border border-line-card bg-panel px-5 py-4">
      <div className="flex items-center gap-3">
        <h2 className="type-card-title flex-1">Unity Accelerator</h2>
        <Button size="sm" variant="outline" disabled={loading || busy !== null} onClick={reader.reload}>
          Refresh
        </Button>
      </div>
      <p className="text-sm text-text-secondary">
        Unity's cache for imported assets, compiled shaders and compressed textures, running on this PC. Projects the launcher connects to it
        import faster and share work with each other.
      </p>
      <ErrorPanel error={reader.error} />
      <StatusSummaryLine summary={statusSummary(view)} />
      <div className="flex flex-wrap gap-2">
        {offersSetup(view) && (
          <Button size="sm" disabled={busy !== null} onClick={() => setWizard(true)}>
            Set up Unity Accelerator
          </Button>
        )}
        {view && controlsService(view) && <ServiceButton view={view} reader={reader} />}
        {view?.dashboardUrl && (
          <Button size="sm" variant="outline" disabled={busy !== null} onClick={() => void acceleratorApi.open('dashboard').catch(console.error)}>
            Dashboard
          </Button>
        )}
      </div>
      {view && canConnect(view) && (
        <div className="flex items-start gap-3 rounded-md bg-raised px-3 py-2 text-sm">
          <div className="flex-1">
            <p className="font-bold">Use it for my projects</p>
            <p className="type-small">
              {linkedText(view)}
              {enabled ? '. New projects join automatically.' : '. Off: projects keep their own Accelerator settings.'}
            </p>
          </div>
          <AcceleratorPrefSwitch name="enabled" label="Use it for my projects" view={view} disabled={busy !== null} onSet={reader.setPrefs} />
          <Button size="sm" variant="outline" disabled={busy !== null} onClick={() => setWizard(true)}>
            Options
          </Button>
        </div>
      )}
      {view?.installed && view.local && <StoragePanel view={view} onChanged={reader.setView} compact disabled={busy !== null} />}
      {view && !view.installed && (
        <p className="type-small">
          Unity Accelerator is Unity's software, under Unity's Terms of Service. Setup shows you those terms, then downloads Unity's own
          installer from Unity and {view.canInstallHere ? 'runs it unchanged.' : 'gives you the command that runs it unchanged.'}
        </p>
      )}
      <WizardHost reader={reader} open={wizard} onClosed={() => setWizard(false)} />
    </section>
  );
}
