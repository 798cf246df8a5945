// One project: its packages, updates and problems, and the changes made to them.
import { ArrowLeft, FolderOpen } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { kivApi } from '../bridge/commands';
import { errorText } from '../bridge/core';
import type { ChangeOp, ProjectDetail } from '../bridge/types';
import { Tag } from '../components/Badges';
import { Button } from '../components/Button';
import { EmptyState } from '../components/EmptyState';
import { ErrorPanel, WarningsList } from '../components/Fields';
import { openPath } from '../lib/dialogs';
import { AddPackageDialog } from './AddPackageDialog';
import { useApproval, useChooseRepository } from './ApprovalProvider';
import { changeWithRepositoryChoice, describeChangeOutcome } from './changeFlow';
import { DeleteProjectDialog } from './DeleteProjectDialog';
import { MoreMenu } from './MoreMenu';
import { PackageProgress } from './PackageProgress';
import { ProjectInitials } from './ProjectRow';
import { openInUnityNote, updateTarget } from './projectRules';
import { AcceleratorProjectStrip } from './accelerator/ProjectStrip';
import { EditorNotice } from './unity/EditorNotice';
import { PublishPackageDialog, SaveAsTemplateDialog } from './templates/PublishDialogs';
import { useBusyRun } from './useBusyRun';

interface Message {
  text: string;
  warnings: string[];
}

