import { CircleCheck, TriangleAlert } from 'lucide-react';
import { Button } from '../../components/Button';
import { useByteUnits } from '../../lib/byteUnits';
import { cn } from '../../lib/cn';
import type { UpdateResult } from '../../store/progress';
import { resultDetail, resultTitle, resultTransfer } from './resultCard';

export function UpdateResultCard({ result, onClose, className }: { result: UpdateResult; onClose: () => void; className?: string }) {
  const units = useByteUnits();
  const detail = resultDetail(result);
  return (
    <section aria-label="Finished" className={cn('flex items-start gap-3 rounded-lg border border-line-card bg-panel px-5 py-4', className)}>
      {result.quarantined > 0 ? (
        <TriangleAlert aria-hidden className="mt-0.5 size-5 shrink-0 text-attention-text" />
      ) : (
        <CircleCheck aria-hidden className="mt-0.5 size-5 shrink-0 text-info" />
      )}
      <div className="min-w-0 flex-1">
        <h3 className="type-card-title">{resultTitle(result)}</h3>
        {detail && <p className="type-small mt-1 text-text-secondary">{detail}</p>}
        <p className="type-small mt-0.5">{resultTransfer(result, units)}</p>
      </div>
      <Button variant="ghost" size="xs" onClick={onClose}>
        Close
      </Button>
    </section>
  );
}
