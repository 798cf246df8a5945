// Browsing the listings of every repository. Each load takes a sequence number, and only the
// latest load may change the screen, so a slow earlier answer never replaces a later one.
import { useEffect, useRef, useState } from 'react';
import { kivApi } from '../bridge/commands';
import { errorText } from '../bridge/core';
import type { BrowseResult } from '../bridge/types';
import { Tag } from '../components/Badges';
import { Button } from '../components/Button';
import { EmptyState } from '../components/EmptyState';
import { ErrorPanel, SearchField, WarningsList } from '../components/Fields';
import { OriginBadge } from './OriginBadge';
import { useDebounced } from './useDebounced';

export const BROWSE_SEARCH_DELAY_MS = 250;

export function PackagesTab({ onInstall }: { onInstall: (pkg: { name: string; repo: string }) => void }) {
  const [text, setText] = useState('');
  const search = useDebounced(text, BROWSE_SEARCH_DELAY_MS);
  const [repository, setRepository] = useState<string | null>(null);
  const [result, setResult] = useState<BrowseResult | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const sequence = useRef(0);

  const load = (refresh: boolean) => {
    const mine = ++sequence.current;
    setLoading(true);
    kivApi
      .browse(repository, search, refresh)
      .then(
        (r) => {
          if (mine !== sequence.current) return;
          setResult(r);
          setError(null);
        },
        (err) => mine === sequence.current && setError(errorText(err)),
      )
      .finally(() => mine === sequence.current && setLoading(false));
  };

  useEffect(() => {
    load(false);
    // Loads again whenever the search or the filter changes.
  }, [search, repository]);

  const repositories = result?.repositories ?? [];
  return (
    <div className="space-y-4">
      <div className="flex flex-wrap items-center gap-2">
        <SearchField label="Search packages" value={text} onChange={setText} className="min-w-56 flex-1" />
        <select
          aria-label="Repository"
          value={repository ?? ''}
          onChange={(e) => setRepository(e.target.value || null)}
          className="h-[34px] rounded-md border border-line-field bg-control px-2 text-sm text-text"
        >
          <option value="">All repositories</option>
          {repositories.map((r) => (
            <option key={r.url} value={r.url}>
              {r.name || r.url}
            </option>
          ))}
        </select>
        <Button variant="secondary" size="sm" onClick={() => load(true)}>
          Refresh
        </Button>
      </div>
      {repositories.some((r) => r.fromCache) && (
        <p className="text-sm text-attention-text">
          Some repositories are shown from cache because they could not be reached. Refresh to try again.
        </p>
      )}
      <ErrorPanel error={error} />
      <WarningsList warnings={result?.warnings} />
      {!result && loading && <p className="text-sm text-text-muted">Reading repositories</p>}
      {result && result.packages.length === 0 && (
        <EmptyState
          title={search ? 'No packages match' : 'No packages yet'}
          description={
            search
              ? 'Try another search, or a different repository.'
              : 'The Orvane registry may not be reachable yet. Refresh, or add a repository on the Repositories page.'
          }
        />
      )}
      {result && result.packages.length > 0 && (
        <ul className="grid gap-3 xl:grid-cols-2">
          {result.packages.map((p) => (
            <li
              key={`${p.repository}\n${p.name}`}
              data-testid="package-card"
              className="flex flex-col gap-2 rounded-lg border border-line-card bg-panel px-4 py-3"
            >
              <div className="flex flex-wrap items-center gap-2">
                <span className="font-bold text-text">{p.displayName}</span>
                <span className="text-sm text-text-muted">{p.version}</span>
                <OriginBadge origin={p.origin} />
                {p.isTemplate && <Tag>Template</Tag>}
              </div>
              <span className="type-mono text-xs text-text-muted">{p.name}</span>
              {p.description && <p className="line-clamp-2 text-sm text-text-secondary">{p.description}</p>}
              <p className="text-xs text-text-muted">
                {[p.repositoryName || p.repository, p.publisher ? `by ${p.publisher}` : null, p.unity ? `Unity ${p.unity}` : null]
                  .filter(Boolean)
                  .join(' · ')}
              </p>
              {!p.isTemplate && (
                <div>
                  <Button size="xs" onClick={() => onInstall({ name: p.name, repo: p.repository })}>
                    Add to project
                  </Button>
                </div>
              )}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
