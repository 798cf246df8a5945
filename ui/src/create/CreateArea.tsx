// The Create area: its tabs, the banners above them, the setup gate and the routing of links
// into it. Everything below lives while the view is "create"; only the pending link slot outlives it.
import { useCallback, useEffect, useState } from 'react';
import { kivApi } from '../bridge/commands';
import { errorText } from '../bridge/core';
import type { KivPrefs } from '../bridge/types';
import { Alert, AlertDescription, AlertTitle } from '../components/Alert';
import { Button } from '../components/Button';
import { PageHeader } from '../components/Headers';
import { TabBar, type Tab } from '../components/TabBar';
import { subscribeCreateLink, takePendingCreateLink, type CreateLink } from '../store/createLink';
import { AddExporterDialog } from './AddExporterDialog';
import { AddRepositoryDialog } from './AddRepositoryDialog';
import { ApprovalProvider } from './ApprovalProvider';
import { InstallPackageDialog } from './InstallPackageDialog';
import { PackagesTab } from './PackagesTab';
import { ProjectPage } from './ProjectPage';
import { ProjectsTab } from './ProjectsTab';
import { RepositoriesTab } from './RepositoriesTab';
import { NewProjectDialog } from './templates/NewProjectDialog';
import { TemplatesTab } from './templates/TemplatesTab';
import { FirstRunSetup } from './unity/FirstRunSetup';
import { UnityNeedsBanner } from './unity/UnityNeedsBanner';
import { UnityTab } from './unity/UnityTab';

export type CreateTab = 'projects' | 'templates' | 'packages' | 'repositories' | 'unity';

const TABS: readonly Tab<CreateTab>[] = [
  { id: 'projects', label: 'Projects' },
  { id: 'templates', label: 'Templates' },
  { id: 'packages', label: 'Packages' },
  { id: 'repositories', label: 'Repositories' },
  { id: 'unity', label: 'Unity' },
];

type NewProjectRequest = { templateId: string | null } | null;
type InstallRequest = { name: string; version: string | null; repo: string | null } | null;
type AddRepoRequest = { url: string; headerNames: string[] } | null;

export function CreateArea() {
  return (
    <ApprovalProvider>
      <CreateFrame />
    </ApprovalProvider>
  );
}

