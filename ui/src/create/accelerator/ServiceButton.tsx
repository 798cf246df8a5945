import { acceleratorApi } from '../../bridge/commands';
import type { AcceleratorView } from '../../bridge/types';
import { Button } from '../../components/Button';
import type { AcceleratorStatusReader } from './useAcceleratorStatus';

/** "Stop" while running, else "Start", under "Stopping" or "Starting". */
export function ServiceButton({ view, reader }: { view: AcceleratorView; reader: AcceleratorStatusReader }) {
  const stop = view.running;
  const label = stop ? 'Stopping' : 'Starting';
  return (
    <Button
      size="sm"
      variant="outline"
      disabled={reader.busy !== null}
      onClick={() => void reader.apply(label, () => acceleratorApi.service(stop ? 'stop' : 'start'))}
    >
      {reader.busy === label ? label : stop ? 'Stop' : 'Start'}
    </Button>
  );
}
