// "Add a package to a project": from a link or the Packages tab, into a project the user picks.
import { useEffect, useState } from 'react';
import { kivApi } from '../bridge/commands';
import { errorText } from '../bridge/core';
import type { AppliedChange, ProjectSummary } from '../bridge/types';
import { Tag } from '../components/Badges';
import { Button } from '../components/Button';
import { ErrorPanel, WarningsList } from '../components/Fields';
import { Modal } from '../components/Modal';
import { cn } from '../lib/cn';
import { AddRepositoryDialog } from './AddRepositoryDialog';
import { useApproval, useChooseRepository } from './ApprovalProvider';
import { changeWithRepositoryChoice, describeChangeOutcome, sameRepositoryUrl } from './changeFlow';
import { PackageProgress } from './PackageProgress';
import { useBusyRun } from './useBusyRun';

export function InstallPackageDialog({
  name,
  version,
  repo,
  onClose,
  onDone,
}: {
  name: string;
  version: string | null;
  repo: string | null;
  onClose: () => void;
  onDone: (path: string) => void;
}) {
  const approve = useApproval();
  const choose = useChooseRepository();
  const [projects, setProjects] = useState<ProjectSummary[] | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [repoMissing, setRepoMissing] = useState(false);
  const [addingRepo, setAddingRepo] = useState(false);
  const { busy: busyLabel, error, setError, result: done, runForResult } = useBusyRun<AppliedChange>();
  const busy = busyLabel !== null;

  useEffect(() => {
    let active = true;
    Promise.all([kivApi.projects(), repo ? kivApi.repositories(false) : Promise.resolve(null)]).then(
      ([list, repositories]) => {
        if (!active) return;
        const usable = list.projects.filter((p) => p.exists && !p.error);
        setProjects(usable);
        setSelected(usable.find((p) => !p.needsMigration)?.path ?? null);
        if (repo && repositories) setRepoMissing(!repositories.some((r) => sameRepositoryUrl(r.url, repo)));
      },
      (err) => active && setError(errorText(err)),
    );
    return () => {
      active = false;
    };
  }, [repo]);

  const project = projects?.find((p) => p.path === selected) ?? null;

  const install = async () => {
    if (!project) return;
    await runForResult('Installing', async () => {
      const outcome = await changeWithRepositoryChoice(approve, choose, project.path, {
        kind: 'add',
        name,
        range: version,
        repository: repo,
      });
      return outcome?.status === 'applied' ? outcome : null;
    });
  };

  if (addingRepo && repo) {
    return (
      <AddRepositoryDialog
        initialUrl={repo}
        headerNames={[]}
        onClose={() => setAddingRepo(false)}
        onAdded={() => {
          setAddingRepo(false);
          setRepoMissing(false);
        }}
      />
    );
  }

  const canInstall = !busy && project !== null && !project.needsMigration && !repoMissing;
  return (
    <Modal
      title="Add a package to a project"
      busy={busy}
      onClose={onClose}
      footer={
        done ? (
          <>
            <Button variant="secondary" onClick={onClose}>
              Close
            </Button>
            <Button onClick={() => project && onDone(project.path)}>Show project</Button>
          </>
        ) : (
          <>
            <Button variant="secondary" onClick={onClose} disabled={busy}>
              Cancel
            </Button>
            <Button disabled={!canInstall} onClick={() => void install()}>
              Install
            </Button>
          </>
        )
      }
    >
      <div className="space-y-3 text-sm text-text-secondary">
        <p>
          <span className="type-mono font-bold text-text">{name}</span>
        </p>
        <p data-selectable>
          {version ? `Version ${version}` : 'Newest version'}
          {repo ? ` from ${repo}` : ''}
        </p>
        {repoMissing && (
          <div className="flex items-center gap-3 rounded-md border border-attention/40 bg-attention/10 px-3 py-2">
            <p className="flex-1 text-attention-text">This package comes from a repository you have not added yet.</p>
            <Button size="xs" variant="secondary" onClick={() => setAddingRepo(true)}>
              Add repository
            </Button>
          </div>
        )}
        <div>
          <p className="mb-1 font-bold text-text">Project</p>
          {!projects ? (
            <p className="text-text-muted">Loading projects</p>
          ) : projects.length === 0 ? (
            <p>No projects yet. Create or add one on the Projects page first.</p>
          ) : (
            <ul className="space-y-1">
              {projects.map((p) => (
                <li key={p.path}>
                  <button
                    type="button"
                    aria-pressed={p.path === selected}
                    disabled={busy || done !== null}
                    onClick={() => setSelected(p.path)}
                    className={cn(
                      'w-full cursor-pointer rounded-md border px-3 py-2 text-left',
                      p.path === selected ? 'border-brand bg-brand/10' : 'border-line-card bg-panel hover:bg-panel-hover',
                    )}
                  >
                    <span className="flex items-center gap-2">
                      <span className="font-bold text-text">{p.name}</span>
                      {p.needsMigration && <Tag variant="attention">migrate first</Tag>}
                    </span>
                    <span className="type-mono block truncate text-xs text-text-muted">{p.path}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
          {project?.needsMigration && (
            <p className="mt-2 text-attention-text">This project was set up with VCC. Migrate it from the Projects page before installing.</p>
          )}
        </div>
        <PackageProgress label="Installing" active={busy} />
        {done && (
          <div role="status" className="space-y-2">
            <p className="text-text">{describeChangeOutcome(done)}</p>
            <WarningsList warnings={done.warnings} />
          </div>
        )}
        <ErrorPanel title="Could not install" error={error} />
      </div>
    </Modal>
  );
}
