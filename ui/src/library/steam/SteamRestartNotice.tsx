import { RefreshCw } from 'lucide-react';
import { useEffect } from 'react';
import { Alert, AlertDescription } from '../../components/Alert';
import { Button } from '../../components/Button';
import { Spinner } from '../../components/Progress';
import { cn } from '../../lib/cn';
import { dismissSteamNotice, noticeShown, restartSteam, useSteamRecord } from './steamStatus';

/** Says that Steam must restart before the PELLIX entries change, and offers to restart it. */
export function SteamRestartNotice({ form }: { form: 'banner' | 'inline' }) {
  const { status, restarting, dismissed } = useSteamRecord();
  useEffect(() => noticeShown(), []);
  if (!status || status.pending === null || (form === 'banner' && dismissed)) return null;
  const blocked = status.restart_blocked;
  const text = status.pending
    ? 'To add PELLIX to your Steam library, Steam needs to restart.'
    : 'To take PELLIX out of your Steam library, Steam needs to restart.';
  return (
    <Alert
      variant="info"
      data-testid="steam-restart-notice"
      className={cn(form === 'banner' ? 'mx-page mt-4' : 'mt-2')}
      icon={<RefreshCw aria-hidden />}
    >
      <div className="flex items-center gap-3">
        <AlertDescription className="min-w-0 flex-1">
          <p>{text}</p>
          {blocked && <p className="mt-1 text-attention-text">{blocked}</p>}
        </AlertDescription>
        <Button size="sm" disabled={restarting || !!blocked} title={blocked ?? undefined} onClick={() => void restartSteam()}>
          {restarting && <Spinner size={14} />}
          Restart Steam
        </Button>
        {form === 'banner' && (
          <Button variant="ghost" size="sm" onClick={dismissSteamNotice}>
            Dismiss
          </Button>
        )}
      </div>
    </Alert>
  );
}