export function ProjectPage({ path, onBack }: { path: string; onBack: () => void }) {
  const approve = useApproval();
  const choose = useChooseRepository();
  const [detail, setDetail] = useState<ProjectDetail | null>(null);
  const { busy, error, setError, run } = useBusyRun();
  const [message, setMessage] = useState<Message | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [dialog, setDialog] = useState<
    null | { kind: 'add' } | { kind: 'delete' } | { kind: 'template' } | { kind: 'publish'; dir: string; name: string; version: string }
  >(null);

  const load = useCallback(async () => {
    try {
      setDetail(await kivApi.project(path));
    } catch (err) {
      setError(errorText(err));
    }
  }, [path]);

  useEffect(() => {
    void load();
  }, [load]);

  const change = (label: string, op: ChangeOp) =>
    run(label, async () => {
      setMessage(null);
      const outcome = await changeWithRepositoryChoice(approve, choose, path, op);
      if (outcome && outcome.status === 'applied') setMessage({ text: describeChangeOutcome(outcome), warnings: outcome.warnings });
      else setMessage({ text: 'Nothing changed: the source was not allowed.', warnings: [] });
      await load();
    });

  const summary = detail?.summary;
  const exists = summary?.exists === true;
  const off = busy !== null || !exists;
  const updates = detail?.updates ?? [];
  const hasLocked = detail?.packages.some((p) => p.locked) ?? false;

  return (
    <div className="space-y-5">
      <div className="flex items-start gap-4">
        <Button variant="ghost" size="sm" onClick={onBack}>
          <ArrowLeft aria-hidden />
          Back
        </Button>
        <ProjectInitials name={summary?.name ?? ''} large />
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-2">
            <h2 className="type-card-title text-text">{summary?.name ?? '...'}</h2>
            {detail?.editor.version && <Tag>Unity {detail.editor.version}</Tag>}
            {summary && !summary.exists && <Tag variant="attention">missing</Tag>}
          </div>
          <p data-selectable className="type-mono truncate text-xs text-text-muted">
            {path}
          </p>
        </div>
        <Button variant="secondary" size="sm" onClick={() => openPath(path).catch((err) => setError(errorText(err)))}>
          <FolderOpen aria-hidden />
          Show in folder
        </Button>
        <Button
          variant="secondary"
          size="sm"
          disabled={!exists}
          onClick={() =>
            kivApi.openInUnity(path).then(
              (editor) => setNote(openInUnityNote(editor, 'page')),
              (err) => setError(errorText(err)),
            )
          }
        >
          Open in Unity
        </Button>
        <MoreMenu
          tooltip={`More actions for ${summary?.name ?? path}`}
          items={[
            {
              label: 'Remove from list',
              disabled: busy !== null,
              onSelect: () =>
                kivApi.projectForget(path).then(
                  () => onBack(),
                  (err) => setError(errorText(err)),
                ),
            },
            { label: 'Delete project', disabled: busy !== null || !exists, onSelect: () => setDialog({ kind: 'delete' }) },
          ]}
        />
      </div>

      {detail && <EditorNotice editor={detail.editor} />}
      {exists && <AcceleratorProjectStrip path={path} />}

      <div className="flex flex-wrap gap-2">
        <Button size="sm" disabled={off} onClick={() => setDialog({ kind: 'add' })}>
          Add package
        </Button>
        <Button variant="secondary" size="sm" disabled={off || updates.length === 0} onClick={() => void change('Upgrading', { kind: 'upgrade' })}>
          Upgrade all{updates.length > 0 ? ` (${updates.length})` : ''}
        </Button>
        <Button
          variant="secondary"
          size="sm"
          disabled={off}
          title="Install what the project asks for, keeping the locked versions"
          onClick={() => void change('Resolving', { kind: 'resolve' })}
        >
          Resolve
        </Button>
        <Button
          variant="secondary"
          size="sm"
          disabled={off || !hasLocked}
          title="Reinstall every locked package from its archive"
          onClick={() => void change('Repairing', { kind: 'repair' })}
        >
          Repair
        </Button>
        <Button variant="secondary" size="sm" disabled={off || !summary?.managed} onClick={() => setDialog({ kind: 'template' })}>
          Save as template
        </Button>
        <Button
          variant="secondary"
          size="sm"
          disabled={busy !== null}
          title="Fetch the listings again and check for updates"
          onClick={() =>
            void run('Checking for updates', async () => {
              await kivApi.refresh();
              await load();
            })
          }
        >
          Check for updates
        </Button>
      </div>

      <PackageProgress label={busy ?? ''} active={busy !== null} />
      <ErrorPanel error={error} />
      {note && (
        <p role="status" className="text-sm text-text-secondary">
          {note}
        </p>
      )}
      {message && (
        <div role="status" className="space-y-2 text-sm text-text">
          <p>{message.text}</p>
          <WarningsList warnings={message.warnings} />
        </div>
      )}
      {detail && detail.problems.length > 0 && (
        <div className="rounded-md border border-attention/40 bg-attention/10 px-4 py-3 text-sm">
          <p className="font-extrabold text-attention-text">Problems</p>
          <ul className="mt-1 list-disc space-y-1 pl-5 text-text-secondary">
            {detail.problems.map((p, i) => (
              <li key={i}>{p}</li>
            ))}
          </ul>
          <p className="mt-2 text-text-muted">Repair usually fixes a missing or damaged package.</p>
        </div>
      )}
      {summary && summary.exists && !summary.managed && !summary.needsMigration && (
        <p className="text-sm text-text-secondary">This project has no Packages/kiv-manifest.json yet. Adding a package sets it up for KIV.</p>
      )}

      {detail && (
        <section aria-label="Packages" className="space-y-3">
          <h3 className="type-section-label">Packages</h3>
          {detail.packages.length === 0 ? (
            <EmptyState title="No KIV packages" description="Add the Pellix SDK or any package from your repositories." />
          ) : (
            <table className="w-full text-left text-sm">
              <thead className="text-xs text-text-muted">
                <tr>
                  <th className="py-2 font-bold">Package</th>
                  <th className="py-2 font-bold">Asks for</th>
                  <th className="py-2 font-bold">Installed</th>
                  <th className="py-2 font-bold">Update</th>
                  <th className="py-2" />
                </tr>
              </thead>
              <tbody>
                {detail.packages.map((row) => {
                  const target = updateTarget(row, updates);
                  return (
                    <tr key={row.name} className="border-t border-line-hairline align-top">
                      <td className="py-2">
                        <span className="block font-bold text-text">{row.displayName || row.name}</span>
                        <span className="type-mono block text-xs text-text-muted">
                          {row.name}
                          {row.repository ? ` from ${row.repository}` : ''}
                        </span>
                      </td>
                      <td className="py-2 text-text-secondary">{row.requested ?? 'dependency'}</td>
                      <td className="py-2 text-text-secondary">
                        {row.installed ?? 'missing'}
                        {row.locked && row.locked !== row.installed ? ` (lock ${row.locked})` : ''}
                      </td>
                      <td className="py-2">
                        {target ? (
                          <Button
                            variant="outline"
                            size="xs"
                            disabled={off}
                            title={target.tooltip ?? undefined}
                            onClick={() => void change(`Upgrading ${row.name}`, { kind: 'upgrade', name: row.name })}
                          >
                            {target.version}
                          </Button>
                        ) : (
                          '-'
                        )}
                      </td>
                      <td className="py-2 text-right">
                        {row.requested && (
                          <Button
                            variant="danger"
                            size="xs"
                            disabled={off}
                            aria-label={`Remove ${row.name}`}
                            title={`Remove ${row.name}`}
                            onClick={() => void change(`Removing ${row.name}`, { kind: 'remove', name: row.name })}
                          >
                            Remove
                          </Button>
                        )}
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          )}
          <WarningsList warnings={detail.warnings} />
        </section>
      )}

      {detail && detail.localPackages.length > 0 && (
        <section aria-label="Your packages in this project" className="space-y-2">
          <h3 className="type-section-label">Your packages in this project</h3>
          <p className="text-sm text-text-secondary">
            Packages in Packages/ that KIV did not install. Publish one to the Orvane registry under a namespace you own.
          </p>
          <ul className="space-y-2">
            {detail.localPackages.map((p) => (
              <li key={p.name} className="flex items-center gap-3 rounded-md border border-line-card bg-panel px-3 py-2 text-sm">
                <span className="min-w-0 flex-1">
                  <span className="block font-bold text-text">{p.displayName || p.name}</span>
                  <span className="type-mono text-xs text-text-muted">
                    {p.name} {p.version}
                  </span>
                </span>
                <Button
                  variant="secondary"
                  size="xs"
                  disabled={busy !== null}
                  onClick={() => setDialog({ kind: 'publish', dir: p.dir, name: p.name, version: p.version })}
                >
                  Publish
                </Button>
              </li>
            ))}
          </ul>
        </section>
      )}

      {dialog?.kind === 'add' && (
        <AddPackageDialog
          onClose={() => setDialog(null)}
          onAdd={(name, range) => {
            setDialog(null);
            void change(`Adding ${name}`, { kind: 'add', name, range });
          }}
        />
      )}
      {dialog?.kind === 'delete' && (
        <DeleteProjectDialog
          path={path}
          onClose={() => setDialog(null)}
          onDeleted={({ outcome }) => {
            setDialog(null);
            if (outcome.listError) {
              setError(outcome.listError);
              void load();
            } else {
              onBack();
            }
          }}
        />
      )}
      {dialog?.kind === 'template' && (
        <SaveAsTemplateDialog path={path} onClose={() => setDialog(null)} />
      )}
      {dialog?.kind === 'publish' && (
        <PublishPackageDialog pkg={{ dir: dialog.dir, name: dialog.name, version: dialog.version }} onClose={() => setDialog(null)} />
      )}
    </div>
  );
}
