import { RefreshCw } from 'lucide-react';
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import type { LibraryGame, UpdateCheckResult } from '../../bridge/types';
import { Alert, AlertDescription, AlertTitle } from '../../components/Alert';
import { Tag } from '../../components/Badges';
import { Button } from '../../components/Button';
import { EmptyState } from '../../components/EmptyState';
import { PageHeader } from '../../components/Headers';
import { ProgressRing, Spinner } from '../../components/Progress';
import { useByteUnits } from '../../lib/byteUnits';
import { cn } from '../../lib/cn';
import { initials } from '../../lib/initials';
import { STORE_UNREACHABLE_TITLE } from '../../lib/storeReach';
import { useLauncher } from '../../store/LauncherProvider';
import { useLibraryStatus } from '../../store/LibraryStatusProvider';
import { installIndicator, type InstallMode } from '../../store/progress';
import { ChunkMap } from '../chunkmap/ChunkMap';
import { discardOffer } from '../game/discardOffer';
import { useRunningGames } from '../game/useRunningGames';
import { ThroughputGraph } from '../throughput/ThroughputGraph';
import { DownloadPanel } from './DownloadPanel';
import { FailureCard } from './FailureCard';
import { libraryRow, rowButtonLabel } from './libraryRow';
import { UpdateResultCard } from './UpdateResultCard';

const WAIT_TOOLTIP = 'Wait for the current download to finish, or cancel it';

function Section({ title, description, children }: { title: string; description?: string; children: ReactNode }) {
  const titleId = useId();
  return (
    <section aria-labelledby={titleId} className="space-y-3">
      <div>
        <h2 id={titleId} className="type-section-label">
          {title}
        </h2>
        {description && <p className="type-small mt-1">{description}</p>}
      </div>
      {children}
    </section>
  );
}

function Tile({ game, children }: { game: LibraryGame | undefined; children?: ReactNode }) {
  const text = game?.display_name || game?.id || 'Game';
  return (
    <span
      className={cn(
        'relative flex size-11 shrink-0 items-center justify-center overflow-hidden rounded-md text-sm font-extrabold text-white',
        game?.custom ? 'bg-brand-blue' : 'bg-tile',
      )}
    >
      <span aria-hidden>{initials(text)}</span>
      {children && <span className="absolute inset-0 flex items-center justify-center bg-black/55">{children}</span>}
    </span>
  );
}

function installLine(mode: InstallMode, status: UpdateCheckResult | undefined): string {
  const v = status?.kind === 'available' ? status.available_version : status?.kind === 'up_to_date' ? status.version : null;
  switch (mode) {
    case 'install':
      return v ? `Installing ${v}` : 'Installing';
    case 'rollback':
      return v ? `Rolling back to ${v}` : 'Rolling back';
    case 'verify':
      return v ? `Verifying ${v}` : 'Verifying files';
    default:
      return v ? `Updating to ${v}` : 'Updating';
  }
}

