import { Download, RefreshCw, RotateCw, Settings, SkipForward } from 'lucide-react';
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { launcherApi } from '../bridge/commands';
import { errorText } from '../bridge/core';
import type { SettingsView } from '../bridge/types';
import { Button } from '../components/Button';
import { WebsiteLinkText } from '../components/WebsiteLinkText';
import { cn } from '../lib/cn';
import { defaultEndpoint, defaultEndpointName, LOCAL_DEV_API_BASE_URL, withoutScheme } from '../lib/endpoints';
import { launcherUpdateNeedsAttention, launcherUpdateStatusText, manualUpdateLine, updateLabel } from '../lib/launcherUpdate';
import { useTimedFlag } from '../lib/useTimedFlag';
import { useLauncher } from '../store/LauncherProvider';
import { canSwitch, formFromOverride, overrideFor, type EndpointChoice, type EndpointForm } from './endpointChoice';

export const RESTART_WAIT_MS = 8000;

function MenuItem({ icon, children, disabled, onSelect }: { icon: ReactNode; children: ReactNode; disabled?: boolean; onSelect: () => void }) {
  return (
    <button
      type="button"
      role="menuitem"
      disabled={disabled}
      onClick={onSelect}
      className="flex w-full cursor-pointer items-center gap-2.5 rounded-sm px-2.5 py-2 text-left text-sm font-bold text-text-secondary hover:bg-chip hover:text-text disabled:cursor-not-allowed disabled:opacity-60 [&_svg]:size-4 [&_svg]:shrink-0"
    >
      {icon}
      {children}
    </button>
  );
}

function EndpointOption({
  label,
  detail,
  checked,
  onSelect,
}: {
  label: string;
  detail: string;
  checked: boolean;
  onSelect: () => void;
}) {
  return (
    <button
      type="button"
      role="menuitemradio"
      aria-checked={checked}
      onClick={onSelect}
      className={cn(
        'flex w-full cursor-pointer items-start gap-2.5 rounded-sm px-2.5 py-1.5 text-left hover:bg-chip',
        checked && 'bg-selected',
      )}
    >
      <span
        aria-hidden
        className={cn(
          'mt-1 flex size-3.5 shrink-0 items-center justify-center rounded-full border',
          checked ? 'border-brand' : 'border-line-strong',
        )}
      >
        {checked && <span className="size-1.5 rounded-full bg-brand" />}
      </span>
      <span className="min-w-0">
        <span className="block text-sm font-bold text-text">{label}</span>
        <span className="type-mono block truncate text-[11px] text-text-muted">{detail}</span>
      </span>
    </button>
  );
}

