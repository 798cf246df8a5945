import { RotateCw } from 'lucide-react';
import { useId, useState } from 'react';
import { launcherApi } from '../bridge/commands';
import { errorText } from '../bridge/core';
import { Button } from '../components/Button';
import { ErrorPanel } from '../components/Fields';
import { useLauncher } from '../store/LauncherProvider';
import { dragRegion } from './drag';
import { FullWindowScreen } from './Screen';

/** Shown when the launcher's configuration could not be read at start. */
export function StartupErrorScreen({ error }: { error: string }) {
  const { retryStartup } = useLauncher();
  const headingId = useId();
  const [restarting, setRestarting] = useState(false);
  return (
    <FullWindowScreen labelledBy={headingId}>
      <h1 {...dragRegion} id={headingId} className="type-page-title text-[34px]">
        The launcher couldn't start
      </h1>
      <p {...dragRegion} className="mt-3 text-[15px] text-text-secondary">
        Its settings could not be read. Try again, or restart the launcher.
      </p>
      <ErrorPanel error={error} className="mt-6 w-full" />
      <div className="mt-8 flex gap-2">
        <Button variant="default" size="lg" onClick={retryStartup}>
          Try again
        </Button>
        <Button
          variant="secondary"
          size="lg"
          disabled={restarting}
          onClick={() => {
            setRestarting(true);
            launcherApi.restartApp().catch((err) => {
              console.error('restart_app failed', errorText(err));
              setRestarting(false);
            });
          }}
        >
          <RotateCw aria-hidden />
          {restarting ? 'Restarting…' : 'Restart launcher'}
        </Button>
      </div>
    </FullWindowScreen>
  );
}
