import { ChevronDown, ChevronUp, ExternalLink, Settings2 } from 'lucide-react';
import { useCallback, useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { launcherApi } from '../../bridge/commands';
import { errorText } from '../../bridge/core';
import { onEvent } from '../../bridge/events';
import type { ClientBranch, CustomGame, DryRunLaunch, LaunchProfileEntry, LibraryGame, UpdateCheckResult } from '../../bridge/types';
import { Alert, AlertDescription, AlertTitle } from '../../components/Alert';
import { Button } from '../../components/Button';
import { EmptyState } from '../../components/EmptyState';
import { HeroHeader } from '../../components/Headers';
import { Progress, Spinner } from '../../components/Progress';
import { cn } from '../../lib/cn';
import { confirmDialog, openUrl } from '../../lib/dialogs';
import { isStoreUnreachable, STORE_UNREACHABLE_TITLE } from '../../lib/storeReach';
import { showToast } from '../../lib/toasts';
import { useOpenCreateLink } from '../../create/openCreateLink';
import type { CreateLink } from '../../store/createLink';
import { publishInstalledApps } from '../../store/installedApps';
import { useLauncher } from '../../store/LauncherProvider';
import { useLibraryStatus } from '../../store/LibraryStatusProvider';
import { HELD_STAGE, planKnown, progressIndeterminate, progressPercent, unreachableText } from '../../store/progress';
import { isPellixGame } from '../../store/state';
import { FriendsInGameStrip } from '../../chat/FriendsInGameStrip';
import { CustomGameDialog } from '../custom/CustomGameDialog';
import { DownloadPanel } from '../downloads/DownloadPanel';
import { UpdateResultCard } from '../downloads/UpdateResultCard';
import { GameOptionsDialog } from '../options/GameOptionsDialog';
import { SteamRestartNotice } from '../steam/SteamRestartNotice';
import { LaunchModeControl } from './LaunchModeControl';
import { chosenProfile } from './launchMode';
import { DiscardNotice } from './DiscardNotice';
import { discardOffer } from './discardOffer';
import { isAddedGame, mainButton, type MainAction } from './mainButton';
import { earlyExitNote, EARLY_EXIT_MS } from './exitNote';
import { offeredVersion, shownVersion, statusBar } from './statusBar';
import { useRunningGames } from './useRunningGames';

function useSelectedChannel(game: LibraryGame): [string, (branch: string) => void] {
  const { config } = useLauncher();
  const fallback = config?.content?.branch || 'main';
  const [channel, setChannel] = useState(fallback);
  useEffect(() => {
    let alive = true;
    setChannel(fallback);
    launcherApi.getSelectedBranch(game.id).then(
      (branch) => alive && branch && setChannel(branch),
      (err) => console.error('get_selected_branch failed', errorText(err)),
    );
    return () => {
      alive = false;
    };
  }, [game.id, fallback]);
  return [channel, setChannel];
}

function useBranches(game: LibraryGame, signedIn: boolean): ClientBranch[] {
  const [branches, setBranches] = useState<ClientBranch[]>([]);
  useEffect(() => {
    if (!signedIn || game.installed_only || game.custom) {
      setBranches([]);
      return;
    }
    let alive = true;
    launcherApi.listBranches(game.id).then(
      (list) => alive && setBranches(list),
      () => alive && setBranches([]),
    );
    return () => {
      alive = false;
    };
  }, [game.id, game.installed_only, game.custom, signedIn]);
  return branches;
}

/** The launch profiles and the chosen one, loaded while the game can start and again after an install. */
function useProfiles(gameId: string, wanted: boolean, installing: boolean) {
  const [profiles, setProfiles] = useState<LaunchProfileEntry[]>([]);
  const [chosen, setChosen] = useState<string | null>(null);
  useEffect(() => {
    if (!wanted) return;
    let alive = true;
    (async () => {
      try {
        const list = await launcherApi.launchProfiles(gameId);
        const stored = await launcherApi.getSelectedProfile(gameId);
        if (!alive) return;
        setProfiles(list);
        setChosen(chosenProfile(list, stored));
      } catch (err) {
        console.error('launch profiles failed', errorText(err));
      }
    })();
    return () => {
      alive = false;
    };
  }, [gameId, wanted, installing]);
  const choose = useCallback(
    (profileId: string) => {
      setChosen(profileId);
      launcherApi.setSelectedProfile(gameId, profileId).catch((err) => console.error('set_selected_profile failed', errorText(err)));
    },
    [gameId],
  );
  return { profiles, chosen, choose };
}

function Figure({ label, value }: { label: string; value: string }) {
  return (
    <div className="min-w-0">
      <p className="type-field-label">{label}</p>
      <p className="type-mono truncate text-sm text-text" data-selectable>
        {value}
      </p>
    </div>
  );
}

function LatestUpdateCard({ game, version, patchNotesUrl }: { game: LibraryGame; version: string | null; patchNotesUrl: string | null }) {
  const titleId = useId();
  const name = game.display_name || game.id;
  const notes = isPellixGame(game.id) ? patchNotesUrl : null;
  return (
    <section aria-labelledby={titleId} className="rounded-lg border border-line-card bg-panel px-5 py-4">
      <div className="flex items-center gap-3">
        <h2 id={titleId} className="type-card-title flex-1">
          Latest update
        </h2>
        {notes && (
          <Button variant="link" onClick={() => openUrl(notes).catch((err) => console.error('open patch notes failed', errorText(err)))}>
            Patch notes
            <ExternalLink aria-hidden />
          </Button>
        )}
      </div>
      {version && <p className="type-mono mt-2 text-text-secondary">{version}</p>}
      <p className="mt-2 font-bold text-text">What&apos;s new in {name}</p>
      <p className="type-small mt-1">
        {notes ? 'Read the patch notes for everything that changed in this build.' : 'Notes for this build are not published yet.'}
      </p>
    </section>
  );
}

const CREATE_TILES: { title: string; text: string; link: CreateLink }[] = [
  { title: 'Pellix SDK', text: 'The SDK and packages for building in Pellix', link: { kind: 'route', tab: 'packages' } },
  {
    title: 'Add exporter to project',
    text: 'Put the Pellix exporter into a Unity project you already have',
    link: { kind: 'route', tab: 'projects', addExporter: true },
  },
  { title: 'Upload custom content', text: 'Bring your own avatars, worlds and assets', link: { kind: 'route', tab: 'templates' } },
  { title: 'Start a Unity project', text: 'Set up a new project from a template', link: { kind: 'route', tab: 'projects', newProject: true } },
];

function CreateStrip() {
  const open = useOpenCreateLink();
  const titleId = useId();
  return (
    <section aria-labelledby={titleId}>
      <div className="mb-3 flex items-center gap-3">
        <h2 id={titleId} className="type-section-label flex-1">
          Create
        </h2>
        <Button variant="link" onClick={() => open()}>
          Open Create
        </Button>
      </div>
      <ul className="grid grid-cols-2 gap-3 xl:grid-cols-4">
        {CREATE_TILES.map((tile) => (
          <li key={tile.title}>
            <button
              type="button"
              onClick={() => open(tile.link)}
              className="h-full w-full cursor-pointer rounded-lg border border-line-card bg-panel px-4 py-3 text-left transition-colors hover:bg-panel-hover"
            >
              <span className="block font-bold text-text">{tile.title}</span>
              <span className="type-small mt-1 block">{tile.text}</span>
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

function GameBody({ game }: { game: LibraryGame }) {
  const launcher = useLauncher();
  const {
    isAuthenticated,
    updateStatus,
    updateProgress,
    updatePaused,
    updateGameId,
    updateResult,
    dismissUpdateResult,
    installStarting,
    installFailures,
    libraryError,
    library,
    config,
    checkUpdates,
    installUpdates,
    refreshLibrary,
    showSignIn,
  } = launcher;
  const status: UpdateCheckResult | null = updateStatus;
  const name = game.display_name || 'this game';
  const added = isAddedGame(game, status);
  // What this PC holds, known without the store: a failed check still leaves it playable.
  const { apps, refreshApps } = useLibraryStatus();
  const onDisk = apps[game.id];
  const installedOnDisk = !!onDisk?.installed_version && onDisk.exists !== false;
  const failedInstalled = status?.kind === 'error' && installedOnDisk;
  const [channel, setChannel] = useSelectedChannel(game);
  const branches = useBranches(game, isAuthenticated);
  // Added games too: the launcher knows the ones it started.
  const { running, poll, started } = useRunningGames([game.id]);
  const [launching, setLaunching] = useState(false);
  const [lastLaunch, setLastLaunch] = useState<DryRunLaunch | null>(null);
  // When this page last started the game, and what its end said when it ended soon after.
  const startedAt = useRef<number | null>(null);
  const [exitNote, setExitNote] = useState<string | null>(null);
  const [removing, setRemoving] = useState(false);
  const [optionsOpen, setOptionsOpen] = useState(false);
  const [editing, setEditing] = useState<CustomGame | null>(null);

  const installActive = updateProgress.running || updatePaused;
  const ownInstall = installActive && updateGameId === game.id;
  const percent = progressPercent(updateProgress);
  const held = updateProgress.running && updateProgress.stage === HELD_STAGE;
  const indeterminate = progressIndeterminate(updateProgress);
  const available = status?.kind === 'available' ? status : null;
  const installed = status?.kind === 'up_to_date' || (available !== null && !!available.installed_version) || added || failedInstalled;
  const hasFiles = installed || (available !== null && available.files_present === true);
  const { profiles, chosen, choose } = useProfiles(game.id, installed && isAuthenticated, updateProgress.running);

  // Details open by themselves when this game's install starts and close when it ends.
  const [details, setDetails] = useState(ownInstall);
  const wasOwn = useRef(ownInstall);
  useEffect(() => {
    if (ownInstall !== wasOwn.current) setDetails(ownInstall);
    wasOwn.current = ownInstall;
  }, [ownInstall]);
  const panelShown = ownInstall && details;
  // An install of the game makes what its last launch came to old news.
  useEffect(() => {
    if (!ownInstall) return;
    setLastLaunch(null);
    setExitNote(null);
  }, [ownInstall]);

  const busy = installStarting || launching || removing;
  const button = mainButton({
    game,
    status,
    signedIn: isAuthenticated,
    install: { running: updateProgress.running, mode: updateProgress.mode, percent, indeterminate, held },
    otherPaused: updatePaused && updateGameId !== null && updateGameId !== game.id,
    ownPaused: updatePaused && updateGameId === game.id,
    gameRunning: running.has(game.id),
    busy,
    installedOnDisk,
  });
  const controlsOff = !isAuthenticated || updateProgress.running || busy;
  const installing = installActive ? library.find((g) => g.id === updateGameId) : undefined;
  const line = statusBar({
    game,
    status,
    removing,
    libraryUnavailable: libraryError !== null,
    installedOnDisk,
    launchNote: lastLaunch && !lastLaunch.spawned ? (lastLaunch.note ?? '') : exitNote,
    install: installActive
      ? {
          mode: updateProgress.mode,
          paused: updatePaused,
          percent,
          indeterminate,
          gameName: installing?.display_name || updateGameId || '',
          held,
          planned: planKnown(updateProgress),
          unreachable: unreachableText(updateProgress, Date.now()),
        }
      : null,
  });
  const version = shownVersion(game, status, onDisk?.installed_version);
  const offered = offeredVersion(game, status, onDisk?.installed_version);
  const discard = discardOffer({ gameId: game.id, name: game.display_name || game.id, status, failure: installFailures[game.id] ?? null, installActive: ownInstall });

  const launch = async () => {
    if (launching) return;
    setLaunching(true);
    try {
      const launched = await launcherApi.launchGame(game.id, { profile_id: chosen, extra_args: [] });
      setLastLaunch(launched);
      setExitNote(null);
      startedAt.current = launched.spawned ? Date.now() : null;
      if (launched.spawned) started(game.id);
      // A refusal may come of files gone since the installed-apps list was read.
      else void refreshApps();
    } catch (err) {
      showToast({ kind: 'error', message: errorText(err) });
    } finally {
      setLaunching(false);
      poll();
    }
  };

  // The exit event does not name its game: one that ends with an error soon after this page
  // started the game, once the game no longer runs, is taken for it.
  useEffect(() => {
    let alive = true;
    const off = onEvent('game-exited', (exited) => {
      const at = startedAt.current;
      if (!exited.crashed || at === null || Date.now() - at > EARLY_EXIT_MS) return;
      startedAt.current = null;
      launcherApi.runningGames([game.id]).then(
        (ids) => alive && !ids.includes(game.id) && setExitNote(earlyExitNote(game.display_name || game.id, exited.exit_code)),
        () => {},
      );
    });
    return () => {
      alive = false;
      off();
    };
  }, [game.id, game.display_name]);

  const uninstall = async () => {
    const ok = await confirmDialog(`Uninstall ${name}? Installed game files will be deleted. Your account and settings are unaffected.`, {
      kind: 'warning',
      title: `Uninstall ${name}`,
      okLabel: 'Uninstall',
    });
    if (!ok) return;
    setRemoving(true);
    try {
      // The answer is the installed-apps list without the game.
      publishInstalledApps(await launcherApi.uninstallApp(game.id));
    } catch (err) {
      showToast({ kind: 'error', message: errorText(err) });
    } finally {
      setRemoving(false);
    }
    await checkUpdates();
  };

  const changeChannel = async (branch: string) => {
    if (branch === channel) return;
    setChannel(branch);
    try {
      await launcherApi.setSelectedBranch(game.id, branch);
    } catch (err) {
      console.error('set_selected_branch failed', errorText(err));
      return;
    }
    await checkUpdates();
  };

  const editCustom = async () => {
    try {
      const found = (await launcherApi.listCustomGames()).find((g) => g.id === game.id);
      if (found) setEditing(found);
    } catch (err) {
      console.error('list_custom_games failed', errorText(err));
    }
  };

  const removeCustom = async () => {
    const shownName = game.display_name || game.id;
    const ok = await confirmDialog(`Remove ${shownName} from your library? The game's files are not touched.`, {
      kind: 'warning',
      title: `Remove ${shownName}`,
    });
    if (!ok) return;
    setRemoving(true);
    try {
      await launcherApi.removeCustomGame(game.id);
      await refreshLibrary();
    } catch (err) {
      console.error('remove_custom_game failed', errorText(err));
    } finally {
      setRemoving(false);
    }
  };

  const act = (action: MainAction) => {
    switch (action) {
      case 'install':
        void installUpdates();
        break;
      case 'repair':
        void installUpdates({ verify: true });
        break;
      case 'launch':
        void launch();
        break;
      case 'retry':
        void checkUpdates(undefined, { fresh: true });
        break;
      case 'signIn':
        showSignIn();
        break;
      default:
        break;
    }
  };

  return (
    <div className="flex min-h-full flex-col">
      {isPellixGame(game.id) && <SteamRestartNotice form="banner" />}
      <HeroHeader
        name={name}
        raised={panelShown}
        subtitle={isPellixGame(game.id) ? 'The Virtual Events Platform - Closed Beta Access' : undefined}
        className={panelShown ? 'min-h-[320px]' : 'h-[320px]'}
      >
        {ownInstall && !details && (
          <button
            type="button"
            onClick={() => setDetails(true)}
            className="absolute bottom-0 left-1/2 flex -translate-x-1/2 cursor-pointer items-center gap-1 rounded-t-md border border-b-0 border-line-control bg-panel px-3 py-1 text-xs font-bold text-text-secondary hover:text-text"
          >
            <ChevronUp aria-hidden className="size-3.5" />
            Show download details
          </button>
        )}
        {panelShown && (
          <div className="px-page pb-4">
            <div className="flex justify-center">
              <button
                type="button"
                onClick={() => setDetails(false)}
                className="flex cursor-pointer items-center gap-1 rounded-t-md border border-b-0 border-line-control bg-panel px-3 py-1 text-xs font-bold text-text-secondary hover:text-text"
              >
                <ChevronDown aria-hidden className="size-3.5" />
                Hide download details
              </button>
            </div>
            <DownloadPanel />
          </div>
        )}
      </HeroHeader>

      <div className="flex flex-wrap items-center gap-x-6 gap-y-3 border-b border-line-hairline bg-panel px-page py-4">
        <div className="flex items-center gap-3">
          <Button
            variant="action"
            size="action"
            disabled={button.disabled}
            title={button.tooltip}
            onClick={() => act(button.action)}
            data-testid="main-button"
            className="min-w-[200px]"
          >
            {button.label}
          </Button>
          {button.beside && (
            <Button
              variant="secondary"
              size="action"
              disabled={button.beside.disabled}
              onClick={() => act(button.beside?.action ?? null)}
              data-testid="beside-button"
            >
              {button.beside.label}
            </Button>
          )}
        </div>
        {installed && !updateProgress.running && isAuthenticated && (
          <LaunchModeControl profiles={profiles} chosen={chosen} disabled={controlsOff} onChoose={choose} />
        )}
        {!added && (
          <div className="flex gap-8">
            <Figure label="Channel" value={channel} />
            {version && <Figure label="Version" value={version} />}
          </div>
        )}
        <span className="flex-1" />
        {(isAuthenticated || installed) && (
          <Button variant="secondary" disabled={!isAuthenticated || launching || removing} onClick={() => setOptionsOpen(true)}>
            <Settings2 aria-hidden />
            Game options
          </Button>
        )}
      </div>
      {optionsOpen && (
        <GameOptionsDialog
          gameId={game.id}
          name={game.display_name || game.id}
          branches={branches}
          channel={channel}
          launching={launching}
          installed={installed}
          hasFiles={hasFiles}
          canRepair={hasFiles && !added && !game.installed_only}
          running={running.has(game.id)}
          installRunning={updateProgress.running ? (ownInstall ? 'own' : 'other') : installStarting ? 'own' : null}
          added={added}
          profiles={profiles}
          chosenProfile={chosen}
          onChannelChange={(branch) => void changeChannel(branch)}
          onProfileChange={choose}
          onRepair={() => void installUpdates({ verify: true })}
          onUninstall={() => void uninstall()}
          onEdit={() => void editCustom()}
          onRemove={() => void removeCustom()}
          onClose={() => setOptionsOpen(false)}
        />
      )}
      {editing && (
        <CustomGameDialog
          game={editing}
          onSave={async (input) => {
            await launcherApi.updateCustomGame(editing.id, input);
            await refreshLibrary();
          }}
          onClose={() => setEditing(null)}
        />
      )}

      {discard && <DiscardNotice gameId={game.id} offer={discard} disabled={updateProgress.running || busy} />}

      <div className="flex-1 space-y-6 px-page py-8">
        {/* What the last install, update or repair of this game did, where it was started. */}
        {updateResult?.gameId === game.id && !installActive && installed && <UpdateResultCard result={updateResult} onClose={dismissUpdateResult} />}
        {!added && <LatestUpdateCard game={game} version={offered} patchNotesUrl={config?.ui?.patch_notes_url || null} />}
        {isPellixGame(game.id) && <FriendsInGameStrip gameName={game.display_name || "Pellix"} />}
        {isPellixGame(game.id) && <CreateStrip />}
      </div>

      {/* Held at the window's foot, except while the download details say all it says: then it
          would lie over the details' own buttons on a small screen. */}
      {line && (
        <footer
          data-testid="status-bar"
          className={cn(
            'flex items-center gap-3 border-t border-line-hairline bg-chrome px-page py-2 text-xs text-text-secondary',
            !panelShown && 'sticky bottom-0',
          )}
        >
          {line.spinner && <Spinner size={14} />}
          <span className="min-w-0 break-words" data-testid="status-text">
            {line.text}
          </span>
          {line.bar !== undefined && <Progress value={line.bar} className="max-w-[240px] flex-1" label="Install progress" />}
          {line.percent !== undefined && <span className="type-mono">{line.percent}%</span>}
        </footer>
      )}
    </div>
  );
}

/** A library that could not be read: why, and a way to read it again. */
function LibraryErrorAlert() {
  const { libraryError, refreshLibrary } = useLauncher();
  const [busy, setBusy] = useState(false);
  if (!libraryError) return null;
  const unreachable = isStoreUnreachable(libraryError);
  return (
    <Alert variant="attention" className="mx-page my-4" data-testid="library-error">
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <AlertTitle>{unreachable ? STORE_UNREACHABLE_TITLE : 'Could not load your library'}</AlertTitle>
          {unreachable ? (
            <AlertDescription title={libraryError}>Games installed on this PC are listed and can still be played.</AlertDescription>
          ) : (
            <AlertDescription className="break-words">{libraryError}</AlertDescription>
          )}
        </div>
        <Button
          variant="secondary"
          size="sm"
          disabled={busy}
          onClick={async () => {
            setBusy(true);
            try {
              await refreshLibrary();
            } finally {
              setBusy(false);
            }
          }}
        >
          {busy && <Spinner size={14} />}
          Retry
        </Button>
      </div>
    </Alert>
  );
}

/** The view named "game": the selected game's page, or what to do without one. */
export function GamePage() {
  const { selectedGame, isAuthenticated, showSignIn, libraryError } = useLauncher();
  let page: ReactNode;
  if (selectedGame) {
    page = <GameBody key={selectedGame.id} game={selectedGame} />;
  } else if (libraryError) {
    // The error above says why; an empty library is not what the user has.
    page = null;
  } else {
    page = (
      <div className="px-page py-8">
        {isAuthenticated ? (
          <EmptyState title="No games in your library yet." description="Games you own will appear here." />
        ) : (
          <EmptyState
            title="Sign in to see your library."
            action={
              <Button size="sm" onClick={showSignIn}>
                Sign in
              </Button>
            }
          />
        )}
      </div>
    );
  }
  return (
    <>
      <LibraryErrorAlert />
      {page}
    </>
  );
}
