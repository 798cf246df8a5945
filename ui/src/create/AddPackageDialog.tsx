// Choosing a package and a version to add to the open project.
import { useEffect, useRef, useState } from 'react';
import { kivApi } from '../bridge/commands';
import { errorText } from '../bridge/core';
import type { ListingRow } from '../bridge/types';
import { Button } from '../components/Button';
import { ErrorPanel, SearchField } from '../components/Fields';
import { Modal } from '../components/Modal';
import { cn } from '../lib/cn';
import { OriginBadge } from './OriginBadge';
import { useDebounced } from './useDebounced';

export const ADD_SEARCH_DELAY_MS = 200;

export function AddPackageDialog({ onClose, onAdd }: { onClose: () => void; onAdd: (name: string, range: string | null) => void }) {
  const [search, setSearch] = useState('');
  const query = useDebounced(search, ADD_SEARCH_DELAY_MS);
  const [rows, setRows] = useState<ListingRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [chosen, setChosen] = useState<ListingRow | null>(null);
  const [version, setVersion] = useState('');
  const sequence = useRef(0);

  useEffect(() => {
    const mine = ++sequence.current;
    kivApi.browse(null, query, false).then(
      (result) => {
        if (mine !== sequence.current) return;
        setError(null);
        setRows(result.packages.filter((p) => !p.isTemplate));
      },
      (err) => mine === sequence.current && setError(errorText(err)),
    );
  }, [query]);

  return (
    <Modal
      title="Add a package"
      wide
      onClose={onClose}
      footer={
        <>
          <Button variant="secondary" onClick={onClose}>
            Cancel
          </Button>
          <Button disabled={!chosen} onClick={() => chosen && onAdd(chosen.name, version || null)}>
            Add{chosen ? ` ${chosen.displayName || chosen.name}` : ''}
          </Button>
        </>
      }
    >
      <div className="space-y-3">
        <SearchField label="Search packages" value={search} onChange={setSearch} autoFocus />
        <ErrorPanel error={error} />
        {rows && rows.length === 0 && (
          <p className="text-sm text-text-muted">No packages match. The registry may not be reachable yet; see Repositories.</p>
        )}
        {rows && rows.length > 0 && (
          <ul className="max-h-72 space-y-1 overflow-y-auto">
            {rows.map((row) => {
              const selected = chosen?.name === row.name && chosen.repository === row.repository;
              return (
                <li key={`${row.repository}\n${row.name}`}>
                  <button
                    type="button"
                    aria-pressed={selected}
                    onClick={() => {
                      setChosen(row);
                      setVersion('');
                    }}
                    className={cn(
                      'w-full cursor-pointer rounded-md border px-3 py-2 text-left text-sm',
                      selected ? 'border-brand bg-brand/10' : 'border-line-card bg-panel hover:bg-panel-hover',
                    )}
                  >
                    <span className="flex items-center gap-2">
                      <span className="font-bold text-text">{row.displayName || row.name}</span>
                      <OriginBadge origin={row.origin} />
                      <span className="text-text-muted">{row.version}</span>
                    </span>
                    <span className="type-mono block text-xs text-text-muted">{row.name}</span>
                    {row.description && <span className="block truncate text-text-secondary">{row.description}</span>}
                  </button>
                </li>
              );
            })}
          </ul>
        )}
        {chosen && (
          <label className="block text-sm">
            <span className="mb-1 block text-text-secondary">Version</span>
            <select
              value={version}
              onChange={(e) => setVersion(e.target.value)}
              className="h-10 w-full rounded-md border border-line-field bg-control px-3 text-text"
            >
              <option value="">newest compatible</option>
              {chosen.versions.map((v) => (
                <option key={v} value={v}>
                  exactly {v}
                </option>
              ))}
            </select>
          </label>
        )}
      </div>
    </Modal>
  );
}
