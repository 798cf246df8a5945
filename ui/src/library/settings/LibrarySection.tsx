import { Database, Download, FolderOpen, Gamepad2, HardDrive, Plus, Rocket } from 'lucide-react';
import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { CustomGameDialog } from '../custom/CustomGameDialog';
import { LaunchSetup } from '../custom/LaunchSetup';
import { launcherApi } from '../../bridge/commands';
import { errorText } from '../../bridge/core';
import type { AppListEntry, CustomGame, SettingsView } from '../../bridge/types';
import { Tag } from '../../components/Badges';
import { Button } from '../../components/Button';
import { FieldError, PathValue } from '../../components/Fields';
import { Spinner } from '../../components/Progress';
import { SettingsBlock, SettingsRow, SettingsSection } from '../../components/Settings';
import { Switch } from '../../components/Switch';
import { setByteUnits, useByteUnits } from '../../lib/byteUnits';
import { cn } from '../../lib/cn';
import { choosePath, confirmDialog, openPath } from '../../lib/dialogs';
import { formatBytes, type ByteUnits } from '../../lib/format';
import { formatDate } from '../../lib/dates';
import { initials } from '../../lib/initials';
import { useLauncher } from '../../store/LauncherProvider';
import { SpeedLimitControl } from '../downloads/SpeedLimitControl';
import { failRelocation, getRelocation, initialRelocation, relocationBusy, setRelocation, type Relocation } from './relocation';
import { RelocationPanel, useRelocation } from './RelocationPanel';

type Change = (run: () => Promise<SettingsView>) => Promise<boolean>;

const single = (answer: string | string[] | null) => (Array.isArray(answer) ? (answer[0] ?? null) : answer);

function Initials({ text }: { text: string }) {
  return (
    <span aria-hidden className="flex size-9 shrink-0 items-center justify-center rounded-md bg-tile text-xs font-extrabold text-white">
      {initials(text)}
    </span>
  );
}

