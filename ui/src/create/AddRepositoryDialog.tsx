// Adding a package repository: its listing URL, optional headers whose values go to the OS
// keyring, and the user's word that its packages are trusted.
import { X } from 'lucide-react';
import { useId, useState } from 'react';
import { kivApi } from '../bridge/commands';
import type { AddedRepository } from '../bridge/types';
import { Button } from '../components/Button';
import { ErrorPanel } from '../components/Fields';
import { Modal } from '../components/Modal';
import { addRepositoryHint, canAddRepository, headerPairs, type HeaderRow } from './repositoryRules';
import { useBusyRun } from './useBusyRun';

const FIELD = 'h-10 w-full rounded-md border border-line-field bg-control px-3 text-sm text-text outline-none focus:border-brand read-only:opacity-80';

export function AddRepositoryDialog({
  initialUrl,
  headerNames,
  onClose,
  onAdded,
}: {
  initialUrl: string | null;
  headerNames: string[];
  onClose: () => void;
  onAdded: (row: AddedRepository) => void;
}) {
  const fromLink = initialUrl !== null && initialUrl !== '';
  const [url, setUrl] = useState(initialUrl ?? '');
  const [headers, setHeaders] = useState<HeaderRow[]>(headerNames.map((name) => ({ name, value: '', fixed: true })));
  const [trusted, setTrusted] = useState(false);
  const { busy: busyLabel, error, result: added, runForResult } = useBusyRun<AddedRepository>();
  const busy = busyLabel !== null;
  const hintId = useId();
  const hint = busy ? null : addRepositoryHint(url, trusted, headers);

  const setHeader = (index: number, change: Partial<HeaderRow>) =>
    setHeaders((rows) => rows.map((row, i) => (i === index ? { ...row, ...change } : row)));

  // An added repository with a warning stays open to show it; one without closes the dialog.
  const add = () =>
    runForResult('Adding', async () => {
      const row = await kivApi.addRepository(url.trim(), headerPairs(headers), trusted);
      if (row.warning) return row;
      onAdded(row);
      return null;
    });

  if (added) {
    return (
      <Modal title="Repository added" onClose={() => onAdded(added)} footer={<Button onClick={() => onAdded(added)}>Done</Button>}>
        <div className="space-y-2 text-sm text-text-secondary">
          <p data-selectable>{added.name || added.url} was added.</p>
          <p role="status" className="text-attention-text">
            {added.warning}
          </p>
        </div>
      </Modal>
    );
  }

  let focused = false;
  return (
    <Modal
      title="Add a repository"
      busy={busy}
      onClose={onClose}
      footer={
        <>
          {hint && (
            <p id={hintId} className="mr-auto self-center text-xs text-text-muted">
              {hint}
            </p>
          )}
          <Button variant="secondary" onClick={onClose} disabled={busy}>
            Cancel
          </Button>
          <Button
            disabled={!canAddRepository(url, trusted, headers, busy)}
            aria-describedby={hint ? hintId : undefined}
            title={hint ?? undefined}
            onClick={() => void add()}
          >
            Add repository
          </Button>
        </>
      }
    >
      <div className="space-y-4 text-sm">
        <label className="block">
          <span className="mb-1 block font-bold text-text">Listing URL</span>
          <input
            className={FIELD}
            value={url}
            readOnly={fromLink}
            autoFocus={!fromLink && headers.length === 0}
            placeholder="https://packages.example.com/index.json"
            spellCheck={false}
            onChange={(e) => setUrl(e.target.value)}
          />
        </label>
        {fromLink && <p className="text-attention-text">This link came from a web page; check the address before you add it.</p>}
        <div className="space-y-2">
          <div className="flex items-center">
            <span className="flex-1 font-bold text-text">Headers</span>
            <Button variant="ghost" size="xs" disabled={busy} onClick={() => setHeaders((rows) => [...rows, { name: '', value: '', fixed: false }])}>
              Add a header
            </Button>
          </div>
          {headers.length === 0 ? (
            <p className="text-text-muted">Only needed when the repository's author gave you a key or token for its downloads.</p>
          ) : (
            <>
              {headers.map((row, i) => {
                const focusHere = row.fixed && !focused;
                if (focusHere) focused = true;
                return (
                  <div key={i} className="flex items-center gap-2">
                    <input
                      className={FIELD}
                      aria-label="Header name"
                      placeholder="Header name"
                      value={row.name}
                      readOnly={row.fixed}
                      spellCheck={false}
                      onChange={(e) => setHeader(i, { name: e.target.value })}
                    />
                    <input
                      className={FIELD}
                      type="password"
                      aria-label="Value"
                      placeholder="Value"
                      value={row.value}
                      autoFocus={focusHere}
                      autoComplete="off"
                      onChange={(e) => setHeader(i, { value: e.target.value })}
                    />
                    {!row.fixed && (
                      <Button
                        variant="ghost"
                        size="icon-sm"
                        aria-label="Remove header"
                        title="Remove header"
                        onClick={() => setHeaders((rows) => rows.filter((_, j) => j !== i))}
                      >
                        <X aria-hidden />
                      </Button>
                    )}
                  </div>
                );
              })}
              <p className="text-text-muted">
                Values are stored in your OS keyring, shared with the kiv command line tool. They are never part of a link.
              </p>
            </>
          )}
        </div>
        <label className="flex cursor-pointer items-start gap-2">
          <input type="checkbox" className="mt-1" checked={trusted} onChange={(e) => setTrusted(e.target.checked)} />
          <span>
            <span className="block font-bold text-text">I trust packages from this repository</span>
            <span className="block text-text-muted">
              Orvane does not run or review this repository. Its packages run Editor scripts as soon as Unity imports them. Once added,
              they install without asking again.
            </span>
          </span>
        </label>
        <ErrorPanel title="Could not add the repository" error={error} />
      </div>
    </Modal>
  );
}
