import { AlertTriangle, CircleDot, Loader } from 'lucide-react';
import { Tag } from '../../components/Badges';
import type { StatusSummary } from './acceleratorRules';

const ICONS = { muted: Loader, info: CircleDot, attention: AlertTriangle };
const COLOURS = { muted: 'text-text-muted', info: 'text-info', attention: 'text-attention' };

/** The status summary: an icon by tone, the title and the detail. */
export function StatusSummaryLine({ summary }: { summary: StatusSummary }) {
  const Icon = ICONS[summary.tone];
  return (
    <div role="status" className="flex items-start gap-2 text-sm">
      <Icon aria-hidden className={`mt-0.5 size-4 shrink-0 ${COLOURS[summary.tone]}`} />
      <div>
        <p className="font-bold">{summary.title}</p>
        <p className="text-text-secondary">{summary.detail}</p>
      </div>
    </div>
  );
}

export function StatusChip({ summary }: { summary: StatusSummary }) {
  return <Tag variant={summary.tone === 'attention' ? 'attention' : summary.tone === 'info' ? 'info' : 'neutral'}>{summary.title}</Tag>;
}
