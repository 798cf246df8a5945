import { useEffect, useRef } from 'react';
import { Avatar } from '../components/Avatar';
import { Button } from '../components/Button';
import { EmptyState } from '../components/EmptyState';
import { useLauncher } from '../store/LauncherProvider';

export function ProfileView() {
  const { isAuthenticated, profile, session, refreshProfile, showSignIn, logout, avatarFailed } = useLauncher();
  const asked = useRef(false);
  useEffect(() => {
    if (isAuthenticated && !profile && !asked.current) {
      asked.current = true;
      void refreshProfile();
    }
  }, [isAuthenticated, profile, refreshProfile]);

  if (!isAuthenticated) {
    return (
      <div className="px-page py-8">
        <EmptyState
          title="Not signed in"
          action={
            <Button size="sm" onClick={showSignIn}>
              Sign in
            </Button>
          }
        />
      </div>
    );
  }
  const shown = profile?.name || profile?.username || session.user_handle || 'Orvane user';
  return (
    <div>
      <div aria-hidden className="h-[200px] bg-action opacity-80" />
      <div className="-mt-14 flex items-end gap-6 px-page">
        <Avatar size={112} src={profile?.picture} onFailed={avatarFailed} className="ring-4 ring-canvas" />
        <div className="min-w-0 flex-1 pb-2">
          <p className="type-field-label">Signed in as</p>
          <h1 className="type-page-title truncate">{shown}</h1>
          {profile?.username && profile.username !== shown && <p className="type-small">@{profile.username}</p>}
        </div>
        <Button variant="secondary" className="mb-2" onClick={() => void logout()}>
          Sign out
        </Button>
      </div>
      <div className="px-page py-8">
        <EmptyState title="Badges, tags and account details arrive with the account screens." />
      </div>
    </div>
  );
}
