import { Download, MessagesSquare, Settings, Sparkles } from 'lucide-react';
import type { ReactNode } from 'react';
import pellixIcon from '../assets/pellix-icon.svg?inline';
import { Avatar } from '../components/Avatar';
import { CountBadge, StatusDot } from '../components/Badges';
import { ProgressRing } from '../components/Progress';
import type { LibraryGame } from '../bridge/types';
import { cn } from '../lib/cn';
import { sidebarCount } from '../lib/format';
import { initials } from '../lib/initials';
import { DOWNLOAD_UNREACHABLE_TITLE, STORE_UNREACHABLE_TITLE } from '../lib/storeReach';
import { useChatCounts } from '../store/chatCounts';
import { useLauncher } from '../store/LauncherProvider';
import { useLibraryStatus } from '../store/LibraryStatusProvider';
import { installIndicator, type InstallIndicator } from '../store/progress';
import { isPellixGame, type View } from '../store/state';
import { dragRegion } from './drag';
import { chatTooltip, downloadsTooltip, installShortText, libraryItemTooltip } from './sidebarText';

const itemClass = (active: boolean) =>
  cn(
    'group flex h-10 w-full cursor-pointer items-center gap-3 rounded-md px-2 text-left text-sm font-bold transition-colors',
    active ? 'surface-selected text-text' : 'text-text-secondary hover:bg-panel-hover hover:text-text',
  );

function LibraryNavItem({
  game,
  pressed,
  install,
  onSelect,
}: {
  game: LibraryGame;
  pressed: boolean;
  install: InstallIndicator | null;
  onSelect: () => void;
}) {
  const text = game.display_name || game.id;
  // A stopped install with nothing done yet has no pie to draw: the initials stay, and the words
  // beside them say it waits.
  const pie = install && !(install.paused && install.percent === 0) ? install : null;
  return (
    <button type="button" aria-pressed={pressed} title={libraryItemTooltip(text, install)} onClick={onSelect} className={itemClass(pressed)}>
      <span
        className={cn(
          'relative flex size-7 shrink-0 items-center justify-center overflow-hidden rounded-[7px] text-[11px] font-extrabold text-white',
          game.custom ? 'bg-brand-blue' : 'bg-tile',
        )}
      >
        {isPellixGame(game.id) ? (
          <img src={pellixIcon} alt="" draggable={false} className="size-full" />
        ) : (
          <span aria-hidden>{initials(text)}</span>
        )}
        {pie && (
          <span className="absolute inset-0 flex items-center justify-center bg-black/55">
            <ProgressRing variant="pie" size={18} percent={pie.percent} indeterminate={pie.indeterminate} />
          </span>
        )}
      </span>
      <span className="min-w-0 flex-1 truncate">{text}</span>
      {install && <span className="type-mono shrink-0 text-[11px] text-info">{installShortText(install)}</span>}
    </button>
  );
}

function NavItem({
  view,
  icon,
  label,
  tooltip,
  end,
}: {
  view: View;
  icon: ReactNode;
  label: string;
  tooltip?: string;
  end?: ReactNode;
}) {
  const { view: current, setView } = useLauncher();
  const active = current === view;
  return (
    <button
      type="button"
      aria-current={active ? 'page' : undefined}
      // A tooltip only where it says more than the label beside it.
      title={tooltip !== undefined && tooltip !== label ? tooltip : undefined}
      onClick={() => setView(view)}
      className={itemClass(active)}
    >
      <span className="flex size-7 shrink-0 items-center justify-center text-text-muted group-aria-[current=page]:text-lilac [&_svg]:size-[18px]">
        {icon}
      </span>
      <span className="min-w-0 flex-1 truncate">{label}</span>
      {end}
    </button>
  );
}