/** The view named "downloads": the install in flight, every library game, and the last result. */
export function DownloadsPage() {
  const launcher = useLauncher();
  const {
    library,
    isAuthenticated,
    selectedGameId,
    updateProgress,
    updatePaused,
    updateGameId,
    updateResult,
    installStarting,
    storeUnreachable,
    libraryError,
    dispatch,
    selectGame,
    checkUpdates,
    dismissUpdateResult,
    installFailures,
    dismissInstallFailure,
  } = launcher;
  const { statuses, apps, checking, recheck, recheckAll, refreshApps } = useLibraryStatus();
  const units = useByteUnits();
  const [checkingAll, setCheckingAll] = useState(false);
  const [starting, setStarting] = useState<string | null>(null);
  const storeGames = library.filter((g) => !g.custom).map((g) => g.id);
  const { running } = useRunningGames(storeGames);
  const install = installIndicator(updateProgress, updatePaused, updateGameId);
  const installActive = install !== null;
  const latest = useRef(launcher);
  latest.current = launcher;

  // What is on disk now, not when the list was last read: a game may have been removed since.
  useEffect(() => {
    void refreshApps();
  }, [refreshApps]);

  // A paused install belongs to the page: its game becomes the selected one, on this view.
  useEffect(() => {
    if (updatePaused && updateGameId && selectedGameId !== updateGameId) {
      dispatch({ type: 'set_selected_game', gameId: updateGameId });
      void checkUpdates(updateGameId);
    }
  }, [updatePaused, updateGameId, selectedGameId, dispatch, checkUpdates]);

  const startFromRow = async (id: string) => {
    setStarting(id);
    if (latest.current.selectedGameId !== id) dispatch({ type: 'set_selected_game', gameId: id });
    const status = await checkUpdates(id, { fresh: true });
    if (status?.kind !== 'available') {
      setStarting(null);
      return;
    }
    setTimeout(() => {
      const now = latest.current;
      if (now.selectedGameId === id && !now.updateProgress.running) void now.installUpdates();
      setStarting(null);
    }, 0);
  };

  const installGame = library.find((g) => g.id === updateGameId);
  // A failure stays until the game's next run starts (the panel above shows that one).
  const failures = Object.values(installFailures).filter((f) => !(installActive && f.gameId === updateGameId));
  const resultGame = updateResult ? library.find((g) => g.id === updateResult.gameId) : undefined;

  return (
    <div>
      <PageHeader
        title="Downloads"
        actions={
          <Button
            variant="secondary"
            size="sm"
            disabled={checkingAll || !isAuthenticated || library.length === 0}
            onClick={async () => {
              setCheckingAll(true);
              try {
                await recheckAll(true);
              } finally {
                setCheckingAll(false);
              }
            }}
          >
            {checkingAll ? <Spinner size={14} /> : <RefreshCw aria-hidden />}
            Check for updates
          </Button>
        }
      />
      <div className="space-y-8 px-page py-8">
        {storeUnreachable && (
          <Alert variant="attention" data-testid="store-unreachable">
            <AlertTitle>{STORE_UNREACHABLE_TITLE}</AlertTitle>
            <AlertDescription>
              Installed games can still be played. Updates and installs wait until the store answers again.
            </AlertDescription>
          </Alert>
        )}
        <Section title={install ? (install.paused ? 'Paused' : 'Downloading') : 'Current download'}>
          {install && updateGameId ? (
            <div className="space-y-3">
              <div className="flex items-center gap-3">
                <Tile game={installGame}>
                  <ProgressRing variant="pie" size={24} percent={install.percent} indeterminate={updateProgress.running && install.indeterminate} />
                </Tile>
                <div className="min-w-0 flex-1">
                  <p className="truncate font-bold text-text">{installGame?.display_name || updateGameId || 'Game'}</p>
                  <p className="type-small">{installLine(updateProgress.mode, statuses[updateGameId])}</p>
                </div>
                <Button variant="secondary" size="sm" onClick={() => selectGame(updateGameId)}>
                  Open game page
                </Button>
              </div>
              <DownloadPanel />
            </div>
          ) : (
            <EmptyState title="Nothing is downloading." description="Installs, updates and file checks show their progress here." />
          )}
        </Section>

        {failures.length > 0 && (
          <Section title="Failed" description="What stopped before it finished, and why.">
            {failures.map((f) => {
              const name = library.find((g) => g.id === f.gameId)?.display_name || f.name || f.gameId;
              // Whether its files are kept, as the game page says it.
              const kept = discardOffer({ gameId: f.gameId, name, status: statuses[f.gameId] ?? null, failure: f, installActive: false })?.discard === true;
              return (
                <FailureCard
                  key={f.gameId}
                  failure={f}
                  name={name}
                  kept={kept}
                  onOpen={() => selectGame(f.gameId)}
                  onDismiss={() => dismissInstallFailure(f.gameId)}
                />
              );
            })}
          </Section>
        )}

        <Section title="Library" description="What is installed on this PC and what is waiting to download.">
          {library.length === 0 ? (
            <EmptyState title={isAuthenticated ? 'No games in your library yet.' : 'Sign in to see your library.'} />
          ) : (
            <ul aria-label="Library games" className="divide-y divide-line-hairline rounded-lg border border-line-card bg-panel">
              {library.map((game) => {
                const name = game.display_name || game.id;
                const mine = install?.gameId === game.id ? install : null;
                const row = libraryRow({
                  game,
                  status: statuses[game.id],
                  app: apps[game.id],
                  checking: checking[game.id] === true,
                  signedIn: isAuthenticated,
                  units,
                  install: mine,
                  storeUnreachable,
                  libraryUnavailable: libraryError !== null,
                });
                const isRunning = running.has(game.id);
                let button: ReactNode = null;
                if (row.button === 'retry') {
                  const busy = checking[game.id] === true;
                  button = (
                    <Button variant="secondary" size="xs" disabled={busy} onClick={() => void recheck(game.id, true)}>
                      {busy && <Spinner size={14} />}
                      Retry
                    </Button>
                  );
                } else if (row.button) {
                  const blocked = !isAuthenticated || installActive || installStarting || (starting !== null && starting !== game.id);
                  button = isRunning ? (
                    <Button variant="secondary" size="xs" disabled title={`Close ${name} first`}>
                      Running
                    </Button>
                  ) : (
                    <Button
                      size="xs"
                      disabled={blocked || starting === game.id}
                      title={installActive ? WAIT_TOOLTIP : undefined}
                      onClick={() => void startFromRow(game.id)}
                    >
                      {starting === game.id && <Spinner size={14} />}
                      {rowButtonLabel(row.button)}
                    </Button>
                  );
                }
                return (
                  <li key={game.id} className="flex items-center gap-3 px-4 py-3" data-testid={`row-${game.id}`}>
                    <Tile game={game}>
                      {mine && <ProgressRing variant="pie" size={22} percent={mine.percent} indeterminate={updateProgress.running && mine.indeterminate} />}
                    </Tile>
                    <div className="min-w-0 flex-1">
                      <button
                        type="button"
                        aria-label={`Open ${name}`}
                        onClick={() => selectGame(game.id)}
                        title={name}
                        className="block max-w-full cursor-pointer truncate font-bold text-text hover:underline"
                      >
                        {name}
                      </button>
                      {/* A failed check's reason is read whole; other lines are cut, with the whole text as tooltip. */}
                      <p
                        className={cn('type-small', row.button === 'retry' ? 'break-words' : 'truncate')}
                        title={row.detail ?? row.description}
                        data-testid="row-description"
                      >
                        {row.description}
                      </p>
                    </div>
                    {row.tag === 'spinner' ? (
                      <Spinner size={14} label="Checking" />
                    ) : (
                      row.tag && (
                        <Tag variant={row.button && row.button !== 'retry' ? 'info' : row.button === 'retry' ? 'attention' : 'neutral'} data-testid="row-tag">
                          {row.tag}
                        </Tag>
                      )
                    )}
                    {button}
                  </li>
                );
              })}
            </ul>
          )}
        </Section>

        {!installActive && updateResult && (
          <Section title="Recent downloads" description={resultGame?.display_name || updateResult.gameId}>
            <UpdateResultCard result={updateResult} onClose={dismissUpdateResult} />
            <div className="space-y-4 rounded-lg border border-line-card bg-panel px-5 py-4">
              <ChunkMap firstInstall={updateResult.mode === 'install'} />
              <ThroughputGraph active={false} />
            </div>
          </Section>
        )}
      </div>
    </div>
  );
}
