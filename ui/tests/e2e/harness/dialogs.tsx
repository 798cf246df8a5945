// Every modal dialog of the interface behind a button of its own ("Open <name>"), with a field and
// a button in front of them to tell whether the focus ever gets out. The access prompt and the
// session-ended dialog open from the store's events, as in the launcher.
import { useState, type ReactNode } from 'react';
import { Button } from '../../../src/components/Button';
import { Modal } from '../../../src/components/Modal';
import { AddExporterDialog } from '../../../src/create/AddExporterDialog';
import { AddPackageDialog } from '../../../src/create/AddPackageDialog';
import { AddRepositoryDialog } from '../../../src/create/AddRepositoryDialog';
import { ApprovalProvider } from '../../../src/create/ApprovalProvider';
import { ClearCacheDialog } from '../../../src/create/accelerator/ClearCacheDialog';
import { SetupWizard } from '../../../src/create/accelerator/SetupWizard';
import { DeleteProjectDialog } from '../../../src/create/DeleteProjectDialog';
import { InstallPackageDialog } from '../../../src/create/InstallPackageDialog';
import { MigrateDialog } from '../../../src/create/MigrateDialog';
import { NewProjectDialog } from '../../../src/create/templates/NewProjectDialog';
import { PublishPackageDialog, PublishTemplateDialog, SaveAsTemplateDialog } from '../../../src/create/templates/PublishDialogs';
import { AskApprovalContext } from '../../../src/create/templates/seams';
import { TemplateEditor } from '../../../src/create/templates/TemplateEditor';
import { draftFromDefinition } from '../../../src/create/templates/templateDraft';
import { AccessPrompt } from '../../../src/frame/AccessPrompt';
import { SessionEndedDialog } from '../../../src/frame/SessionEndedDialog';
import { CustomGameDialog } from '../../../src/library/custom/CustomGameDialog';
import { GameOptionsDialog } from '../../../src/library/options/GameOptionsDialog';
import type { AcceleratorView } from '../../../src/bridge/types';
import { LauncherProvider } from '../../../src/store/LauncherProvider';

const accelerator: AcceleratorView = {
  platform: 'linux',
  canInstallHere: true,
  local: true,
  installed: true,
  running: true,
  termsAccepted: true,
  linkedCount: 0,
  projects: [],
} as unknown as AcceleratorView;

const project = {
  path: '/home/ada/Unity/Old',
  name: 'Old',
  exists: true,
  unityVersion: '2022.3.22f1',
  managed: false,
  needsMigration: true,
  packageCount: 2,
  error: null,
};

const nothing = () => {};

/** The dialogs by the name of their opener; each is given what closes it. */
const DIALOGS: Record<string, (close: () => void) => ReactNode> = {
  'Game options': (close) => (
    <GameOptionsDialog
      gameId="nebula"
      name="Nebula Drift"
      branches={[
        { branch: 'main', build_version: '2.0.0' },
        { branch: 'beta', build_version: '2.1.0' },
      ]}
      channel="main"
      launching={false}
      installed
      hasFiles
      canRepair
      running={false}
      installRunning={null}
      added={false}
      profiles={[]}
      chosenProfile={null}
      onChannelChange={nothing}
      onProfileChange={nothing}
      onRepair={nothing}
      onUninstall={nothing}
      onEdit={nothing}
      onRemove={nothing}
      onClose={close}
    />
  ),
  'Add a game': (close) => <CustomGameDialog game={null} onSave={async () => close()} onClose={close} />,
  Confirmation: (close) => (
    <Modal
      title="Remove repository?"
      onClose={close}
      footer={
        <>
          <Button variant="secondary" onClick={close}>
            Cancel
          </Button>
          <Button variant="destructive" onClick={close}>
            Remove
          </Button>
        </>
      }
    >
      <p>The repository is removed from the list.</p>
    </Modal>
  ),
  'Add repository': (close) => <AddRepositoryDialog initialUrl={null} headerNames={[]} onClose={close} onAdded={close} />,
  'Add package': (close) => <AddPackageDialog onClose={close} onAdd={close} />,
  'Install package': (close) => <InstallPackageDialog name="com.pellix.sdk" version={null} repo={null} onClose={close} onDone={close} />,
  'Migrate project': (close) => <MigrateDialog project={project} onDone={close} onCancel={close} />,
  'Delete project': (close) => <DeleteProjectDialog path={project.path} onClose={close} onDeleted={close} />,
  'Add exporter': (close) => <AddExporterDialog projectsDir="/home/ada/Unity" onClose={close} onShowProject={close} />,
  'New project': (close) => <NewProjectDialog projectsDir="/home/ada/Unity/" onClose={close} onCreated={close} />,
  'Template editor': (close) => (
    <TemplateEditor
      draft={draftFromDefinition({ kivTemplate: 1, id: 'my-avatar', base: 'com.pellix.template.avatar', kivDependencies: {}, repositories: [] })}
      originalId={null}
      view={null}
      onClose={close}
      onSaved={close}
    />
  ),
  'Publish template': (close) => <PublishTemplateDialog id="my-avatar" onClose={close} />,
  'Publish package': (close) => <PublishPackageDialog pkg={{ dir: '/home/ada/pkg', name: 'com.ada.pkg', version: '1.0.0' }} onClose={close} />,
  'Save as template': (close) => <SaveAsTemplateDialog path={project.path} onClose={close} />,
  'Set up Unity Accelerator': (close) => <SetupWizard view={accelerator} onClose={close} onChanged={nothing} />,
  'Clear the Accelerator cache': (close) => <ClearCacheDialog view={accelerator} onClose={close} onCleared={close} />,
};

export function DialogsHost() {
  const [shown, setShown] = useState<string | null>(null);
  const close = () => setShown(null);
  return (
    <LauncherProvider>
      <ApprovalProvider>
        <AskApprovalContext.Provider value={async () => true}>
          <div className="flex flex-col items-start gap-2 p-6">
            <input aria-label="Behind" className="border" />
            {Object.keys(DIALOGS).map((name) => (
              <Button key={name} size="sm" onClick={() => setShown(name)}>
                Open {name}
              </Button>
            ))}
            {shown && DIALOGS[shown](close)}
          </div>
          <SessionEndedDialog />
          <AccessPrompt />
        </AskApprovalContext.Provider>
      </ApprovalProvider>
    </LauncherProvider>
  );
}
