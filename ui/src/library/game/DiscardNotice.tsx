import { useState } from 'react';
import { Alert, AlertDescription, AlertTitle } from '../../components/Alert';
import { Button } from '../../components/Button';
import { Spinner } from '../../components/Progress';
import { SeparatedText } from '../../components/SeparatedText';
import { describeFailure } from '../../lib/failureText';
import { useLauncher } from '../../store/LauncherProvider';
import type { DiscardOffer } from './discardOffer';

/** A run that stopped: why, what it kept, and ways to delete its files or put the notice away. */
export function DiscardNotice({ gameId, offer, disabled }: { gameId: string; offer: DiscardOffer; disabled: boolean }) {
  const { discardInstall, dismissInstallFailure } = useLauncher();
  const [busy, setBusy] = useState(false);
  const reason = offer.reason === null ? null : describeFailure(offer.reason);
  return (
    <Alert variant="attention" className="mx-page mt-6" data-testid="discard-notice">
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <AlertTitle>{offer.title}</AlertTitle>
          <AlertDescription className="break-words">
            {reason && (
              <p title={reason.detail ?? undefined}>
                <SeparatedText text={reason.text} />
              </p>
            )}
            {offer.discard && <p>The files it downloaded stay on disk until you discard them.</p>}
          </AlertDescription>
        </div>
        {offer.discard && (
          <Button
            variant="secondary"
            size="sm"
            disabled={busy || disabled}
            onClick={async () => {
              setBusy(true);
              try {
                await discardInstall(gameId);
              } finally {
                setBusy(false);
              }
            }}
          >
            {busy && <Spinner size={14} />}
            Discard downloaded files
          </Button>
        )}
        {offer.dismiss && (
          <Button variant="ghost" size="sm" onClick={() => dismissInstallFailure(gameId)}>
            Dismiss
          </Button>
        )}
      </div>
    </Alert>
  );
}