function CreateFrame() {
  const [prefs, setPrefs] = useState<KivPrefs | null>(null);
  const [prefsError, setPrefsError] = useState<string | null>(null);
  const [tab, setTab] = useState<CreateTab>('projects');
  const [openProject, setOpenProject] = useState<string | null>(null);
  const [newProject, setNewProject] = useState<NewProjectRequest>(null);
  const [addRepo, setAddRepo] = useState<AddRepoRequest>(null);
  const [install, setInstall] = useState<InstallRequest>(null);
  const [exporter, setExporter] = useState(false);
  const [linkError, setLinkError] = useState<string | null>(null);
  const [generation, setGeneration] = useState(0);
  const [needsDismissed, setNeedsDismissed] = useState(false);
  const bump = useCallback(() => setGeneration((g) => g + 1), []);

  useEffect(() => {
    let active = true;
    kivApi.prefs().then(
      (p) => active && setPrefs(p),
      (err) => active && setPrefsError(errorText(err)),
    );
    return () => {
      active = false;
    };
  }, []);

  const route = useCallback((link: CreateLink) => {
    switch (link.kind) {
      case 'route':
        setTab(link.tab);
        setOpenProject(null);
        if (link.newProject) setNewProject({ templateId: null });
        if (link.addExporter) setExporter(true);
        break;
      case 'addRepo':
        setTab('repositories');
        setAddRepo({ url: link.url, headerNames: link.headerNames ?? [] });
        break;
      case 'install':
        setInstall({ name: link.name, version: link.version ?? null, repo: link.repo ?? null });
        break;
      case 'invalid':
        setLinkError(link.reason);
        break;
    }
  }, []);

  useEffect(() => {
    const takeAndRoute = () => {
      const link = takePendingCreateLink();
      if (link) route(link);
    };
    takeAndRoute();
    return subscribeCreateLink(takeAndRoute);
  }, [route]);

  const showProject = useCallback(
    (path: string) => {
      setTab('projects');
      setOpenProject(path);
      bump();
    },
    [bump],
  );

  const finishSetup = useCallback(
    async (project: string | null) => {
      const next = await kivApi.setPrefs({ setupComplete: true });
      setPrefs(next);
      if (project) showProject(project);
    },
    [showProject],
  );

  const selectTab = (id: CreateTab) => {
    setTab(id);
    if (id === 'projects') setOpenProject(null);
  };

  const setupComplete = prefs?.setupComplete === true;
  let body;
  if (prefsError) body = null;
  else if (!prefs) body = <p className="text-sm text-text-muted">Loading...</p>;
  else if (!setupComplete) body = <FirstRunSetup projectsDir={prefs.projectsDir} onFinish={finishSetup} />;
  else {
    switch (tab) {
      case 'projects':
        body = openProject ? (
          <ProjectPage key={`${generation}:${openProject}`} path={openProject} onBack={() => setOpenProject(null)} />
        ) : (
          <ProjectsTab
            key={generation}
            prefs={prefs}
            onOpenProject={setOpenProject}
            onNewProject={() => setNewProject({ templateId: null })}
            onAddExporter={() => setExporter(true)}
          />
        );
        break;
      case 'templates':
        body = <TemplatesTab onCreateFrom={(templateId) => setNewProject({ templateId })} />;
        break;
      case 'packages':
        body = <PackagesTab onInstall={({ name, repo }) => setInstall({ name, version: null, repo })} />;
        break;
      case 'repositories':
        body = <RepositoriesTab key={generation} onAdd={() => setAddRepo({ url: '', headerNames: [] })} />;
        break;
      case 'unity':
        body = <UnityTab />;
        break;
    }
  }

  return (
    <div>
      <PageHeader
        title="Create"
        tabs={setupComplete ? <TabBar tabs={TABS} current={tab} onSelect={selectTab} label="Create sections" /> : undefined}
      />
      <div className="space-y-4 px-page py-6">
        {linkError ? (
          <Alert variant="attention">
            <div className="flex items-start gap-3">
              <div className="min-w-0 flex-1">
                <AlertTitle>That KIV link could not be used</AlertTitle>
                <AlertDescription data-selectable>{linkError}</AlertDescription>
              </div>
              <Button variant="secondary" size="xs" onClick={() => setLinkError(null)}>
                Dismiss
              </Button>
            </div>
          </Alert>
        ) : (
          prefsError && (
            <Alert variant="attention">
              <AlertTitle>Could not read the KIV settings</AlertTitle>
              <AlertDescription data-selectable>{prefsError}</AlertDescription>
            </Alert>
          )
        )}
        {/* Where projects are made from the templates, once: a project's page says what its own
            editor needs, and the other tabs need no editor. */}
        {setupComplete && !needsDismissed && ((tab === 'projects' && !openProject) || tab === 'templates') && (
          <UnityNeedsBanner onDismiss={() => setNeedsDismissed(true)} />
        )}
        {body}
      </div>
      {newProject && prefs && (
        <NewProjectDialog
          initialTemplate={newProject.templateId}
          projectsDir={prefs.projectsDir}
          onClose={() => setNewProject(null)}
          onCreated={(path) => {
            setNewProject(null);
            showProject(path);
          }}
        />
      )}
      {exporter && prefs && (
        <AddExporterDialog
          projectsDir={prefs.projectsDir}
          onClose={() => {
            setExporter(false);
            bump();
          }}
          onShowProject={(path) => {
            setExporter(false);
            showProject(path);
          }}
        />
      )}
      {install && (
        <InstallPackageDialog
          name={install.name}
          version={install.version}
          repo={install.repo}
          onClose={() => setInstall(null)}
          onDone={(path) => {
            setInstall(null);
            showProject(path);
          }}
        />
      )}
      {addRepo && (
        <AddRepositoryDialog
          initialUrl={addRepo.url || null}
          headerNames={addRepo.headerNames}
          onClose={() => setAddRepo(null)}
          onAdded={() => {
            setAddRepo(null);
            bump();
          }}
        />
      )}
    </div>
  );
}
