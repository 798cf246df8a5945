import { useLayoutEffect, useRef } from 'react';
import { useLauncher } from '../store/LauncherProvider';
import { frameMode } from '../store/state';
import { DownloadsPage } from '../library/downloads/DownloadsPage';
import { GamePage } from '../library/game/GamePage';
import { SettingsScreen } from '../settings/SettingsScreen';
import { ChatView, CreateView } from '../views/Placeholders';
import { ProfileView } from '../views/ProfileView';
import { KivLinkIntake } from './KivLinkIntake';
import { Sidebar } from './Sidebar';
import { SignInScreen } from './SignInScreen';
import { StartupErrorScreen } from './StartupErrorScreen';
import { TitleBar } from './TitleBar';

function CurrentView() {
  const { view } = useLauncher();
  switch (view) {
    case 'game':
      return <GamePage />;
    case 'create':
      return <CreateView />;
    case 'chat':
      return <ChatView />;
    case 'downloads':
      return <DownloadsPage />;
    case 'settings':
      return <SettingsScreen />;
    case 'profile':
      return <ProfileView />;
  }
}

/** The main area: each view, and each game's page, opens at its top rather than where the last one was left. */
function MainArea() {
  const { view, selectedGameId } = useLauncher();
  const area = useRef<HTMLElement>(null);
  const page = view === 'game' ? `game:${selectedGameId ?? ''}` : view;
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    el.scrollTop = 0;
    el.scrollLeft = 0;
  }, [page]);
  return (
    <main ref={area} className="min-w-0 flex-1 overflow-y-auto bg-canvas">
      <CurrentView />
    </main>
  );
}

export function AppFrame() {
  const launcher = useLauncher();
  const mode = frameMode(launcher);
  if (mode === 'loading') {
    return launcher.startupError ? <StartupErrorScreen error={launcher.startupError} /> : <SignInScreen loading />;
  }
  if (mode === 'sign-in') return <SignInScreen />;
  // The title bar comes after the content in the page, so that Tab reaches the window's own
  // controls (its ✕ quits where there is no tray) only after the content; it is drawn on top.
  return (
    <div className="flex h-full flex-col">
      <div className="flex min-h-0 flex-1">
        <Sidebar />
        <MainArea />
      </div>
      <TitleBar className="order-first" />
      <KivLinkIntake />
    </div>
  );
}