/** "MiB" or "MB": the units every size and speed of the downloads is written in. */
export function ByteUnitsToggle() {
  const units = useByteUnits();
  const options: { value: ByteUnits; label: string; tooltip: string }[] = [
    { value: 'binary', label: 'MiB', tooltip: 'Binary units (1 MiB = 1,048,576 bytes)' },
    { value: 'decimal', label: 'MB', tooltip: 'Decimal units (1 MB = 1,000,000 bytes)' },
  ];
  return (
    <div role="radiogroup" aria-label="Byte units" className="inline-flex rounded-md border border-line-control bg-control p-0.5">
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={units === o.value}
          title={o.tooltip}
          onClick={() => setByteUnits(o.value)}
          className={cn(
            'h-7 cursor-pointer rounded-[6px] px-3 text-sm font-bold',
            units === o.value ? 'bg-brand text-white' : 'text-text-secondary hover:text-text',
          )}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

function DownloadsCard({ snapshot, change }: { snapshot: SettingsView | null; change: Change }) {
  const pauseId = useId();
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const browse = async () => {
    setError(null);
    try {
      const path = single(
        await choosePath({ directory: true, multiple: false, title: 'Choose default install location', defaultPath: snapshot?.default_install_dir ?? undefined }),
      );
      if (!path) return;
      setSaving(true);
      const next = await launcherApi.setDefaultInstallDir(path);
      await change(async () => next);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setSaving(false);
    }
  };

  return (
    <SettingsSection
      title="Downloads"
      icon={<Download aria-hidden />}
      description="New installs go here. Already-installed apps stay in their current locations until you move them below."
    >
      <SettingsRow
        label="Install location"
        description={<PathValue value={snapshot?.default_install_dir} className="mt-1" />}
        control={
          <Button variant="secondary" size="sm" disabled={!snapshot || saving} onClick={() => void browse()}>
            {saving && <Spinner size={14} />}
            Browse…
          </Button>
        }
        below={error ? <FieldError>{error}</FieldError> : undefined}
      />
      <SettingsRow
        label="Download speed"
        description="Applies immediately, including to a download already in progress."
        control={
          <SpeedLimitControl
            value={snapshot?.bandwidth_cap_bytes_per_sec ?? null}
            disabled={!snapshot}
            onChange={async (bytesPerSec) => {
              const next = await launcherApi.setBandwidthCap(bytesPerSec);
              await change(async () => next);
            }}
          />
        }
      />
      <SettingsRow label="Show sizes and speeds in" control={<ByteUnitsToggle />} />
      <SettingsRow
        label="Pause downloads while a game is running"
        controlId={pauseId}
        description="Auto-resumes when the game exits. Manual pauses are unaffected."
        control={
          <Switch
            id={pauseId}
            checked={snapshot?.pause_during_gameplay ?? false}
            disabled={!snapshot}
            onCheckedChange={() => snapshot && void change(() => launcherApi.setPauseDuringGameplay(!snapshot.pause_during_gameplay))}
          />
        }
      />
    </SettingsSection>
  );
}

function InstalledAppRow({
  app,
  moveDisabled,
  onMove,
  relocation,
}: {
  app: AppListEntry;
  moveDisabled: boolean;
  onMove: () => void;
  /** The move of this app, when one is shown. */
  relocation: Relocation | null;
}) {
  const [setupOpen, setSetupOpen] = useState(false);
  const name = app.display_name || app.app_id;
  const missing = app.exists === false;
  const updated = app.last_updated_at ? new Date(app.last_updated_at) : null;
  const date = updated && !Number.isNaN(updated.getTime()) ? formatDate(updated) : null;
  const size = missing ? 'Not on disk' : formatBytes(app.size_bytes ?? null);
  return (
    <SettingsBlock>
      {/* The buttons go under the game where the row cannot hold both: its path stays readable. */}
      <div className="flex flex-wrap items-center gap-x-4 gap-y-3">
        <div className="flex min-w-[min(100%,320px)] flex-1 items-center gap-4">
          <Initials text={name} />
          <div className="min-w-0 flex-1">
            <p className="flex items-center gap-2 font-bold text-text">
              <span className="truncate" title={name}>
                {name}
              </span>
              {app.installed_version && <span className="type-mono shrink-0 whitespace-nowrap text-text-muted">v{app.installed_version}</span>}
              {missing && <Tag variant="attention">missing</Tag>}
            </p>
            <PathValue value={app.install_dir} />
            <p className="type-small">{date ? `${size}, updated ${date}` : size}</p>
          </div>
        </div>
        <div className="flex flex-wrap items-center gap-x-4 gap-y-2">
          <Button
            variant="secondary"
            size="xs"
            disabled={missing}
            title={missing ? 'Folder is missing' : 'Open in the file manager'}
            onClick={() => app.install_dir && openPath(app.install_dir).catch((err) => console.error('open folder failed', errorText(err)))}
          >
            <FolderOpen aria-hidden />
            Open
          </Button>
          <Button
            variant="secondary"
            size="xs"
            disabled={moveDisabled}
            title={moveDisabled ? 'Another operation is in progress' : 'Move this install to a new folder'}
            onClick={onMove}
          >
            Change location…
          </Button>
          <Button
            variant="secondary"
            size="xs"
            disabled={missing}
            aria-expanded={setupOpen}
            title={missing ? 'Folder is missing' : 'Choose the launch mode and executable'}
            onClick={() => setSetupOpen((o) => !o)}
          >
            <Rocket aria-hidden />
            Launch setup
          </Button>
        </div>
      </div>
      {setupOpen && !missing && <LaunchSetup appId={app.app_id} installDir={app.install_dir ?? null} disabled={moveDisabled} />}
      {relocation && <RelocationPanel relocation={relocation} name={name} />}
    </SettingsBlock>
  );
}

function InstalledAppsCard({ snapshot }: { snapshot: SettingsView | null }) {
  const { updateProgress, dispatch } = useLauncher();
  const relocation = useRelocation();
  const apps = snapshot?.installed_apps ?? [];
  const moveDisabled = updateProgress.running || relocationBusy(relocation);

  const move = async (app: AppListEntry) => {
    if (updateProgress.running) return;
    const name = app.display_name || app.app_id;
    let parent: string | null;
    try {
      parent = single(
        await choosePath({
          directory: true,
          multiple: false,
          // The game's own folder goes into an OrvaneLibrary folder made in the one chosen, or
          // straight into it when it is the install folder or an OrvaneLibrary folder already.
          title: `Move ${name} — it goes into a folder of its own inside the folder you choose`,
          acceptLabel: 'Move here',
          defaultPath: snapshot?.default_install_dir || app.install_dir || undefined,
        }),
      );
    } catch (err) {
      console.error('folder dialog failed', errorText(err));
      return;
    }
    if (!parent) return;
    setRelocation(initialRelocation(app.app_id, 'Starting move…'));
    // The game's next attempt: what the last one came to is no longer news.
    dispatch({ type: 'clear_install_failure', gameId: app.app_id });
    try {
      await launcherApi.relocateInstalledApp(app.app_id, parent);
    } catch (err) {
      const now = getRelocation();
      if (!now || now.appId === app.app_id) setRelocation(failRelocation(now, app.app_id, errorText(err)));
      // The game's page and Downloads keep saying why, after this page is left.
      dispatch({ type: 'set_install_failure', failure: { gameId: app.app_id, name, mode: 'move', message: errorText(err) } });
    }
  };

  return (
    <SettingsSection title="Installed apps" icon={<HardDrive aria-hidden />} actions={<span className="type-small">{apps.length} installed</span>}>
      {apps.length === 0 ? (
        <SettingsBlock>
          <p className="font-bold text-text">No apps are tracked here yet.</p>
          <p className="type-small mt-0.5">Install something from a hub page and it&apos;ll appear in this list.</p>
        </SettingsBlock>
      ) : (
        apps.map((app) => (
          <InstalledAppRow
            key={app.app_id}
            app={app}
            moveDisabled={moveDisabled}
            onMove={() => void move(app)}
            relocation={relocation?.appId === app.app_id ? relocation : null}
          />
        ))
      )}
      {/* A move of an app the list no longer holds still says how it ended. */}
      {relocation && !apps.some((a) => a.app_id === relocation.appId) && (
        <SettingsBlock>
          <RelocationPanel relocation={relocation} name={relocation.appId} />
        </SettingsBlock>
      )}
    </SettingsSection>
  );
}

function OtherGamesCard() {
  const { updateProgress, refreshLibrary } = useLauncher();
  const [games, setGames] = useState<CustomGame[]>([]);
  const [error, setError] = useState<string | null>(null);
  // undefined: closed; null: adding; a game: editing it.
  const [dialog, setDialog] = useState<CustomGame | null | undefined>(undefined);
  const alive = useRef(true);

  const reload = useCallback(async () => {
    try {
      const list = await launcherApi.listCustomGames();
      if (alive.current) setGames(list);
    } catch (err) {
      if (alive.current) setError(errorText(err));
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void reload();
    return () => {
      alive.current = false;
    };
  }, [reload]);

  const remove = async (game: CustomGame) => {
    const ok = await confirmDialog(`Remove ${game.name} from your library? The game's files are not touched.`, {
      kind: 'warning',
      title: `Remove ${game.name}`,
    });
    if (!ok) return;
    setError(null);
    try {
      await launcherApi.removeCustomGame(game.id);
    } catch (err) {
      if (alive.current) setError(errorText(err));
      return;
    }
    await reload();
    void refreshLibrary();
  };

  return (
    <SettingsSection
      title="Other games"
      icon={<Gamepad2 aria-hidden />}
      description="Add a game that is already installed on this PC. It shows up in your library and launches from here; the launcher does not download, verify or update it."
      actions={
        <Button variant="secondary" size="sm" onClick={() => setDialog(null)}>
          <Plus aria-hidden />
          Add a game…
        </Button>
      }
    >
      {games.length === 0 ? (
        <SettingsBlock>
          <p className="type-small">No added games yet.</p>
        </SettingsBlock>
      ) : (
        games.map((game) => (
          <SettingsBlock key={game.id} className="flex items-center gap-4">
            <Initials text={game.name} />
            <div className="min-w-0 flex-1">
              <p className="truncate font-bold text-text" title={game.name}>
                {game.name}
              </p>
              <PathValue value={game.executable} />
              {game.args.length > 0 && <p className="type-mono truncate text-text-muted">{game.args.join(' ')}</p>}
            </div>
            <Button variant="secondary" size="xs" disabled={updateProgress.running} onClick={() => setDialog(game)}>
              Edit
            </Button>
            <Button variant="danger" size="xs" disabled={updateProgress.running} onClick={() => void remove(game)}>
              Remove
            </Button>
          </SettingsBlock>
        ))
      )}
      {error && (
        <SettingsBlock>
          <FieldError className="mt-0">{error}</FieldError>
        </SettingsBlock>
      )}
      {dialog !== undefined && (
        <CustomGameDialog
          game={dialog}
          onSave={async (input) => {
            if (dialog) await launcherApi.updateCustomGame(dialog.id, input);
            else await launcherApi.addCustomGame(input);
            setError(null);
            await reload();
            void refreshLibrary();
          }}
          onClose={() => setDialog(undefined)}
        />
      )}
    </SettingsSection>
  );
}

function UgcCacheCard({ snapshot, change }: { snapshot: SettingsView | null; change: Change }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const folder = snapshot?.ugc_cache_dir ?? null;
  const size = snapshot?.ugc_cache_size_bytes;
  const known = size !== null && size !== undefined;

  const run = async (work: () => Promise<SettingsView | null>) => {
    setError(null);
    setBusy(true);
    try {
      const next = await work();
      if (next) await change(async () => next);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <SettingsSection
      title="Avatar and world cache"
      icon={<Database aria-hidden />}
      description="Where the client stores downloaded user content (avatars, worlds). Clearing deletes everything in this folder; the folder itself is recreated empty."
    >
      <SettingsRow
        label="Cache location"
        description={<PathValue value={folder} className="mt-1" />}
        control={
          <Button
            variant="secondary"
            size="sm"
            disabled={!snapshot || busy}
            onClick={() =>
              void run(async () => {
                const path = single(
                  await choosePath({ directory: true, multiple: false, title: 'Choose where to keep downloaded avatars and worlds', defaultPath: folder ?? undefined }),
                );
                return path ? launcherApi.setUgcCacheDir(path) : null;
              })
            }
          >
            {busy && <Spinner size={14} />}
            Browse…
          </Button>
        }
      />
      <SettingsRow
        label="Cache size"
        description={known ? `${formatBytes(size)} cached` : 'Empty or not yet created'}
        control={
          <Button
            variant="danger"
            size="sm"
            disabled={busy || !known || size === 0}
            onClick={() =>
              void run(async () => {
                const ok = await confirmDialog(
                  `Delete everything inside ${folder ?? 'the avatar and world cache folder'}?\n\nThis can't be undone. The folder itself will be recreated empty.`,
                  { kind: 'warning', title: 'Clear the avatar and world cache' },
                );
                return ok ? launcherApi.clearUgcCache() : null;
              })
            }
          >
            Clear cache
          </Button>
        }
        below={error ? <FieldError>{error}</FieldError> : undefined}
      />
    </SettingsSection>
  );
}

/** The settings' "Library" tab: downloads, installed apps, added games and the avatar and world cache. */
export function LibrarySection({ snapshot, change }: { snapshot: SettingsView | null; change: Change }) {
  return (
    <div className="space-y-5">
      <DownloadsCard snapshot={snapshot} change={change} />
      <InstalledAppsCard snapshot={snapshot} />
      <OtherGamesCard />
      <UgcCacheCard snapshot={snapshot} change={change} />
    </div>
  );
}
