// The Accelerator's card in the Creator settings: projects, cache options, a remote address,
// the service, the dashboard sign-in and the storage.
import { Gauge } from 'lucide-react';
import { useEffect, useState } from 'react';
import { acceleratorApi } from '../../bridge/commands';
import { errorText } from '../../bridge/core';
import { Button } from '../../components/Button';
import { ErrorPanel, FieldError, Input } from '../../components/Fields';
import { SettingsBlock, SettingsRow, SettingsSection } from '../../components/Settings';
import { writeClipboard } from '../../lib/clipboard';
import { useTimedFlag } from '../../lib/useTimedFlag';
import { canConnect, controlsService, isWindows, linkedText, offersSetup, statusSummary, validEndpoint } from './acceleratorRules';
import { AcceleratorPrefSwitch, type AcceleratorSwitchName } from './PrefSwitch';
import { ServiceButton } from './ServiceButton';
import { StatusChip } from './StatusSummaryLine';
import { StoragePanel } from './StoragePanel';
import { WizardHost } from './WizardHost';
import { useAcceleratorStatus } from './useAcceleratorStatus';

const invalidBorder = 'aria-[invalid=true]:border-attention';

const CACHE_SWITCHES: { name: AcceleratorSwitchName; label: string; description: string; unread?: boolean }[] = [
  {
    name: 'importResultCaching',
    label: 'Also cache import results',
    description:
      'Reuses whole imports between projects. Unity 6.5 turns this off for new projects because results can differ between machines; on one PC it is the biggest saving.',
    unread: true,
  },
  {
    name: 'perProjectNamespaces',
    label: 'Separate cache per project',
    description:
      'Off: projects on the same Unity version share one cache name, so identical assets import once. On: each project has its own, as Unity recommends for teams.',
  },
];

export function AcceleratorSettingsCard() {
  const reader = useAcceleratorStatus();
  const { view, busy } = reader;
  const [wizard, setWizard] = useState(false);
  const [address, setAddress] = useState('');
  useEffect(() => setAddress(view?.prefs?.endpoint ?? ''), [view]);
  const summary = statusSummary(view);
  const connectable = canConnect(view);
  const local = !!view?.installed && !!view.local;
  const trimmed = address.trim();
  const addressValid = validEndpoint(trimmed);
  const busyOr = (label: string, idle: string) => (busy === label ? label : idle);
  return (
    <SettingsSection
      title="Unity Accelerator"
      icon={<Gauge aria-hidden />}
      description="Unity's cache for imported assets, compiled shaders and compressed textures. Connected projects import faster and share work. Unity software, under Unity's Terms of Service."
      actions={
        offersSetup(view) ? (
          <Button size="sm" disabled={busy !== null} onClick={() => setWizard(true)}>
            Set up
          </Button>
        ) : (
          <StatusChip summary={summary} />
        )
      }
    >
      {reader.error && (
        <SettingsBlock>
          <ErrorPanel error={reader.error} />
        </SettingsBlock>
      )}
      <SettingsRow
        label="Use it for my projects"
        description={
          !view
            ? '...'
            : connectable
              ? `${linkedText(view)}. New projects join automatically; a project open in Unity joins when it closes.`
              : 'Install the Accelerator on this PC, or point the launcher at one elsewhere below.'
        }
        control={
          <div className="flex items-center gap-2">
            {view?.prefs?.enabled && connectable && (
              <Button size="sm" variant="outline" disabled={busy !== null} onClick={() => void reader.apply('Connecting', () => acceleratorApi.link(null).then((a) => a.view))}>
                {busyOr('Connecting', 'Connect now')}
              </Button>
            )}
            <AcceleratorPrefSwitch
              name="enabled"
              label="Use it for my projects"
              view={view}
              disabled={!view || busy !== null || !connectable}
              onSet={reader.setPrefs}
            />
          </div>
        }
      />
      {CACHE_SWITCHES.map((row) => (
        <SettingsRow
          key={row.name}
          label={row.label}
          description={row.description}
          control={
            <AcceleratorPrefSwitch name={row.name} label={row.label} unread={row.unread} view={view} disabled={!view || busy !== null} onSet={reader.setPrefs} />
          }
        />
      ))}
      <SettingsRow
        label="Accelerator elsewhere"
        description="Use an Accelerator on another machine on your network instead of this PC's, as host:port (the Asset Import Pipeline port, 10080 unless changed). Leave empty for this PC."
        below={
          <div>
            <div className="flex gap-2">
              <Input
                look="row"
                className={invalidBorder}
                aria-label="Accelerator address"
                placeholder="192.168.1.20:10080"
                aria-invalid={!addressValid}
                value={address}
                onChange={(e) => setAddress(e.target.value)}
              />
              <Button
                size="sm"
                disabled={!view || busy !== null || !addressValid || trimmed === (view?.prefs?.endpoint ?? '')}
                onClick={() => reader.setPrefs({ endpoint: trimmed }, 'Saving')}
              >
                {busyOr('Saving', 'Save')}
              </Button>
            </div>
            {!addressValid && <FieldError>Use host:port, such as 192.168.1.20:10080.</FieldError>}
          </div>
        }
      />
      {view && local && (
        <SettingsRow
          label="Service"
          description={
            <>
              {summary.detail} <span className="type-mono">{view.installDir}</span>
            </>
          }
          control={
            isWindows(view) && view.service ? (
              <div className="flex gap-2">
                {controlsService(view) && <ServiceButton view={view} reader={reader} />}
                <Button
                  size="sm"
                  variant="outline"
                  disabled={busy !== null || !view.running}
                  onClick={() => void reader.apply('Restarting', () => acceleratorApi.service('restart'))}
                >
                  {busyOr('Restarting', 'Restart')}
                </Button>
              </div>
            ) : (
              <Button size="sm" variant="outline" onClick={() => void acceleratorApi.open('install').catch(console.error)}>
                Open folder
              </Button>
            )
          }
        />
      )}
      {view && local && <DashboardRow view={view} />}
      {view && local && (
        <SettingsBlock>
          <StoragePanel view={view} onChanged={reader.setView} disabled={busy !== null} />
        </SettingsBlock>
      )}
      <WizardHost reader={reader} open={wizard} onClosed={() => setWizard(false)} />
    </SettingsSection>
  );
}

