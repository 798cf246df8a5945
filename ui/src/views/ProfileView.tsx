import { LogOut } from 'lucide-react';
import { useEffect, useId, useRef, useState } from 'react';
import { Avatar } from '../components/Avatar';
import { Tag } from '../components/Badges';
import { Spinner } from '../components/Progress';
import { Button } from '../components/Button';
import { EmptyState } from '../components/EmptyState';
import { LogoMark } from '../components/Marks';
import { displayLabel } from '../lib/labels';
import { useLauncher } from '../store/LauncherProvider';

/** The name the profile page shows: the profile's name or username, the session's handle, or a stand-in. */
export function profileHeading(
  profile: { name?: string | null; username?: string | null } | null,
  userHandle: string | null,
): string {
  return profile?.name || profile?.username || userHandle || 'Orvane user';
}

function BadgesAndTags({ badges, tags, loading }: { badges: string[]; tags: string[]; loading: boolean }) {
  const titleId = useId();
  return (
    <section aria-labelledby={titleId} className="rounded-lg border border-line-card bg-panel px-5 py-4">
      <h2 id={titleId} className="type-card-title">
        Badges and tags
      </h2>
      {loading ? (
        <p className="type-small mt-2 flex items-center gap-2">
          <Spinner size={14} />
          Loading…
        </p>
      ) : (
        badges.length === 0 && tags.length === 0 && <p className="type-small mt-2">No badges or tags on this account yet.</p>
      )}
      {badges.length > 0 && (
        <div className="mt-4">
          <p className="type-field-label">Badges</p>
          <ul aria-label="Badges" className="mt-2 flex flex-wrap gap-2">
            {badges.map((badge, i) => (
              <li key={`${badge}-${i}`} className="flex items-center gap-2 rounded-md border border-line-control bg-control py-1 pr-3 pl-1">
                <span className="flex size-6 items-center justify-center rounded-[6px] bg-brand">
                  <LogoMark tone="white" className="h-3.5 w-auto" />
                </span>
                <span className="text-sm font-bold text-text">{displayLabel(badge)}</span>
              </li>
            ))}
          </ul>
        </div>
      )}
      {tags.length > 0 && (
        <div className="mt-4">
          <p className="type-field-label">Tags</p>
          <ul aria-label="Tags" className="mt-2 flex flex-wrap gap-2">
            {tags.map((tag, i) => (
              <li key={`${tag}-${i}`}>
                <Tag variant="info">{displayLabel(tag)}</Tag>
              </li>
            ))}
          </ul>
        </div>
      )}
    </section>
  );
}

export function ProfileView() {
  const { isAuthenticated, profile, session, refreshProfile, showSignIn, logout, avatarFailed } = useLauncher();
  const asked = useRef(false);
  // The read asked for on entry; the profile read at sign-in may still be on its way too.
  const [reading, setReading] = useState(true);
  useEffect(() => {
    if (isAuthenticated && !profile && !asked.current) {
      asked.current = true;
      void refreshProfile().finally(() => setReading(false));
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
  const shown = profileHeading(profile, session.user_handle);
  return (
    <div>
      <div
        aria-hidden
        className="h-[200px] bg-header"
        style={{
          backgroundImage:
            'radial-gradient(70% 120% at 12% 0%, hsl(var(--brand-blue) / 0.75), transparent 70%), radial-gradient(60% 120% at 88% 10%, hsl(var(--brand) / 0.8), transparent 72%), linear-gradient(to bottom, transparent 40%, hsl(var(--canvas)))',
        }}
      />
      <div className="-mt-14 flex items-end gap-6 px-page">
        {/* No initials here: without a picture the mark stands in. */}
        <Avatar size={112} src={profile?.picture} onFailed={avatarFailed} className="ring-4 ring-canvas" />
        <div className="min-w-0 flex-1 pb-1">
          <p className="type-field-label">Signed in as</p>
          <h1 data-selectable className="type-page-title mt-1 truncate" title={shown}>
            {shown}
          </h1>
          {profile?.username && profile.username !== shown && (
            <p data-selectable className="text-sm font-semibold text-text-muted">
              @{profile.username}
            </p>
          )}
          {profile?.id && (
            <p className="type-small mt-1">
              User ID{' '}
              <span data-selectable className="type-mono text-text-secondary" title={profile.id}>
                {profile.id}
              </span>
            </p>
          )}
        </div>
        <Button variant="secondary" className="mb-1" onClick={() => void logout()}>
          <LogOut aria-hidden />
          Sign out
        </Button>
      </div>
      <div className="px-page py-8">
        <BadgesAndTags badges={profile?.badges ?? []} tags={profile?.tags ?? []} loading={profile === null && reading} />
      </div>
    </div>
  );
}
