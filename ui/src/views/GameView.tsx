import { Button } from '../components/Button';
import { EmptyState } from '../components/EmptyState';
import { HeroHeader } from '../components/Headers';
import { useLauncher } from '../store/LauncherProvider';
import { isPellixGame } from '../store/state';

export function GameView() {
  const { selectedGame, isAuthenticated, showSignIn } = useLauncher();
  if (!selectedGame) {
    return (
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
  const name = selectedGame.display_name || 'this game';
  return (
    <div>
      <HeroHeader
        name={name}
        subtitle={isPellixGame(selectedGame.id) ? 'The Virtual Events Platform - Closed Beta Access' : undefined}
        className="h-[320px]"
      />
      <div className="px-page py-8">
        <EmptyState
          title={`Installing and launching ${name} arrives with the game page.`}
          description="Updates, repairs, launch modes and the latest notes of each game will be shown here."
        />
      </div>
    </div>
  );
}