/** The gear of the sign-in screen: version and updates, a restart, and in developer mode the endpoint. */
export function SignInSettingsMenu({
  settings,
  onSettings,
}: {
  settings: SettingsView | null;
  onSettings: (settings: SettingsView) => void;
}) {
  const launcher = useLauncher();
  const { config, selfUpdate, selfUpdateChecking, selfUpdateCheckedAt, selfUpdateInstalling, selfUpdateManual, loginPending } = launcher;
  const [open, setOpen] = useState(false);
  const [hovered, setHovered] = useState(false);
  const [form, setForm] = useState<EndpointForm>({ choice: 'production', custom: '' });
  const [inUse, setInUse] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [restarting, startRestarting] = useTimedFlag(RESTART_WAIT_MS);
  const root = useRef<HTMLDivElement>(null);
  const menuId = useId();
  const saved = settings?.dev_api_base_url ?? null;
  const devMode = settings?.dev_mode === true;

  const readInUse = () => {
    launcherApi.getConfig().then(
      (c) => setInUse(c.api?.base_url ?? null),
      (err) => console.error('get_config failed', errorText(err)),
    );
  };

  // Each opening starts from what is saved.
  const toggle = () => {
    if (open) return setOpen(false);
    setForm(formFromOverride(saved));
    setError(null);
    readInUse();
    setOpen(true);
  };

  useEffect(() => {
    if (!open) return;
    const press = (e: PointerEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    document.addEventListener('pointerdown', press);
    document.addEventListener('keydown', key);
    return () => {
      document.removeEventListener('pointerdown', press);
      document.removeEventListener('keydown', key);
    };
  }, [open]);

  const switchEndpoint = async () => {
    setBusy(true);
    setError(null);
    try {
      onSettings(await launcherApi.setDevEndpoint(overrideFor(form)));
      readInUse();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const choose = (choice: EndpointChoice) => setForm((f) => ({ ...f, choice }));
  const statusText =
    selfUpdate?.available && selfUpdateManual && !selfUpdateChecking
      ? manualUpdateLine(selfUpdate)
      : launcherUpdateStatusText(selfUpdate, selfUpdateChecking, selfUpdateCheckedAt);
  const fallback = defaultEndpoint(config?.default_api_base_url);

  return (
    <div ref={root} className="relative">
      <Button
        variant="ghost"
        size="icon-sm"
        aria-label="Sign-in settings"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        onClick={toggle}
        onPointerEnter={() => setHovered(true)}
        onPointerLeave={() => setHovered(false)}
      >
        <Settings aria-hidden />
      </Button>
      {/* The page's own tooltip, not the window's: the window keeps a tooltip it has shown until
          the pointer moves, over the menu that the click opened. This one goes with the opening
          and stands beside the gear, clear of the menu below it. */}
      {hovered && !open && (
        <span
          role="tooltip"
          className="pointer-events-none absolute top-1/2 right-full z-40 mr-2 -translate-y-1/2 rounded-md border border-line-control bg-control px-2 py-1 text-xs whitespace-nowrap text-text shadow-toast"
        >
          Settings
        </span>
      )}
      {open && (
        <div
          id={menuId}
          role="menu"
          aria-label="Sign-in settings"
          className="absolute top-full right-0 z-40 mt-2 w-[300px] rounded-md border border-line-control bg-control p-1.5 shadow-toast"
        >
          <div className="px-2.5 pt-1.5 pb-2.5">
            <p className="font-extrabold text-text">Orvane Launcher</p>
            <p className="type-mono text-text-muted">v{config?.app_version ?? '-'}</p>
            <p
              className={cn(
                'type-small mt-1',
                launcherUpdateNeedsAttention(selfUpdate, selfUpdateChecking) && 'text-attention-text',
              )}
            >
              <WebsiteLinkText text={statusText} />
            </p>
          </div>
          <div className="border-t border-line-hairline pt-1">
            {selfUpdate?.available && !selfUpdateManual ? (
              <MenuItem
                icon={<Download aria-hidden />}
                disabled={selfUpdateInstalling}
                onSelect={() => void launcher.applyLauncherSelfUpdate()}
              >
                {`${updateLabel(selfUpdate)} and restart`}
              </MenuItem>
            ) : (
              <MenuItem
                icon={<RefreshCw aria-hidden className={cn(selfUpdateChecking && 'animate-spin')} />}
                disabled={selfUpdateChecking}
                onSelect={() => void launcher.checkLauncherSelfUpdate()}
              >
                Check for updates
              </MenuItem>
            )}
            <MenuItem
              icon={<RotateCw aria-hidden />}
              disabled={restarting}
              onSelect={() => {
                startRestarting();
                launcherApi.restartApp().catch((err) => console.error('restart_app failed', errorText(err)));
              }}
            >
              {restarting ? 'Restarting…' : 'Restart launcher'}
            </MenuItem>
            {devMode && (
              <MenuItem icon={<SkipForward aria-hidden />} disabled={loginPending} onSelect={launcher.skipSignIn}>
                Skip sign in
              </MenuItem>
            )}
          </div>
          {devMode && (
            <div role="group" aria-label="API endpoint" className="mt-1 border-t border-line-hairline px-1 pt-2.5 pb-1.5">
              <p className="type-field-label px-1.5 pb-1.5">API endpoint</p>
              <EndpointOption
                label={defaultEndpointName(config?.default_api_base_url)}
                detail={withoutScheme(fallback)}
                checked={form.choice === 'production'}
                onSelect={() => choose('production')}
              />
              <EndpointOption
                label="Local dev stack"
                detail={withoutScheme(LOCAL_DEV_API_BASE_URL)}
                checked={form.choice === 'local'}
                onSelect={() => choose('local')}
              />
              <EndpointOption
                label="Custom"
                detail="Any http:// or https:// URL"
                checked={form.choice === 'custom'}
                onSelect={() => choose('custom')}
              />
              {form.choice === 'custom' && (
                <input
                  aria-label="Custom endpoint URL"
                  placeholder="https://"
                  value={form.custom}
                  onChange={(e) => setForm({ choice: 'custom', custom: e.target.value })}
                  className="type-mono mt-1.5 h-8 w-full rounded-sm border border-line-field bg-canvas px-2 text-text placeholder:text-text-label"
                />
              )}
              <Button
                variant="secondary"
                size="xs"
                className="mt-2 w-full"
                disabled={busy || !canSwitch(form, saved)}
                onClick={() => void switchEndpoint()}
              >
                {busy ? 'Switching…' : 'Switch endpoint'}
              </Button>
              {inUse && (
                <p className="type-small mt-2 px-1.5">
                  In use: <span className="type-mono text-[11px] break-all text-text-secondary" data-selectable>{inUse}</span>
                </p>
              )}
              {error && (
                <p data-selectable className="mt-2 px-1.5 text-xs font-semibold text-attention-text">
                  {error}
                </p>
              )}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
