import { TriangleAlert } from 'lucide-react';
import { Button } from '../../components/Button';
import { SeparatedText } from '../../components/SeparatedText';
import { describeFailure } from '../../lib/failureText';
import type { InstallFailure } from '../../store/state';
import { failureTitle } from '../game/discardOffer';

/** A game's last run that failed, as Downloads keeps it: what it was, why, and what to do. */
export function FailureCard({
  failure,
  name,
  kept,
  onOpen,
  onDismiss,
}: {
  failure: InstallFailure;
  name: string;
  /** What the run downloaded is still on disk, as the game's last check says. */
  kept: boolean;
  onOpen: () => void;
  onDismiss: () => void;
}) {
  const reason = describeFailure(failure.message);
  const title = failureTitle(failure.mode, name);
  return (
    <section aria-label={title} data-testid={`failure-${failure.gameId}`} className="flex items-start gap-3 rounded-lg border border-attention/40 bg-panel px-5 py-4">
      <TriangleAlert aria-hidden className="mt-0.5 size-5 shrink-0 text-attention-text" />
      <div className="min-w-0 flex-1">
        <h3 className="type-card-title">{title}</h3>
        <p className="type-small mt-1 break-words text-text-secondary" title={reason.detail ?? undefined}>
          <SeparatedText text={reason.text} />
        </p>
        {kept && <p className="type-small mt-0.5 text-text-secondary">The files it downloaded stay on disk until you discard them on the game page.</p>}
      </div>
      <Button variant="secondary" size="xs" onClick={onOpen}>
        Open game page
      </Button>
      <Button variant="ghost" size="xs" onClick={onDismiss}>
        Dismiss
      </Button>
    </section>
  );
}
