// The repositories packages come from: the built-in registry and those the user added, with
// their trust and stored headers.
import { Trash2 } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { kivApi } from '../bridge/commands';
import { errorText } from '../bridge/core';
import type { RepositoryRow } from '../bridge/types';
import { Tag } from '../components/Badges';
import { Button } from '../components/Button';
import { EmptyState } from '../components/EmptyState';
import { ErrorPanel } from '../components/Fields';
import { Modal } from '../components/Modal';
import { plural } from './projectRules';
import { useBusyRun } from './useBusyRun';

type Confirm = { kind: 'trust'; row: RepositoryRow } | { kind: 'remove'; row: RepositoryRow } | null;

export function RepositoriesTab({ onAdd }: { onAdd: () => void }) {
  const [rows, setRows] = useState<RepositoryRow[] | null>(null);
  const [loading, setLoading] = useState(true);
  const { busy, error, setError, run } = useBusyRun();
  const changing = busy !== null;
  const [confirm, setConfirm] = useState<Confirm>(null);

  const load = useCallback(async (refresh: boolean) => {
    setLoading(true);
    try {
      setRows(await kivApi.repositories(refresh));
      setError(null);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load(false);
  }, [load]);

  const change = async (work: () => Promise<unknown>) => {
    setConfirm(null);
    await run('Changing', work);
    await load(false);
  };

  const label = (row: RepositoryRow) => row.name || row.url;
  return (
    <div className="space-y-4">
      <div className="flex flex-wrap items-center gap-2">
        <p className="flex-1 text-sm text-text-secondary">
          Where packages come from. The Orvane registry is always here; anyone can host a repository of their own.
        </p>
        <Button variant="secondary" size="sm" onClick={() => void load(true)}>
          Refresh
        </Button>
        <Button size="sm" onClick={onAdd}>
          Add repository
        </Button>
      </div>
      <ErrorPanel error={error} />
      {!rows && loading && <p className="text-sm text-text-muted">Reading repositories</p>}
      {rows && rows.length === 0 && <EmptyState title="No repositories" />}
      {rows && rows.length > 0 && (
        <ul className="space-y-2">
          {rows.map((row) => (
            <li key={row.url} data-testid="repository-row" className="flex items-start gap-4 rounded-lg border border-line-card bg-panel px-4 py-3">
              <div className="min-w-0 flex-1 space-y-1">
                <div className="flex flex-wrap items-center gap-2">
                  <span className="font-bold text-text">{label(row)}</span>
                  {row.builtIn ? (
                    <Tag variant="info">Built in</Tag>
                  ) : row.approved ? (
                    <Tag variant="info">Trusted</Tag>
                  ) : (
                    <Tag variant="attention">Not trusted</Tag>
                  )}
                  {row.fromCache && <span className="text-xs text-attention-text">from cache</span>}
                </div>
                <p data-selectable className="type-mono truncate text-xs text-text-muted">
                  {row.url}
                </p>
                <p className="text-sm text-text-secondary">
                  {row.packageCount === null || row.packageCount === undefined
                    ? 'Not reachable yet'
                    : plural(row.packageCount, 'package', 'packages')}
                </p>
                {row.headers.length > 0 && (
                  <div className="flex flex-wrap gap-1">
                    {row.headers.map((h) => (
                      <Tag key={h.name} title={h.stored ? 'Value stored' : 'No value stored'} variant={h.stored ? 'neutral' : 'attention'}>
                        {h.name}
                        {h.stored ? '' : ' (missing)'}
                      </Tag>
                    ))}
                  </div>
                )}
              </div>
              {!row.builtIn && (
                <div className="flex shrink-0 items-center gap-2">
                  {row.approved ? (
                    <Button
                      variant="secondary"
                      size="xs"
                      disabled={changing}
                      onClick={() => void change(() => kivApi.setRepositoryApproved(row.url, false))}
                    >
                      Withdraw trust
                    </Button>
                  ) : (
                    <Button variant="secondary" size="xs" disabled={changing} onClick={() => setConfirm({ kind: 'trust', row })}>
                      Trust
                    </Button>
                  )}
                  <Button
                    variant="danger"
                    size="icon-sm"
                    disabled={changing}
                    aria-label={`Remove ${label(row)}`}
                    title={`Remove ${label(row)}`}
                    onClick={() => setConfirm({ kind: 'remove', row })}
                  >
                    <Trash2 aria-hidden />
                  </Button>
                </div>
              )}
            </li>
          ))}
        </ul>
      )}
      {confirm?.kind === 'trust' && (
        <Modal
          title="Trust this repository?"
          strip="attention"
          onClose={() => setConfirm(null)}
          footer={
            <>
              <Button variant="secondary" onClick={() => setConfirm(null)}>
                Cancel
              </Button>
              <Button onClick={() => void change(() => kivApi.setRepositoryApproved(confirm.row.url, true))}>Trust repository</Button>
            </>
          }
        >
          <p className="text-sm text-text-secondary">
            Packages from {confirm.row.url} run their Editor scripts as soon as Unity imports them, with the same access to this PC as
            Unity has. Orvane does not run or review this repository. Once trusted, its packages install without asking.
          </p>
        </Modal>
      )}
      {confirm?.kind === 'remove' && (
        <Modal
          title="Remove repository?"
          onClose={() => setConfirm(null)}
          footer={
            <>
              <Button variant="secondary" onClick={() => setConfirm(null)}>
                Cancel
              </Button>
              <Button variant="destructive" onClick={() => void change(() => kivApi.removeRepository(confirm.row.url))}>
                Remove
              </Button>
            </>
          }
        >
          <p className="text-sm text-text-secondary">
            {label(confirm.row)} is removed from the list, with its stored header values and its trust. Projects that installed packages
            from it keep them.
          </p>
        </Modal>
      )}
    </div>
  );
}