function DashboardRow({ view }: { view: NonNullable<ReturnType<typeof useAcceleratorStatus>['view']> }) {
  const [password, setPassword] = useState<string | null>(null);
  const [shown, setShown] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [copied, flagCopied] = useTimedFlag(1500);
  const read = async () => {
    if (password !== null) return password;
    const stored = await acceleratorApi.adminPassword();
    if (stored === null) throw new Error('No dashboard password is stored.');
    setPassword(stored);
    return stored;
  };
  const show = async () => {
    setProblem(null);
    if (shown) return setShown(false);
    try {
      await read();
      setShown(true);
    } catch (err) {
      setProblem(errorText(err));
    }
  };
  const copy = async () => {
    setProblem(null);
    try {
      await writeClipboard(await read());
      flagCopied();
    } catch (err) {
      setProblem(errorText(err));
    }
  };
  return (
    <SettingsRow
      label="Dashboard"
      description={
        <>
          <span className="type-mono block">{view.dashboardUrl}</span>
          {view.adminUsername
            ? `Sign in as ${view.adminUsername}${view.adminPasswordStored ? '' : ' (the password is not stored here)'}.`
            : 'Sign in with the account you created in the installer.'}
        </>
      }
      control={
        <div className="flex gap-2">
          {view.adminPasswordStored && (
            <>
              <Button size="sm" variant="outline" onClick={() => void show()}>
                {shown ? 'Hide' : 'Show password'}
              </Button>
              <Button size="sm" variant="outline" onClick={() => void copy()}>
                {copied ? 'Copied' : 'Copy'}
              </Button>
            </>
          )}
          <Button size="sm" variant="outline" onClick={() => void acceleratorApi.open('dashboard').catch((e: unknown) => setProblem(errorText(e)))}>
            Open
          </Button>
        </div>
      }
      below={
        (shown && password !== null) || problem ? (
          <div className="space-y-1">
            {shown && password !== null && <Input look="row" className={invalidBorder} readOnly aria-label="Dashboard password" value={password} />}
            {problem && <FieldError>{problem}</FieldError>}
          </div>
        ) : undefined
      }
    />
  );
}
