import { ExternalLink, Search, X } from 'lucide-react';
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { errorText } from '../bridge/core';
import { Tag } from '../components/Badges';
import { Button } from '../components/Button';
import { DialogOverlay, DialogSurface } from '../components/Dialog';
import { useDialogFocus } from '../components/useDialogFocus';
import { Spinner } from '../components/Progress';
import { cn } from '../lib/cn';
import { openUrl } from '../lib/dialogs';
import {
  entryCount,
  LICENSE_LISTS,
  licenseTextOf,
  LIST_LABELS,
  loadLicenseData,
  shownEntry,
  visibleEntries,
  type LicenseChip,
  type LicenseData,
  type ListedEntry,
} from './licenses';

function Chip({ label, pressed, onPress }: { label: string; pressed: boolean; onPress: () => void }) {
  return (
    <button
      type="button"
      aria-pressed={pressed}
      onClick={onPress}
      className={cn(
        'cursor-pointer rounded-full border px-2.5 py-0.5 text-xs font-extrabold transition-colors',
        pressed ? 'border-brand bg-brand/20 text-white' : 'border-line-control bg-control text-text-muted hover:text-text',
      )}
    >
      {label}
    </button>
  );
}

function Detail({ data, entry }: { data: LicenseData; entry: ListedEntry | undefined }) {
  if (!entry) {
    return <p className="type-small m-auto p-8 text-center">Select a dependency to view its license.</p>;
  }
  const text = licenseTextOf(data, entry);
  return (
    <div className="flex min-h-0 min-w-0 flex-1 flex-col">
      <div className="space-y-1.5 border-b border-line-hairline px-5 py-4">
        <div className="flex items-center gap-2">
          <h3 data-selectable className="type-card-title min-w-0 break-all">
            {entry.name}
          </h3>
          <Tag variant="neutral">{LIST_LABELS[entry.list]}</Tag>
        </div>
        <p className="type-mono text-text-secondary">
          <span data-selectable>{entry.version}</span>
          <span className="mx-2 text-text-label">·</span>
          <span data-selectable>{entry.license}</span>
        </p>
        {entry.authors.length > 0 && (
          <p data-selectable className="type-small">
            {entry.authors.join(', ')}
          </p>
        )}
        {entry.repository && (
          <Button
            variant="link"
            className="text-xs"
            title={entry.repository}
            onClick={() => {
              const url = entry.repository!;
              openUrl(url).catch((err) => console.error('open repository failed', errorText(err)));
            }}
          >
            <span className="truncate">{entry.repository}</span>
            <ExternalLink aria-hidden />
          </Button>
        )}
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4" data-testid="license-text">
        {text !== null ? (
          <pre data-selectable className="type-mono break-words whitespace-pre-wrap text-text-secondary">
            {text}
          </pre>
        ) : (
          <p className="text-sm text-text-secondary">
            No license text was bundled for this package. It is distributed under{' '}
            <code className="type-mono text-text">{entry.license}</code>.
          </p>
        )}
      </div>
    </div>
  );
}

/**
 * The licence notices of everything the launcher bundles. They are loaded the first time the
 * dialog opens and kept, with the filter, chip and selection, for as long as its owner lives.
 */
