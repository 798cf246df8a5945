// Puts the Pellix exporter into a Unity project the user already has, beside VCC if need be.
import { useEffect, useRef, useState } from 'react';
import { kivApi } from '../bridge/commands';
import { errorText } from '../bridge/core';
import type { AppliedChange, ProjectSummary } from '../bridge/types';
import { Tag } from '../components/Badges';
import { Button } from '../components/Button';
import { ErrorPanel, PathValue, WarningsList } from '../components/Fields';
import { Modal } from '../components/Modal';
import { choosePath } from '../lib/dialogs';
import { useApproval, useChooseRepository } from './ApprovalProvider';
import { changeWithRepositoryChoice, describeChangeOutcome } from './changeFlow';
import { PackageProgress } from './PackageProgress';
import { openInUnityNote } from './projectRules';
import { useBusyRun } from './useBusyRun';

export const EXPORTER_PACKAGE = 'com.pellix.port.exporter';
const MENU_ITEM = 'Pellix › Export Avatar for Pellix…';

export function AddExporterDialog({
  projectsDir,
  onClose,
  onShowProject,
}: {
  projectsDir: string;
  onClose: () => void;
  onShowProject: (path: string) => void;
}) {
  const approve = useApproval();
  const choose = useChooseRepository();
  const [project, setProject] = useState<ProjectSummary | null>(null);
  const { busy: busyLabel, error, setError, result: done, runForResult } = useBusyRun<{ outcome: AppliedChange; problems: string[] }>();
  const busy = busyLabel !== null;
  const [note, setNote] = useState<string | null>(null);
  const started = useRef(false);

  const pick = async () => {
    setError(null);
    try {
      const chosen = await choosePath({ title: 'Choose the Unity project to add the exporter to', directory: true, defaultPath: projectsDir });
      if (typeof chosen !== 'string') return;
      setProject(await kivApi.projectAdd(chosen));
    } catch (err) {
      setError(errorText(err));
    }
  };

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void pick();
    // The picker opens once, as the dialog appears.
  }, []);

  const add = async () => {
    if (!project) return;
    setNote(null);
    await runForResult('Adding', async () => {
      const outcome = await changeWithRepositoryChoice(approve, choose, project.path, {
        kind: 'add',
        name: EXPORTER_PACKAGE,
        alongsideVcc: true,
      });
      if (outcome?.status === 'applied') {
        const problems = await kivApi.project(project.path).then(
          (d) => d.problems,
          () => [],
        );
        return { outcome, problems };
      }
      setNote('Nothing changed: the source was not allowed.');
      return null;
    });
  };

  const canAdd = project !== null && project.exists && !project.error && !busy;
  const footer = done ? (
    <>
      <Button variant="secondary" onClick={onClose}>
        Close
      </Button>
      <Button
        variant="secondary"
        onClick={() =>
          project &&
          kivApi.openInUnity(project.path).then(
            (editor) => setNote(openInUnityNote(editor, 'exporter')),
            (err) => setError(errorText(err)),
          )
        }
      >
        Open in Unity
      </Button>
      <Button onClick={() => project && onShowProject(project.path)}>Show project</Button>
    </>
  ) : (
    <>
      <Button variant="secondary" onClick={onClose} disabled={busy}>
        Cancel
      </Button>
      <Button disabled={!canAdd} onClick={() => void add()}>
        Add exporter
      </Button>
    </>
  );

  return (
    <Modal title="Add exporter to project" busy={busy} onClose={onClose} footer={footer}>
      <div className="space-y-3 text-sm text-text-secondary">
        <p>
          Puts the Pellix Port Exporter into a Unity project you already have. Pick the project folder, the one that holds Assets and
          Packages. The exporter goes into its Packages folder, and the next time the project opens in Unity the menu bar has{' '}
          <span className="font-bold text-text">{MENU_ITEM}</span>
        </p>
        {project ? (
          <div className="flex items-start gap-3 rounded-md border border-line-card bg-panel px-3 py-2">
            <div className="min-w-0 flex-1">
              <div className="flex flex-wrap items-center gap-2">
                <span className="font-bold text-text">{project.name}</span>
                {project.unityVersion && <span>Unity {project.unityVersion}</span>}
                {project.needsMigration && <Tag variant="attention">VCC project</Tag>}
                {project.managed && <Tag>{project.packageCount} KIV packages</Tag>}
              </div>
              <PathValue value={project.path} />
              {project.error && <p className="text-attention-text">{project.error}</p>}
            </div>
            {!done && (
              <Button variant="secondary" size="xs" disabled={busy} onClick={() => void pick()}>
                Change
              </Button>
            )}
          </div>
        ) : (
          <Button variant="secondary" onClick={() => void pick()}>
            Choose project folder
          </Button>
        )}
        {project && !done && project.needsMigration && (
          <p>This project is set up with VCC. The exporter goes in beside it and VCC keeps managing everything else; nothing needs migrating for this.</p>
        )}
        {project && !done && !project.needsMigration && !project.managed && (
          <p>Adding the exporter sets this project up for KIV (Packages/kiv-manifest.json).</p>
        )}
        <PackageProgress label="Adding the exporter" active={busy} />
        {done && (
          <>
            <p className="text-text">{describeChangeOutcome(done.outcome)}</p>
            <WarningsList warnings={done.outcome.warnings} />
            {done.problems.length > 0 && (
              <div>
                <p className="font-bold text-text">Worth a look in this project</p>
                <ul className="list-disc pl-5">
                  {done.problems.map((p, i) => (
                    <li key={i}>{p}</li>
                  ))}
                </ul>
              </div>
            )}
            <p>
              Next: open the project in Unity and let it compile. The menu bar then has <span className="font-bold text-text">{MENU_ITEM}</span>
            </p>
          </>
        )}
        {note && <p role="status">{note}</p>}
        <ErrorPanel title={project ? 'Could not add the exporter' : 'Could not use that folder'} error={error} />
      </div>
    </Modal>
  );
}
