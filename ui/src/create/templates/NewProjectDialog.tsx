import { useEffect, useId, useState } from 'react';
import { Button } from '../../components/Button';
import { ErrorPanel, Input, LabelledField, PathValue, WarningsList } from '../../components/Fields';
import { Modal } from '../../components/Modal';
import { choosePath } from '../../lib/dialogs';
import { useBusyRun } from '../useBusyRun';
import { CreatedProjectSummary } from './CreatedProjectSummary';
import { CancelAndConfirm } from './dialogParts';
import { createWithApprovals } from './createWithApprovals';
import { locationPreview } from './locationPreview';
import { OperationProgress, TierBadge, useAskApproval } from './seams';
import { DEFAULT_TEMPLATE, useTemplateChoices } from './templateChoices';
import type { KivCreatedProject } from '../../bridge/types';

export interface NewProjectDialogProps {
  initialTemplate?: string | null;
  projectsDir: string;
  onClose: () => void;
  onCreated: (path: string) => void;
}

export function NewProjectDialog({ initialTemplate, projectsDir, onClose, onCreated }: NewProjectDialogProps) {
  const approve = useAskApproval();
  const { choices, error: choicesError, warnings } = useTemplateChoices();
  const [template, setTemplate] = useState(initialTemplate || DEFAULT_TEMPLATE);
  // A listed package and a local template may share an id: the option picked is the one marked.
  const [pickedKey, setPickedKey] = useState<string | null>(null);
  useEffect(() => setPickedKey(null), [choices]);
  const [name, setName] = useState('');
  const [location, setLocation] = useState(projectsDir);
  const [unity, setUnity] = useState('');
  const { busy, error, result: created, runForResult } = useBusyRun<KivCreatedProject>();
  const running = busy !== null;
  const nameId = useId();
  const locationId = useId();
  const unityId = useId();

  const browse = async () => {
    const chosen = await choosePath({ title: 'Where to create the project', directory: true, defaultPath: location || undefined });
    if (typeof chosen === 'string') setLocation(chosen);
  };

  // The choice marked, by its place when the user picked one: a listed package and a local
  // template may share an id.
  const pickedIndex = pickedKey === null ? choices.findIndex((x) => x.value === template) : Number(pickedKey.split('|')[0]);
  const picked = choices[pickedIndex];

  const create = () =>
    runForResult('Creating', () => createWithApprovals(approve, { template, parentDir: location, name: name.trim(), unity: unity.trim() || null }));

  if (created) {
    const done = () => onCreated(created.path);
    return (
      <Modal title="Project created" wide onClose={done} footer={<Button onClick={done}>Open project</Button>}>
        <CreatedProjectSummary created={created} templateName={picked?.label} />
      </Modal>
    );
  }

  const preview = locationPreview(location, name);
  const canCreate = !running && name.trim() !== '' && location.trim() !== '' && template !== '';
  return (
    <Modal
      title="New project"
      wide
      busy={running}
      onClose={onClose}
      footer={<CancelAndConfirm busy={running} disabled={!canCreate} label="Create" onCancel={onClose} onConfirm={() => void create()} />}
    >
      <div className="space-y-4 text-sm">
        <fieldset>
          <legend className="mb-1 font-bold text-text">Template</legend>
          <div className="space-y-1">
            {choices.map((c, i) => (
              <label key={i} className="flex items-start gap-2 rounded-md px-2 py-1.5 hover:bg-raised">
                <input
                  type="radio"
                  name="template"
                  className="mt-1"
                  checked={i === pickedIndex}
                  onChange={() => {
                    setTemplate(c.value);
                    setPickedKey(`${i}|${c.value}`);
                  }}
                />
                <span className="min-w-0">
                  <span className="flex items-center gap-2 font-bold text-text">
                    {c.label} <TierBadge origin={c.origin} />
                  </span>
                  <span className="type-small block">{c.detail}</span>
                </span>
              </label>
            ))}
          </div>
          <ErrorPanel error={choicesError} />
          <WarningsList warnings={warnings} />
        </fieldset>
        <LabelledField id={nameId} label="Project name">
          <Input look="page" id={nameId} autoFocus value={name} placeholder="My Avatar" onChange={(e) => setName(e.target.value)} />
        </LabelledField>
        <LabelledField id={locationId} label="Location">
          <div className="flex gap-2">
            <Input look="page" id={locationId} value={location} onChange={(e) => setLocation(e.target.value)} />
            <Button variant="outline" disabled={running} onClick={() => void browse()}>
              Browse
            </Button>
          </div>
          {preview && <PathValue value={preview} className="mt-1" />}
        </LabelledField>
        <details>
          <summary className="cursor-pointer font-bold text-text">Advanced</summary>
          <label htmlFor={unityId} className="mt-2 block">
            Unity version (leave empty to use the template's)
          </label>
          <Input look="page" id={unityId} value={unity} placeholder="6000.5.9f1" onChange={(e) => setUnity(e.target.value)} />
        </details>
        {running && <OperationProgress label="Creating the project" />}
        <ErrorPanel error={error} title="The project could not be created" />
      </div>
    </Modal>
  );
}
