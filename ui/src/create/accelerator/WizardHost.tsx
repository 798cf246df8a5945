import { SetupWizard } from './SetupWizard';
import type { AcceleratorStatusReader } from './useAcceleratorStatus';

/** The setup wizard opened from a screen with a status reader; closing it reloads the status. */
export function WizardHost({ reader, open, onClosed }: { reader: AcceleratorStatusReader; open: boolean; onClosed: () => void }) {
  if (!open || !reader.view) return null;
  return (
    <SetupWizard
      view={reader.view}
      onChanged={reader.setView}
      onClose={() => {
        onClosed();
        reader.reload();
      }}
    />
  );
}
