import type { AcceleratorView } from './types';
import { Button } from '../../components/Button';
import type { AcceleratorStatusReader } from './useAcceleratorStatus';
import { accelApi } from './types';

/** "Stop" while running, else "Start", under "Stopping" or "Starting". */
export function ServiceButton({ view, reader }: { view: AcceleratorView; reader: AcceleratorStatusReader }) {
  const stop = view.running;
  const label = stop ? 'Stopping' : 'Starting';
  return (
    <Button
      size="sm"
      variant="outline"
      disabled={reader.busy !== null}
      onClick={() => void reader.apply(label, () => accelApi.service(stop ? 'stop' : 'start'))}
    >
      {reader.busy === label ? label : stop ? 'Stop' : 'Start'}
    </Button>
  );
}
