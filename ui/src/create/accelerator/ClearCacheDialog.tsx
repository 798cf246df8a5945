// Clears one kind of cached work, for the chosen cache names or for all of them.
import { useState } from 'react';
import { acceleratorApi } from '../../bridge/commands';
import type { AcceleratorClearAnswer, AcceleratorClearScope, AcceleratorView } from '../../bridge/types';
import { Button } from '../../components/Button';
import { ErrorPanel } from '../../components/Fields';
import { Modal } from '../../components/Modal';
import { useBusyRun } from '../useBusyRun';
import { cacheNames, clearNeedsRunning, clearPrefixes, isWindows } from './acceleratorRules';

export const CLEAR_SCOPES: { scope: AcceleratorClearScope; label: string; detail: string }[] = [
  {
    scope: 'shaders',
    label: 'Compiled shaders',
    detail: 'Shader variants compiled for each platform and keyword set. Unity recompiles them the next time they are needed.',
  },
  {
    scope: 'artifacts',
    label: 'Imported assets',
    detail: 'Import results, including compressed textures. Projects import these again on their next open instead of downloading them.',
  },
  { scope: 'metadata', label: 'Import metadata', detail: 'What Unity knows about each cached import. Cheap to rebuild.' },
  {
    scope: 'everything',
    label: 'Everything',
    detail: 'Every cached item of every project. On Windows the service is stopped, its cache folders removed, and it is started again.',
  },
];

export interface ClearCacheDialogProps {
  view: AcceleratorView;
  onClose: () => void;
  onCleared: (answer: AcceleratorClearAnswer) => void;
}

export function ClearCacheDialog({ view, onClose, onCleared }: ClearCacheDialogProps) {
  const names = cacheNames(view);
  const [scope, setScope] = useState<AcceleratorClearScope>('shaders');
  const [ticked, setTicked] = useState(() => new Set(names.map((n) => n.prefix)));
  const { busy, error, result: answer, runForResult } = useBusyRun<AcceleratorClearAnswer>();
  const running = busy !== null;
  const label = CLEAR_SCOPES.find((s) => s.scope === scope)!.label;
  const needsRunning = clearNeedsRunning(view, scope);
  const showNames = scope !== 'everything' && names.length > 0;
  const blocked = (needsRunning && !view.running) || (scope !== 'everything' && names.length > 0 && ticked.size === 0);

  const clear = () =>
    runForResult('Clearing', async () => {
      const result = await acceleratorApi.clear(scope, clearPrefixes(scope, names, ticked));
      onCleared(result);
      return result;
    });
  const toggle = (prefix: string) =>
    setTicked((prev) => {
      const next = new Set(prev);
      if (!next.delete(prefix)) next.add(prefix);
      return next;
    });

  const footer = answer ? (
    <Button onClick={onClose}>Done</Button>
  ) : (
    <>
      <Button variant="ghost" disabled={running} onClick={onClose}>
        Cancel
      </Button>
      <Button variant="destructive" disabled={running || blocked} onClick={() => void clear()}>
        Clear {label.toLowerCase()}
      </Button>
    </>
  );
  return (
    <Modal title="Clear the Accelerator cache" busy={running} onClose={onClose} footer={footer}>
      {answer ? (
        <div className="space-y-2 text-sm">
          <p>
            {answer.deletedDirs.length > 0
              ? `Removed ${answer.deletedDirs.length === 1 ? 'the cache folder' : `${answer.deletedDirs.length} cache folders`} and restarted the service.`
              : `Cleared ${answer.namespaces.length === 1 ? '1 namespace' : `${answer.namespaces.length} namespaces`}.`}{' '}
            Unity rebuilds what it needs the next time a project imports or compiles.
          </p>
          {answer.output && (
            <details>
              <summary>What the Accelerator said</summary>
              <pre className="type-small whitespace-pre-wrap">{answer.output}</pre>
            </details>
          )}
        </div>
      ) : (
        <div className="space-y-3 text-sm">
          <p className="text-text-secondary">
            Nothing in your projects is touched: the cache only holds copies of work Unity can do again. Clearing it means the next import or
            shader compile runs at full length once.
          </p>
          <fieldset className="space-y-2">
            {CLEAR_SCOPES.map((s) => (
              <label key={s.scope} className="flex gap-2">
                <input type="radio" name="clear-scope" checked={scope === s.scope} onChange={() => setScope(s.scope)} />
                <span>
                  <span className="font-bold">{s.label}</span>
                  <span className="type-small block">{s.detail}</span>
                </span>
              </label>
            ))}
          </fieldset>
          {showNames && (
            <fieldset className="space-y-1">
              <legend className="font-bold">Which projects</legend>
              {names.map((n) => (
                <label key={n.prefix} className="flex gap-2">
                  <input type="checkbox" checked={ticked.has(n.prefix)} onChange={() => toggle(n.prefix)} />
                  <span>
                    {n.prefix} <span className="text-text-secondary">{n.projects.join(', ')}</span>
                  </span>
                </label>
              ))}
              <p className="type-small">Projects that share a cache name share their cached work; clearing one clears it for all of them.</p>
            </fieldset>
          )}
          {needsRunning && !view.running && (
            <p className="text-attention">The Accelerator has to be running to clear its cache this way. Start it first.</p>
          )}
          {scope === 'everything' && isWindows(view) && view.service && (
            <p className="text-text-secondary">
              Windows asks for administrator permission: the service is stopped, its cache folders are removed, and it is started again.
            </p>
          )}
          <ErrorPanel error={error} title="The cache could not be cleared" />
        </div>
      )}
    </Modal>
  );
}
