// The list of the creator's Unity projects, with search, the row actions and the dialogs that
// start from the list.
import { useCallback, useEffect, useState } from 'react';
import { kivApi } from '../bridge/commands';
import { errorText } from '../bridge/core';
import type { KivPrefs, ProjectSummary } from '../bridge/types';
import { Button } from '../components/Button';
import { EmptyState } from '../components/EmptyState';
import { ErrorPanel, SearchField } from '../components/Fields';
import { choosePath, openPath } from '../lib/dialogs';
import { DeleteProjectDialog, type DeletedProject } from './DeleteProjectDialog';
import { MigrateDialog } from './MigrateDialog';
import { ProjectRow } from './ProjectRow';
import { filterProjects, openInUnityNote } from './projectRules';

/** What the Projects tab says once a deletion is done. */
export function deletedText({ name, outcome }: DeletedProject): string {
  if (outcome.listError) return outcome.listError;
  return outcome.permanent ? `${name} was deleted permanently.` : `${name} was moved to the ${outcome.trash}.`;
}

export function ProjectsTab({
  prefs,
  onOpenProject,
  onNewProject,
  onAddExporter,
}: {
  prefs: KivPrefs;
  onOpenProject: (path: string) => void;
  onNewProject: () => void;
  onAddExporter: () => void;
}) {
  const [projects, setProjects] = useState<ProjectSummary[] | null>(null);
  const [projectsDir, setProjectsDir] = useState(prefs.projectsDir);
  const [search, setSearch] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [migrating, setMigrating] = useState<ProjectSummary | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);

  const load = useCallback(async () => {
    try {
      const list = await kivApi.projects();
      setProjects(list.projects);
      setProjectsDir(list.projectsDir);
    } catch (err) {
      setError(errorText(err));
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const act = (work: () => Promise<unknown>) => {
    setError(null);
    work().catch((err) => setError(errorText(err)));
  };

  const addExisting = () =>
    act(async () => {
      const chosen = await choosePath({ title: 'Choose a Unity project folder', directory: true, defaultPath: projectsDir });
      if (typeof chosen !== 'string') return;
      const summary = await kivApi.projectAdd(chosen);
      await load();
      if (summary.needsMigration) setMigrating(summary);
      else onOpenProject(summary.path);
    });

  const openInUnity = (project: ProjectSummary) =>
    act(async () => {
      setNote(null);
      setNote(openInUnityNote(await kivApi.openInUnity(project.path), 'list'));
    });

  const shown = projects ? filterProjects(projects, search) : [];
  return (
    <div className="space-y-4">
      <div className="flex flex-wrap items-center gap-2">
        <SearchField label="Search projects" value={search} onChange={setSearch} className="min-w-56 flex-1" />
        <Button variant="secondary" size="sm" onClick={() => act(load)}>
          Refresh
        </Button>
        <Button variant="secondary" size="sm" onClick={onAddExporter}>
          Add exporter to project
        </Button>
        <Button variant="secondary" size="sm" onClick={addExisting}>
          Add existing project
        </Button>
        <Button size="sm" onClick={onNewProject}>
          New project
        </Button>
      </div>
      <ErrorPanel error={error} />
      {note && (
        <p role="status" className="text-sm text-text-secondary">
          {note}
        </p>
      )}
      {projects && projects.length === 0 && (
        <EmptyState
          title="No projects yet"
          description={`Create one from a template, or add a Unity project you already have. New projects go to ${projectsDir}; change that in Settings, Creator.`}
        />
      )}
      {projects && projects.length > 0 && shown.length === 0 && (
        <p className="text-sm text-text-muted">No projects match “{search}”.</p>
      )}
      {shown.length > 0 && (
        <ul className="space-y-2">
          {shown.map((project) => (
            <ProjectRow
              key={project.path}
              project={project}
              onOpen={() => onOpenProject(project.path)}
              onMigrate={() => setMigrating(project)}
              onOpenInUnity={() => openInUnity(project)}
              onShowInFolder={() => act(() => openPath(project.path))}
              onForget={() =>
                act(async () => {
                  await kivApi.projectForget(project.path);
                  await load();
                })
              }
              onDelete={() => setDeleting(project.path)}
            />
          ))}
        </ul>
      )}
      {migrating && (
        <MigrateDialog
          project={migrating}
          onDone={() => {
            const path = migrating.path;
            setMigrating(null);
            void load().then(() => onOpenProject(path));
          }}
          onCancel={() => setMigrating(null)}
        />
      )}
      {deleting && (
        <DeleteProjectDialog
          path={deleting}
          onClose={() => setDeleting(null)}
          onDeleted={(deleted) => {
            setDeleting(null);
            setNote(deletedText(deleted));
            void load();
          }}
        />
      )}
    </div>
  );
}
