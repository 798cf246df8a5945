// Small pieces the template dialogs share: a command that runs once with its error and answer,
// and the Cancel and confirm pair of a dialog's footer.
import { useCallback, useState } from 'react';
import { errorText } from '../../bridge/core';
import { Button, type ButtonVariant } from '../../components/Button';

export interface DialogCommand<T> {
  running: boolean;
  error: string | null;
  result: T | null;
  run: (action: () => Promise<T | null>) => Promise<void>;
}

/** A dialog's command: while it runs the dialog is busy; a failure keeps the input and shows the text. */
export function useDialogCommand<T>(): DialogCommand<T> {
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<T | null>(null);
  const run = useCallback(async (action: () => Promise<T | null>) => {
    setRunning(true);
    setError(null);
    try {
      const answer = await action();
      if (answer !== null) setResult(answer);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setRunning(false);
    }
  }, []);
  return { running, error, result, run };
}

export function CancelAndConfirm({
  busy,
  disabled,
  label,
  variant,
  onCancel,
  onConfirm,
}: {
  busy: boolean;
  disabled: boolean;
  label: string;
  variant?: ButtonVariant;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <>
      <Button variant="outline" disabled={busy} onClick={onCancel}>
        Cancel
      </Button>
      <Button variant={variant} disabled={disabled} onClick={onConfirm}>
        {label}
      </Button>
    </>
  );
}