function ProfileButton() {
  const { isAuthenticated, profile, view, setView, avatarFailed, unreached } = useLauncher();
  const name = isAuthenticated ? profile?.name || profile?.username || 'Profile' : 'Sign in';
  const active = view === 'profile';
  return (
    <button type="button" aria-current={active ? 'page' : undefined} onClick={() => setView('profile')} className={cn(itemClass(active), 'h-12')}>
      <span className="relative shrink-0">
        <Avatar
          size={32}
          src={isAuthenticated ? profile?.picture : null}
          name={isAuthenticated ? profile?.name || profile?.username : null}
          onFailed={avatarFailed}
        />
        {isAuthenticated && (
          <StatusDot tone={unreached ? 'offline' : 'info'} className="absolute -right-0.5 -bottom-0.5 size-2.5 ring-2 ring-panel" />
        )}
      </span>
      <span className="min-w-0 flex-1">
        <span className="block truncate" title={name}>
          {name}
        </span>
        {isAuthenticated &&
          (unreached ? (
            <span
              className="type-small block text-[11px] text-text-label"
              title={unreached === 'store' ? STORE_UNREACHABLE_TITLE : DOWNLOAD_UNREACHABLE_TITLE}
              data-testid="profile-status"
            >
              Offline
            </span>
          ) : (
            <span className="type-small block text-[11px] text-info" data-testid="profile-status">
              Online
            </span>
          ))}
      </span>
    </button>
  );
}

export function Sidebar() {
  const launcher = useLauncher();
  const { library, view, selectedGameId, selectGame, isAuthenticated, updateProgress, updatePaused, updateGameId } = launcher;
  const { updatesAvailable } = useLibraryStatus();
  const { unreadTotal, incomingRequests } = useChatCounts();
  const install = installIndicator(updateProgress, updatePaused, updateGameId);
  const chatCount = unreadTotal + incomingRequests;

  return (
    <nav {...dragRegion} aria-label="Main" className="flex w-sidebar shrink-0 flex-col border-r border-line-hairline bg-panel">
      <div {...dragRegion} className="min-h-0 flex-1 overflow-y-auto px-3 pt-4 pb-2">
        <p {...dragRegion} className="type-section-label px-2 pb-2">
          Library
        </p>
        <ul {...dragRegion} aria-label="Library" className="space-y-0.5">
          {library.map((game) => (
            <li {...dragRegion} key={game.id}>
              <LibraryNavItem
                game={game}
                pressed={view === 'game' && selectedGameId === game.id}
                install={install?.gameId === game.id ? install : null}
                onSelect={() => selectGame(game.id)}
              />
            </li>
          ))}
        </ul>
        {library.length === 0 && (
          <p {...dragRegion} className="type-small px-2 py-1">
            {isAuthenticated ? 'No games yet' : 'Sign in to see your games'}
          </p>
        )}
      </div>
      <div {...dragRegion} className="space-y-0.5 border-t border-line-hairline px-3 py-3">
        {isAuthenticated && (
          <NavItem
            view="chat"
            icon={<MessagesSquare aria-hidden />}
            label="Friends & Chat"
            tooltip={chatTooltip(unreadTotal)}
            end={chatCount > 0 ? <CountBadge count={sidebarCount(chatCount)} /> : undefined}
          />
        )}
        <NavItem view="create" icon={<Sparkles aria-hidden />} label="Create" />
        <NavItem
          view="downloads"
          icon={<Download aria-hidden />}
          label="Downloads"
          tooltip={downloadsTooltip(install, updatesAvailable)}
          end={
            install ? (
              <span className="flex shrink-0 items-center gap-1.5">
                <ProgressRing variant="pie" size={14} percent={install.percent} indeterminate={install.indeterminate} />
                <span className="type-mono text-[11px] text-info">{installShortText(install)}</span>
              </span>
            ) : updatesAvailable > 0 ? (
              <StatusDot tone="attention" data-testid="updates-dot" />
            ) : undefined
          }
        />
        <NavItem view="settings" icon={<Settings aria-hidden />} label="Settings" />
      </div>
      <div {...dragRegion} className="border-t border-line-hairline px-3 py-3">
        <ProfileButton />
      </div>
    </nav>
  );
}
