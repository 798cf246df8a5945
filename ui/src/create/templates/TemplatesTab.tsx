import { RotateCw } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { kivApi } from '../../bridge/commands';
import { errorText } from '../../bridge/core';
import { Tag } from '../../components/Badges';
import { Button } from '../../components/Button';
import { ErrorPanel, WarningsList } from '../../components/Fields';
import { EmptyState } from '../../components/EmptyState';
import { Modal } from '../../components/Modal';
import { cn } from '../../lib/cn';
import { choosePath } from '../../lib/dialogs';
import { useBusyRun } from '../useBusyRun';
import { CancelAndConfirm } from './dialogParts';
import { PublishTemplateDialog } from './PublishDialogs';
import { TierBadge } from './seams';
import { TemplateEditor } from './TemplateEditor';
import { draftFromDefinition, newTemplateDraft, type TemplateDraft } from './templateDraft';
import type { KivLocalTemplate, KivTemplatesView } from '../../bridge/types';

export interface TemplatesTabProps {
  /** Opens the New project dialog with this template chosen. */
  onCreateFrom: (template: string) => void;
}

type Open =
  | { kind: 'editor'; draft: TemplateDraft; originalId: string | null }
  | { kind: 'publish'; id: string }
  | { kind: 'delete'; id: string }
  | null;

export function templateSummary(t: KivLocalTemplate): string {
  if (!t.definition) return t.error ?? '';
  const n = Object.keys(t.definition.kivDependencies ?? {}).length;
  return `${t.id} on ${t.definition.base}${n > 0 ? ` . ${n} ${n === 1 ? 'package' : 'packages'}` : ''}`;
}

