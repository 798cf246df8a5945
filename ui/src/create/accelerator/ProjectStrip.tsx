// One line on a project page: whether the Accelerator serves this project, with the button that
// connects or disconnects it.
import { useState } from 'react';
import { Button } from '../../components/Button';
import { acceleratorApi } from '../../bridge/commands';
import type { AcceleratorLinkAnswer } from '../../bridge/types';
import { useAcceleratorStatus } from './useAcceleratorStatus';

export function AcceleratorProjectStrip({ path }: { path: string }) {
  const reader = useAcceleratorStatus(true, true);
  const [note, setNote] = useState<string | null>(null);
  const view = reader.view;
  const project = view?.projects.find((p) => p.path === path);
  if (!view?.endpoint || !project?.supported) return null;
  const act = async () => {
    setNote(null);
    const answer: AcceleratorLinkAnswer | undefined = await reader.run('Connecting', () =>
      project.linked ? acceleratorApi.unlinkProject(path) : acceleratorApi.link(path),
    );
    if (!answer) return;
    reader.setView(answer.view);
    if (answer.skipped.length > 0) setNote('This project is open in Unity. Close it, then try again.');
    else setNote(answer.errors.find(([p]) => p === path)?.[1] ?? null);
  };
  const text = project.linked
    ? `Unity Accelerator: connected as ${project.namespacePrefix ?? ''}${project.openInUnity ? ' (applies when Unity reopens it)' : ''}`
    : project.openInUnity
      ? 'Unity Accelerator: connects when this project is closed in Unity'
      : 'Unity Accelerator: not connected';
  return (
    <div className="flex flex-wrap items-center gap-3 rounded-md bg-raised px-3 py-2 text-sm">
      <span className="flex-1">{text}</span>
      <Button size="xs" variant="outline" disabled={reader.busy !== null || project.openInUnity} onClick={() => void act()}>
        {project.linked ? 'Disconnect' : 'Connect'}
      </Button>
      {(note || reader.error) && <p className="w-full text-attention">{note ?? reader.error}</p>}
    </div>
  );
}
