// The Cancel and confirm pair of a template dialog's footer.
import { Button, type ButtonVariant } from '../../components/Button';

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
