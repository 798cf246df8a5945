import { Bell, FolderOpen, Power, ScrollText } from 'lucide-react';
import { useEffect, useId } from 'react';
import { launcherApi } from '../bridge/commands';
import { errorText } from '../bridge/core';
import type { SettingsView } from '../bridge/types';
import { Button } from '../components/Button';
import { FieldError, PathValue } from '../components/Fields';
import { SettingsRow, SettingsSection, SettingsSelect } from '../components/Settings';
import { Switch } from '../components/Switch';
import { SteamRestartNotice } from '../library/steam/SteamRestartNotice';
import { refreshSteamStatus, useSteamRecord } from '../library/steam/steamStatus';
import { openPath } from '../lib/dialogs';
import { notifyDesktopAnswered } from '../lib/notify';
import { showToast } from '../lib/toasts';

export const LOG_LEVELS = [
  { value: 'error', label: 'Error' },
  { value: 'warn', label: 'Warn' },
  { value: 'info', label: 'Info' },
  { value: 'debug', label: 'Debug' },
  { value: 'trace', label: 'Trace' },
] as const;

export interface Autostart {
  /** null until the query answered. */
  enabled: boolean | null;
  busy: boolean;
  error: string | null;
  toggle: () => void;
}

export function GeneralSection({
  snapshot,
  autostart,
  change,
}: {
  snapshot: SettingsView | null;
  autostart: Autostart;
  change: (run: () => Promise<SettingsView>) => Promise<boolean>;
}) {
  const bootId = useId();
  const updateId = useId();
  const downloadId = useId();
  const levelId = useId();
  const steamId = useId();
  const desktopId = useId();
  const menuId = useId();
  const notifications = snapshot?.notifications;
  const steam = useSteamRecord();
  useEffect(() => void refreshSteamStatus(), []);

  const toggleNotification = (which: 'update' | 'download') => {
    if (!notifications) return;
    const update = which === 'update' ? !notifications.update_available : notifications.update_available;
    const download = which === 'download' ? !notifications.download_complete : notifications.download_complete;
    void change(() => launcherApi.setNotificationSettings(update, download));
  };

  return (
    <div className="space-y-5">
      <SettingsSection title="Startup" icon={<Power aria-hidden />}>
        <SettingsRow
          label="Start on Boot"
          controlId={bootId}
          description="Starts the launcher when you sign in to your desktop."
          control={
            <Switch
              id={bootId}
              checked={autostart.enabled === true}
              disabled={autostart.enabled === null || autostart.busy}
              onCheckedChange={autostart.toggle}
            />
          }
          below={autostart.error ? <FieldError>{autostart.error}</FieldError> : undefined}
        />
        <SettingsRow
          label="Show PELLIX in Steam"
          controlId={steamId}
          description="Adds PELLIX, for VR, and PELLIX Desktop, for playing without VR, to your Steam library. Both open through the launcher, and appear once Steam restarts. On Linux the SteamVR library is left as it is."
          control={
            <Switch
              id={steamId}
              checked={snapshot?.steamvr_library ?? false}
              disabled={!snapshot}
              onCheckedChange={() =>
                snapshot &&
                void change(() => launcherApi.setSteamvrLibrary(!snapshot.steamvr_library)).then(() => refreshSteamStatus())
              }
            />
          }
          below={steam.status && steam.status.pending !== null ? <SteamRestartNotice form="inline" /> : undefined}
        />
        <SettingsRow
          label="Desktop shortcuts"
          controlId={desktopId}
          description="On Linux the launcher puts no shortcut on your desktop: this switch is only saved with your settings."
          control={
            <Switch
              id={desktopId}
              checked={snapshot?.desktop_shortcuts ?? false}
              disabled={!snapshot}
              onCheckedChange={() => snapshot && void change(() => launcherApi.setDesktopShortcuts(!snapshot.desktop_shortcuts))}
            />
          }
        />
        <SettingsRow
          label="Applications menu shortcuts"
          controlId={menuId}
          description="On Linux the launcher adds nothing to your applications menu: this switch is only saved with your settings."
          control={
            <Switch
              id={menuId}
              checked={snapshot?.start_menu_shortcuts ?? false}
              disabled={!snapshot}
              onCheckedChange={() => snapshot && void change(() => launcherApi.setStartMenuShortcuts(!snapshot.start_menu_shortcuts))}
            />
          }
        />
      </SettingsSection>

      <SettingsSection
        title="Notifications"
        icon={<Bell aria-hidden />}
        description="Desktop notifications fire even while the launcher is minimized to the tray."
        actions={
          <Button
            variant="action"
            size="sm"
            onClick={() =>
              void notifyDesktopAnswered('Orvane Launcher', 'Notifications are working.').then(
                (failure) => failure && showToast({ kind: 'error', message: failure }),
              )
            }
          >
            Send test notification
          </Button>
        }
      >
        <SettingsRow
          label="New version available"
          controlId={updateId}
          description="Notify when an update is ready to download."
          control={
            <Switch
              id={updateId}
              checked={notifications?.update_available ?? false}
              disabled={!notifications}
              onCheckedChange={() => toggleNotification('update')}
            />
          }
        />
        <SettingsRow
          label="Download/patch complete"
          controlId={downloadId}
          description="Notify when an install or update finishes."
          control={
            <Switch
              id={downloadId}
              checked={notifications?.download_complete ?? false}
              disabled={!notifications}
              onCheckedChange={() => toggleNotification('download')}
            />
          }
        />
      </SettingsSection>

      <SettingsSection title="Logging" icon={<ScrollText aria-hidden />}>
        <SettingsRow
          label="Log folder"
          description={<PathValue value={snapshot?.log_dir} className="mt-1" />}
          control={
            <Button
              variant="secondary"
              size="sm"
              title="Open the folder where log files are written"
              disabled={!snapshot?.log_dir}
              onClick={() => {
                if (!snapshot?.log_dir) return;
                openPath(snapshot.log_dir).catch((err) => {
                  console.error('open logs failed', errorText(err));
                  showToast({ kind: 'error', message: `Could not open the log folder: ${errorText(err)}` });
                });
              }}
            >
              <FolderOpen aria-hidden />
              Open logs
            </Button>
          }
        />
        <SettingsRow
          label="Log level"
          controlId={levelId}
          description="How much detail is written to the logs. Takes effect immediately."
          control={
            <SettingsSelect
              id={levelId}
              value={snapshot?.log_level ?? 'info'}
              disabled={!snapshot}
              onChange={(e) => {
                const level = e.target.value;
                void change(() => launcherApi.setLogLevel(level));
              }}
            >
              {LOG_LEVELS.map((l) => (
                <option key={l.value} value={l.value}>
                  {l.label}
                </option>
              ))}
            </SettingsSelect>
          }
        />
      </SettingsSection>
    </div>
  );
}
