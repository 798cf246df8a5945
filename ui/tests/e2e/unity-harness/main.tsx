// The Unity and Accelerator screens on a page of their own, chosen by the hash, over the fake
// bridge: #modules shows two missing-modules cards for different editors, #wizard, #clear and
// #settings the Accelerator's wizard, clearing dialog and settings card over the status the fake
// answers, #setup the first-run setup and #unity the Unity tab.
import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { AcceleratorSettingsCard } from '../../../src/create/accelerator/AcceleratorSettingsCard';
import { ClearCacheDialog } from '../../../src/create/accelerator/ClearCacheDialog';
import { SetupWizard } from '../../../src/create/accelerator/SetupWizard';
import { acceleratorApi } from '../../../src/bridge/commands';
import type { AcceleratorView } from '../../../src/bridge/types';
import { MissingModulesCard } from '../../../src/create/unity/MissingModulesCard';
import { UnityTab } from '../../../src/create/unity/UnityTab';
import { AskApprovalContext } from '../../../src/create/templates/seams';
import { FirstRunSetup } from '../../../src/create/unity/FirstRunSetup';
import { LauncherProvider } from '../../../src/store/LauncherProvider';
import '../../../src/index.css';

declare global {
  interface Window {
    screens: { closed: number; changed: number; cleared: unknown[]; finished: (string | null)[] };
  }
}
window.screens = { closed: 0, changed: 0, cleared: [], finished: [] };

function WithStatus({ render }: { render: (view: AcceleratorView) => React.ReactNode }) {
  const [view, setView] = useState<AcceleratorView | null>(null);
  useEffect(() => void acceleratorApi.status(false).then(setView), []);
  return view ? <>{render(view)}</> : null;
}

function Page() {
  switch (location.hash) {
    case '#modules':
      return (
        <div className="space-y-4">
          <MissingModulesCard version="6000.5.9f1" missing={['windows-il2cpp', 'mac-mono']} hubInstalled onChanged={() => window.screens.changed++} />
          <MissingModulesCard version="2022.3.22f1" missing={['linux-il2cpp']} hubInstalled onChanged={() => window.screens.changed++} />
        </div>
      );
    case '#wizard':
      return <WithStatus render={(view) => <SetupWizard view={view} onClose={() => window.screens.closed++} onChanged={() => window.screens.changed++} />} />;
    case '#clear':
      return (
        <WithStatus
          render={(view) => <ClearCacheDialog view={view} onClose={() => window.screens.closed++} onCleared={(a) => window.screens.cleared.push(a)} />}
        />
      );
    case '#setup':
      return (
        <LauncherProvider>
          <AskApprovalContext.Provider value={async () => true}>
            <FirstRunSetup projectsDir="/home/ada/Unity" onFinish={(path) => void window.screens.finished.push(path)} />
          </AskApprovalContext.Provider>
        </LauncherProvider>
      );
    case '#settings':
      return <AcceleratorSettingsCard />;
    default:
      return <UnityTab />;
  }
}

createRoot(document.getElementById('root')!).render(
  <div className="p-6">
    <Page />
  </div>,
);