export function AcknowledgementsDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const titleId = useId();
  const [data, setData] = useState<LicenseData | null>(null);
  const [loading, setLoading] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [filter, setFilter] = useState('');
  const [chip, setChip] = useState<LicenseChip>('all');
  const [selected, setSelected] = useState<string | null>(null);
  const openRef = useRef(open);
  openRef.current = open;
  const latestClose = useRef(onClose);
  latestClose.current = onClose;

  useEffect(() => {
    if (!open || data || loading) return;
    setLoading(true);
    setFailure(null);
    loadLicenseData().then(
      (loaded) => {
        setLoading(false);
        // Closed in the meantime: the result is dropped, the next opening loads again.
        if (openRef.current) setData(loaded);
      },
      (err) => {
        setLoading(false);
        if (openRef.current) setFailure(errorText(err));
      },
    );
    // Started by an opening only, not by the end of a load.
  }, [open, data]);

  const surface = useRef<HTMLDivElement>(null);
  useDialogFocus(surface, { active: open, onEscape: () => latestClose.current() });

  // A failed load is tried again at the next opening.
  useEffect(() => {
    if (!open) setFailure(null);
  }, [open]);

  const visible = useMemo(() => (data ? visibleEntries(data, chip, filter) : []), [data, chip, filter]);
  if (!open) return null;
  const shown = shownEntry(visible, selected);

  return (
    <DialogOverlay onBackdropPress={onClose}>
      <DialogSurface
        ref={surface}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        maxWidth={920}
        className="h-[85vh]"
        style={{ maxHeight: '85vh' }}
      >
        <div className="flex items-start gap-3 border-b border-line-hairline px-6 pt-5 pb-4">
          <div className="min-w-0 flex-1">
            <h2 id={titleId} className="type-card-title">
              Acknowledgements
            </h2>
            <p className="type-small mt-0.5">
              {data ? `${entryCount(data)} bundled dependencies` : 'Bundled third-party notices'}
            </p>
          </div>
          <Button variant="ghost" size="icon-xs" aria-label="Close" title="Close" onClick={onClose} data-dialog-close>
            <X aria-hidden />
          </Button>
        </div>
        {failure ? (
          <p role="alert" data-selectable className="p-6 text-sm font-semibold text-attention-text">
            Could not load license data: {failure}
          </p>
        ) : !data ? (
          <div className="flex flex-1 items-center justify-center gap-3 text-sm text-text-muted">
            <Spinner size={22} />
            Loading licenses…
          </div>
        ) : (
          <div className="flex min-h-0 flex-1">
            <div className="flex w-[288px] shrink-0 flex-col border-r border-line-hairline">
              <div className="space-y-2.5 p-3">
                <div className="relative">
                  <Search aria-hidden className="pointer-events-none absolute top-1/2 left-2.5 size-4 -translate-y-1/2 text-text-label" />
                  <input
                    type="search"
                    aria-label="Filter by name or license"
                    placeholder="Filter by name or license…"
                    value={filter}
                    onChange={(e) => setFilter(e.target.value)}
                    className="h-9 w-full rounded-md border border-line-field bg-control pr-2 pl-8 text-sm text-text placeholder:text-text-label"
                  />
                </div>
                <div role="group" aria-label="Show" className="flex flex-wrap gap-1.5">
                  <Chip label="All" pressed={chip === 'all'} onPress={() => setChip('all')} />
                  {LICENSE_LISTS.map((list) => (
                    <Chip key={list} label={LIST_LABELS[list]} pressed={chip === list} onPress={() => setChip(list)} />
                  ))}
                </div>
              </div>
              <ul aria-label="Dependencies" className="min-h-0 flex-1 overflow-y-auto px-1.5 pb-2">
                {visible.map((entry) => (
                  <li key={entry.key}>
                    <button
                      type="button"
                      aria-current={entry.key === shown?.key ? 'true' : undefined}
                      onClick={() => setSelected(entry.key)}
                      className={cn(
                        'flex w-full cursor-pointer items-baseline gap-2 rounded-sm px-2.5 py-1.5 text-left text-[13px] font-semibold',
                        entry.key === shown?.key ? 'surface-selected-row text-text' : 'text-text-secondary hover:bg-panel-hover hover:text-text',
                      )}
                    >
                      {/* Whole names: several packages share a long prefix. */}
                      <span className="min-w-0 flex-1 break-all">{entry.name}</span>
                      <span className="type-mono shrink-0 text-[10px] text-text-label">{entry.version}</span>
                    </button>
                  </li>
                ))}
              </ul>
              {visible.length === 0 && <p className="type-small px-4 pb-4">No matches.</p>}
            </div>
            <Detail data={data} entry={shown} />
          </div>
        )}
      </DialogSurface>
    </DialogOverlay>
  );
}
