// The wizard's last step: the three project switches and the known projects with their state.
import { Check, Circle } from 'lucide-react';
import { acceleratorApi } from '../../bridge/commands';
import type { AcceleratorPrefsUpdate, AcceleratorProject } from '../../bridge/types';
import { Button } from '../../components/Button';
import { canConnect, linkedText } from './acceleratorRules';
import { AcceleratorPrefSwitch, type AcceleratorSwitchName } from './PrefSwitch';
import type { WizardContext } from './SetupWizard';

export function projectState(p: AcceleratorProject): string {
  if (p.error) return 'not a Unity project';
  if (!p.supported) return 'Unity too old';
  if (p.openInUnity && !p.linked) return 'open in Unity, connects when closed';
  return p.linked ? (p.namespacePrefix ?? '') : 'not connected';
}

export function ConnectStep({ ctx, onDone }: { ctx: WizardContext; onDone: () => void }) {
  const { view, busy } = ctx;
  const prefs = view.prefs;
  const connectable = canConnect(view);
  const set = async (update: AcceleratorPrefsUpdate) => {
    const next = await ctx.run('Updating', () => acceleratorApi.setPrefs(update));
    if (next) ctx.take(next);
  };
  const connect = async () => {
    const answer = await ctx.run('Connecting', () => acceleratorApi.link(null));
    if (answer) ctx.take(answer.view);
  };
  const rows: { key: AcceleratorSwitchName; label: string; hint: string; disabled?: boolean }[] = [
    {
      key: 'enabled',
      label: 'Use Unity Accelerator for my projects',
      hint: connectable ? `${linkedText(view, 'connected')}.` : 'Install the Accelerator first, or set an address in Settings.',
      disabled: !connectable,
    },
    {
      key: 'importResultCaching',
      label: 'Also cache import results',
      hint: 'Reuses whole imports between your projects. Unity 6.5 turns this off for new projects because results can differ between machines; on one PC it is the biggest saving.',
    },
    {
      key: 'perProjectNamespaces',
      label: 'Separate cache per project',
      hint: 'Off: projects on the same Unity version share one cache, so identical assets import once. On: each project keeps its own, as Unity recommends for teams.',
    },
  ];
  return (
    <div className="space-y-3 text-sm">
      <h3 className="font-bold">Connect your projects</h3>
      <p>
        With this on, every Unity project the launcher knows is pointed at the Accelerator through its own Project Settings, and new projects
        join as you create or add them. Projects open in Unity right now are connected once they close.
      </p>
      {rows.map((row) => (
        <div key={row.key} className="flex items-start gap-3">
          <div className="flex-1">
            <p className="font-bold">{row.label}</p>
            <p className="type-small">{row.hint}</p>
          </div>
          <AcceleratorPrefSwitch name={row.key} label={row.label} view={view} disabled={busy !== null || !!row.disabled} onSet={(update) => void set(update)} />
        </div>
      ))}
      {view.projects.length > 0 && (
        <ul aria-label="Projects" className="space-y-1">
          {view.projects.map((p) => (
            <li key={p.path} className="flex items-center gap-2">
              {p.linked ? <Check aria-label="Connected" className="size-4 text-info" /> : <Circle aria-hidden className="size-4 text-text-muted" />}
              <span className="font-bold">{p.name}</span>
              <span className="text-text-secondary">{projectState(p)}</span>
            </li>
          ))}
        </ul>
      )}
      <div className="flex gap-2">
        {prefs?.enabled && connectable && (
          <Button variant="outline" disabled={busy !== null} onClick={() => void connect()}>
            {busy === 'Connecting' ? 'Connecting' : 'Connect now'}
          </Button>
        )}
        <Button disabled={busy !== null} onClick={onDone}>
          Done
        </Button>
      </div>
    </div>
  );
}
