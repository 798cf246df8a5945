// Taking a VCC project under KIV. A resolve that needs approvals goes through the approval loop,
// starting from the answer the migration already gave.
import { kivApi } from '../bridge/commands';
import type { ChangeOutcome, MigrateResult, ProjectSummary } from '../bridge/types';
import { Button } from '../components/Button';
import { ErrorPanel, WarningsList } from '../components/Fields';
import { Modal } from '../components/Modal';
import { useApproval } from './ApprovalProvider';
import { describeChangeOutcome, runWithApprovals } from './changeFlow';
import { PackageProgress } from './PackageProgress';
import { useBusyRun } from './useBusyRun';

export function MigrateDialog({
  project,
  onDone,
  onCancel,
}: {
  project: ProjectSummary;
  onDone: () => void;
  onCancel: () => void;
}) {
  const approve = useApproval();
  const { busy: busyLabel, error, result, runForResult } = useBusyRun<MigrateResult>();
  const busy = busyLabel !== null;

  const migrate = () =>
    runForResult('Migrating', async () => {
      const migrated = await kivApi.migrateProject(project.path);
      let resolve: ChangeOutcome = migrated.resolve;
      if (resolve.status === 'needsApproval') {
        let first = true;
        const answered = await runWithApprovals(approve, (keys) => {
          if (first) {
            first = false;
            return Promise.resolve(migrated.resolve);
          }
          return kivApi.projectChange(project.path, { kind: 'resolve' }, keys);
        });
        if (answered) resolve = answered;
      }
      return { ...migrated, resolve };
    });

  const resolve = result?.resolve;
  return (
    <Modal
      title={`Migrate ${project.name}`}
      busy={busy}
      onClose={result ? onDone : onCancel}
      footer={
        result ? (
          <Button onClick={onDone}>Open project</Button>
        ) : (
          <>
            <Button variant="secondary" onClick={onCancel} disabled={busy}>
              Cancel
            </Button>
            <Button onClick={() => void migrate()} disabled={busy}>
              Migrate
            </Button>
          </>
        )
      }
    >
      <div className="space-y-3 text-sm text-text-secondary">
        {!result && (
          <p>
            This project was set up with VCC (Packages/vpm-manifest.json). Migrating moves its packages to Packages/kiv-manifest.json and
            installs them from KIV. VRChat packages stay in vpm-manifest.json, so the project still opens in VCC for those.
          </p>
        )}
        <PackageProgress label="Migrating" active={busy} />
        {result && (
          <>
            <p>Moved to KIV: {result.moved.length > 0 ? result.moved.join(', ') : 'nothing'}</p>
            {result.keptInVpm.length > 0 && <p>Left for VCC: {result.keptInVpm.join(', ')}</p>}
            {resolve?.status === 'applied' ? (
              <>
                <p className="text-text">{describeChangeOutcome(resolve)}</p>
                <WarningsList warnings={resolve.warnings} />
              </>
            ) : (
              <p>The packages were not installed because their source was not allowed.</p>
            )}
          </>
        )}
        <ErrorPanel title="Migration failed" error={error} />
      </div>
    </Modal>
  );
}
