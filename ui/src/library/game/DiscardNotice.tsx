import { useState } from 'react';
import { Alert, AlertDescription, AlertTitle } from '../../components/Alert';
import { Button } from '../../components/Button';
import { Spinner } from '../../components/Progress';
import { SeparatedText } from '../../components/SeparatedText';
import { useLauncher } from '../../store/LauncherProvider';
import type { DiscardOffer } from './discardOffer';

/** An install that stopped with its files on disk: why, and a way to delete them. */
export function DiscardNotice({ gameId, offer, disabled }: { gameId: string; offer: DiscardOffer; disabled: boolean }) {
  const { discardInstall } = useLauncher();
  const [busy, setBusy] = useState(false);
  return (
    <Alert variant="attention" className="mx-page mt-6" data-testid="discard-notice">
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <AlertTitle>{offer.title}</AlertTitle>
          <AlertDescription className="break-words">
            {offer.reason && (
              <p>
                <SeparatedText text={offer.reason} />
              </p>
            )}
            <p>The files it downloaded stay on disk until you discard them.</p>
          </AlertDescription>
        </div>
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
      </div>
    </Alert>
  );
}