export function TemplatesTab({ onCreateFrom }: TemplatesTabProps) {
  const [view, setView] = useState<KivTemplatesView | null>(null);
  const [loading, setLoading] = useState(false);
  const { busy: busyLabel, error, setError, run } = useBusyRun();
  const busy = busyLabel !== null;
  const [message, setMessage] = useState<string | null>(null);
  const [open, setOpen] = useState<Open>(null);
  const alive = useRef(true);

  const load = useCallback(async (refresh: boolean) => {
    setLoading(true);
    try {
      const next = await kivApi.templates(refresh);
      if (alive.current) setView(next);
    } catch (err) {
      if (alive.current) setError(errorText(err));
    } finally {
      if (alive.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void load(false);
    return () => {
      alive.current = false;
    };
  }, [load]);

  /** One action at a time: its result text becomes the message, and the view is read again. */
  const act = async (action: () => Promise<string | null>) => {
    if (busy) return;
    setMessage(null);
    const text = await run('Working', action);
    if (alive.current && text) setMessage(text);
    await load(false);
  };

  const importTemplate = () =>
    act(async () => {
      const file = await choosePath({ title: 'Import a template', multiple: false, filters: [{ name: 'Templates', extensions: ['kivtemplate', 'zip'] }] });
      if (typeof file !== 'string') return null;
      const imported = await kivApi.templateImport(file);
      return `Imported ${imported.id}`;
    });

  const exportTemplate = (id: string) =>
    act(async () => {
      const dir = await choosePath({ title: 'Export the template to', directory: true });
      if (typeof dir !== 'string') return null;
      return `Exported to ${await kivApi.templateExport(id, dir)}`;
    });

  const closeAndReload = () => {
    setOpen(null);
    void load(false);
  };

  const packages = view?.packages ?? [];
  const mine = view?.definitions ?? [];
  return (
    <div className="space-y-5">
      <div className="flex items-center gap-2">
        <p className="type-small flex-1">Start a project from a template package, or from your own template layered on one.</p>
        <Button variant="outline" size="sm" disabled={loading} onClick={() => void load(true)}>
          <RotateCw aria-hidden className={cn('size-4', loading && 'animate-spin')} />
          Refresh
        </Button>
        <Button variant="outline" size="sm" disabled={busy} onClick={() => void importTemplate()}>
          Import
        </Button>
        <Button size="sm" disabled={busy} onClick={() => setOpen({ kind: 'editor', draft: newTemplateDraft(), originalId: null })}>
          New template
        </Button>
      </div>
      <ErrorPanel error={error} />
      {message && (
        <p role="status" className="rounded-md bg-info/10 px-3 py-2 text-sm text-info">
          {message}
        </p>
      )}
      <WarningsList warnings={view?.warnings} />

      <section aria-label="Template packages" className="space-y-2">
        <h2 className="type-card-title">Template packages</h2>
        {packages.length === 0 && (
          <p className="type-small">{loading ? 'Reading repositories' : 'No template packages found. The registry may not be reachable yet.'}</p>
        )}
        {packages.map((p, i) => (
          <div key={`${p.name}|${i}`} className="flex items-start gap-3 rounded-lg border border-line-card bg-panel px-4 py-3">
            <div className="min-w-0 flex-1">
              <p className="flex flex-wrap items-center gap-2 font-bold text-text">
                {p.displayName} <span className="type-small">{p.version}</span>
                <TierBadge origin={p.origin} />
                {p.unity && <Tag>Unity {p.unity}</Tag>}
              </p>
              <p className="type-mono type-small">{p.name}</p>
              {p.description && <p className="type-small mt-1">{p.description}</p>}
            </div>
            <Button variant="outline" size="sm" onClick={() => onCreateFrom(p.name)}>
              New project
            </Button>
          </div>
        ))}
      </section>

      <section aria-label="My templates" className="space-y-2">
        <h2 className="type-card-title">My templates</h2>
        {mine.length === 0 && (
          <EmptyState
            title="No templates of your own yet"
            description="Make one with New template, import a .kivtemplate someone shared, or use Save as template on a project."
          />
        )}
        {mine.map((t) => {
          const readable = !!t.definition;
          return (
            <div key={t.id} className="flex flex-wrap items-start gap-3 rounded-lg border border-line-card bg-panel px-4 py-3">
              <div className="min-w-48 flex-1">
                <p className="font-bold text-text">{t.definition?.displayName || t.id}</p>
                <p className={cn('type-small break-words', !readable && 'text-attention-text')}>{templateSummary(t)}</p>
              </div>
              <div className="flex flex-wrap justify-end gap-2">
                <Button variant="outline" size="xs" disabled={!readable || busy} onClick={() => onCreateFrom(t.id)}>
                  New project
                </Button>
                <Button
                  variant="outline"
                  size="xs"
                  disabled={!readable || busy}
                  onClick={() => t.definition && setOpen({ kind: 'editor', draft: draftFromDefinition(t.definition), originalId: t.id })}
                >
                  Edit
                </Button>
                <Button variant="outline" size="xs" disabled={!readable || busy} onClick={() => void exportTemplate(t.id)}>
                  Export
                </Button>
                <Button variant="outline" size="xs" disabled={!readable || busy} onClick={() => setOpen({ kind: 'publish', id: t.id })}>
                  Publish to the registry
                </Button>
                <Button variant="danger" size="xs" disabled={busy} onClick={() => setOpen({ kind: 'delete', id: t.id })}>
                  Delete
                </Button>
              </div>
            </div>
          );
        })}
      </section>

      {open?.kind === 'editor' && (
        <TemplateEditor draft={open.draft} originalId={open.originalId} view={view} onClose={() => setOpen(null)} onSaved={closeAndReload} />
      )}
      {open?.kind === 'publish' && <PublishTemplateDialog id={open.id} onClose={closeAndReload} />}
      {open?.kind === 'delete' && (
        <DeleteTemplateDialog
          id={open.id}
          onCancel={() => setOpen(null)}
          busy={busy}
          onConfirm={() => {
            const id = open.id;
            void act(async () => {
              await kivApi.templateDelete(id);
              return null;
            }).then(() => setOpen(null));
          }}
        />
      )}
    </div>
  );
}

function DeleteTemplateDialog({ id, busy, onCancel, onConfirm }: { id: string; busy: boolean; onCancel: () => void; onConfirm: () => void }) {
  return (
    <Modal
      title="Delete template?"
      busy={busy}
      onClose={onCancel}
      footer={<CancelAndConfirm busy={busy} disabled={busy} label="Delete" variant="destructive" onCancel={onCancel} onConfirm={onConfirm} />}
    >
      <p className="text-sm">{id} and the files in its folder are deleted from this computer. Projects made from it are not affected.</p>
    </Modal>
  );
}

export default TemplatesTab;
