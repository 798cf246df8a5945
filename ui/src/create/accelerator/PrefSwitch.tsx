// One of the Accelerator's project switches: it shows its preference and writes only that one.
import type { AcceleratorPrefsUpdate, AcceleratorView } from '../../bridge/types';
import { Switch } from '../../components/Switch';

export type AcceleratorSwitchName = 'enabled' | 'importResultCaching' | 'perProjectNamespaces';

export function AcceleratorPrefSwitch({
  name,
  label,
  view,
  unread = false,
  disabled,
  onSet,
}: {
  name: AcceleratorSwitchName;
  label: string;
  view: AcceleratorView | null;
  /** What the switch shows before the status is read. */
  unread?: boolean;
  disabled: boolean;
  onSet: (update: AcceleratorPrefsUpdate) => void;
}) {
  return (
    <Switch
      aria-label={label}
      checked={view ? !!view.prefs?.[name] : unread}
      disabled={disabled}
      onCheckedChange={(on) => onSet({ [name]: on })}
    />
  );
}
