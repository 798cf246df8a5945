import { Plus, X } from 'lucide-react';
import { useId, useState, type ReactNode } from 'react';
import { kivApi } from '../../bridge/commands';
import { Button } from '../../components/Button';
import { ErrorPanel, Input, LabelledField, inputClass } from '../../components/Fields';
import { Modal } from '../../components/Modal';
import { useBusyRun } from '../useBusyRun';
import { CancelAndConfirm } from './dialogParts';
import { baseSuggestions, canSaveDraft, definitionFromDraft, unityValid, type TemplateDraft } from './templateDraft';
import type { KivTemplatesView } from '../../bridge/types';

export interface TemplateEditorProps {
  draft: TemplateDraft;
  /** The id the template is stored under when an existing one is edited. */
  originalId: string | null;
  view: KivTemplatesView | null;
  onClose: () => void;
  onSaved: () => void;
}

export function TemplateEditor({ draft: initial, originalId, view, onClose, onSaved }: TemplateEditorProps) {
  const [draft, setDraft] = useState(initial);
  const { busy, error, run } = useBusyRun();
  const running = busy !== null;
  const ids = { id: useId(), name: useId(), description: useId(), base: useId(), unity: useId(), repos: useId(), list: useId() };
  const set = (patch: Partial<TemplateDraft>) => setDraft((d) => ({ ...d, ...patch }));
  const setRow = (i: number, patch: Partial<TemplateDraft['packages'][number]>) =>
    setDraft((d) => ({ ...d, packages: d.packages.map((r, j) => (j === i ? { ...r, ...patch } : r)) }));

  const save = () =>
    run('Saving', async () => {
      await kivApi.templateSave(definitionFromDraft(draft), originalId);
      onSaved();
    });

  const unityOk = unityValid(draft.unity);
  return (
    <Modal
      title={originalId === null ? 'New template' : 'Edit template'}
      wide
      busy={running}
      onClose={onClose}
      footer={<CancelAndConfirm busy={running} disabled={!canSaveDraft(draft, running)} label="Save" onCancel={onClose} onConfirm={() => void save()} />}
    >
      <div className="space-y-3 text-sm">
        <Field id={ids.id} label="Id" hint="Reverse-DNS, like com.example.my-avatar-setup">
          <Input look="dialog" id={ids.id} value={draft.id} onChange={(e) => set({ id: e.target.value })} />
        </Field>
        <Field id={ids.name} label="Name">
          <Input look="dialog" id={ids.name} value={draft.displayName} placeholder="My avatar setup" onChange={(e) => set({ displayName: e.target.value })} />
        </Field>
        <Field id={ids.description} label="Description">
          <textarea id={ids.description} className={inputClass('dialog', 'h-16 py-2')} value={draft.description} onChange={(e) => set({ description: e.target.value })} />
        </Field>
        <Field id={ids.base} label="Base" hint="A template package, or another of your templates">
          <Input look="dialog" id={ids.base} list={ids.list} value={draft.base} onChange={(e) => set({ base: e.target.value })} />
          <datalist id={ids.list}>
            {baseSuggestions(view, originalId).map((id) => (
              <option key={id} value={id} />
            ))}
          </datalist>
        </Field>
        <Field id={ids.unity} label="Unity" hint="major.minor, optional">
          <Input
            look="dialog"
            id={ids.unity}
            aria-invalid={!unityOk || undefined}
            className={unityOk ? undefined : 'border-attention'}
            value={draft.unity}
            placeholder="6000.5"
            onChange={(e) => set({ unity: e.target.value })}
          />
        </Field>
        <fieldset>
          <div className="flex items-center">
            <legend className="flex-1 font-bold text-text">Packages</legend>
            <Button variant="ghost" size="xs" onClick={() => set({ packages: [...draft.packages, { name: '', range: '' }] })}>
              <Plus aria-hidden className="size-3.5" />
              Add package
            </Button>
          </div>
          {draft.packages.length === 0 && <p className="type-small">Only the base's packages.</p>}
          {draft.packages.map((row, i) => (
            <div key={i} className="mt-1 flex gap-2">
              <Input look="dialog" aria-label="Package name" value={row.name} placeholder="com.example.package" onChange={(e) => setRow(i, { name: e.target.value })} />
              <Input look="dialog" aria-label="Version range" className="w-40" value={row.range} placeholder="^1.0.0" onChange={(e) => setRow(i, { range: e.target.value })} />
              <Button
                variant="ghost"
                size="icon-sm"
                aria-label="Remove package"
                title="Remove package"
                onClick={() => set({ packages: draft.packages.filter((_, j) => j !== i) })}
              >
                <X aria-hidden className="size-4" />
              </Button>
            </div>
          ))}
        </fieldset>
        <Field id={ids.repos} label="Repositories" hint="Extra listing URLs the packages come from, one per line">
          <textarea id={ids.repos} className={inputClass('dialog', 'type-mono h-20 py-2')} value={draft.repositories} onChange={(e) => set({ repositories: e.target.value })} />
        </Field>
        <ErrorPanel error={error} title="Could not save" />
      </div>
    </Modal>
  );
}

function Field({ id, label, hint, children }: { id: string; label: string; hint?: string; children: ReactNode }) {
  return (
    <LabelledField id={id} label={label} hint={hint}>
      <div className="mt-1">{children}</div>
    </LabelledField>
  );
}
