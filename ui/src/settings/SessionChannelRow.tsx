import { useEffect, useRef, useState } from 'react';
import { launcherApi } from '../bridge/commands';
import { errorText } from '../bridge/core';
import type { SessionChannelStatus } from '../bridge/types';
import { FieldError } from '../components/Fields';
import { SettingsRow } from '../components/Settings';
import { Switch } from '../components/Switch';

export function sessionChannelDescription(status: SessionChannelStatus | null): string {
  const address = status?.address ? ` (${status.address})` : '';
  return `How the Unity editor and other programs on this PC ask to use your session${address}. Every program is approved under Connected apps before it gets anything. Turn this off to refuse all of them. Remembered across restarts.`;
}

/** The switch of the session channel's TCP listener, in the Developer section. */
export function SessionChannelRow() {
  const [status, setStatus] = useState<SessionChannelStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [changeError, setChangeError] = useState<string | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    launcherApi.getSessionChannel().then(
      (s) => alive.current && setStatus(s),
      () => alive.current && setStatus(null),
    );
    return () => {
      alive.current = false;
    };
  }, []);

  const toggle = async (enabled: boolean) => {
    setBusy(true);
    setChangeError(null);
    try {
      const next = await launcherApi.setSessionChannel(enabled);
      if (alive.current) setStatus(next);
    } catch (err) {
      if (!alive.current) return;
      setChangeError(errorText(err));
      // The switch shows what the launcher really does.
      await launcherApi.getSessionChannel().then(
        (s) => alive.current && setStatus(s),
        () => {},
      );
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const shownError = changeError ?? status?.error ?? null;
  return (
    <SettingsRow
      label="Session channel over TCP"
      controlId="session-channel"
      description={sessionChannelDescription(status)}
      control={
        <Switch
          id="session-channel"
          checked={status?.enabled === true}
          disabled={status === null || busy}
          onCheckedChange={(on) => void toggle(on)}
        />
      }
      below={shownError ? <FieldError>{shownError}</FieldError> : undefined}
    />
  );
}
