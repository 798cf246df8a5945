import { LauncherUpdateButton } from './LauncherUpdateButton';
import { ArrowRight } from 'lucide-react';
import { useEffect, useId, useState } from 'react';
import { launcherApi } from '../bridge/commands';
import { errorText } from '../bridge/core';
import type { SettingsView } from '../bridge/types';
import { Button } from '../components/Button';
import { Spinner } from '../components/Progress';
import { useLauncher } from '../store/LauncherProvider';
import { dragRegion } from './drag';
import { FullWindowScreen } from './Screen';
import { AttemptActions, attemptLine, browserFailed, SignInLink } from './SignInAttempt';
import { SignInSettingsMenu } from './SignInSettingsMenu';
import { useSignInReach } from './useSignInReach';

function DeveloperEndpoint({ endpoint, onSettings }: { endpoint: string; onSettings: (s: SettingsView) => void }) {
  const [busy, setBusy] = useState(false);
  const reset = async () => {
    setBusy(true);
    try {
      onSettings(await launcherApi.setDevEndpoint(null));
    } catch (err) {
      console.error('reset dev endpoint failed', errorText(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div {...dragRegion} className="absolute bottom-5 left-6 flex max-w-[70%] items-center gap-3">
      <p {...dragRegion} className="type-small min-w-0 truncate">
        Developer endpoint:{' '}
        <code data-selectable className="type-mono rounded-sm bg-raised px-1.5 py-0.5 text-lilac">
          {endpoint}
        </code>
      </p>
      <Button variant="ghost" size="xs" disabled={busy} onClick={() => void reset()}>
        {busy ? 'Switching…' : 'Reset to production'}
      </Button>
    </div>
  );
}

export function SignInScreen({ loading = false }: { loading?: boolean }) {
  const { loginPending, loginError, loginLink, login, cancelLogin } = useLauncher();
  const headingId = useId();
  const [settings, setSettings] = useState<SettingsView | null>(null);
  const pending = !loading && loginPending;

  useEffect(() => {
    let active = true;
    launcherApi.getSettings().then(
      (s) => active && setSettings(s),
      // Without settings there is no developer mode to offer.
      () => active && setSettings(null),
    );
    return () => {
      active = false;
    };
  }, []);

  const devEndpoint = settings?.dev_mode ? (settings.dev_api_base_url ?? null) : null;
  // Said before "Log in" is pressed; once pressed, the attempt's own error says it.
  const unreachable = useSignInReach(!loading, settings?.dev_api_base_url ?? null);
  const reachNotice = !pending && !loginError ? unreachable : null;

  let heading = 'Sign in to play';
  let line: string | null =
    "Games and content from Orvane. Use your Orvane account and we'll open your browser to finish signing in.";
  if (loading) {
    heading = 'Loading…';
    line = null;
  } else if (pending) {
    heading = 'Finish in your browser';
    line = attemptLine(loginLink, loginError);
  }

  return (
    <FullWindowScreen
      labelledBy={headingId}
      topActions={
        loading ? undefined : (
          <>
            <LauncherUpdateButton />
            <SignInSettingsMenu settings={settings} onSettings={setSettings} />
          </>
        )
      }
      footer={!loading && devEndpoint ? <DeveloperEndpoint endpoint={devEndpoint} onSettings={setSettings} /> : undefined}
    >
      {(loading || (pending && !browserFailed(loginLink))) && <Spinner size={28} className="mb-5" />}
      <h1 {...dragRegion} id={headingId} className="type-page-title text-[34px]">
        {heading}
      </h1>
      {line && (
        <p {...dragRegion} className="mt-3 text-[15px] text-text-secondary">
          {line}
        </p>
      )}
      {reachNotice && (
        <p role="status" data-testid="sign-in-unreachable" className="mt-3 text-sm font-semibold text-attention-text">
          {reachNotice}
        </p>
      )}
      {pending && loginLink && <SignInLink {...loginLink} />}
      {!loading && (
        <AttemptActions
          pending={pending}
          link={loginLink}
          error={loginError}
          onLogin={() => void login()}
          onCancel={() => void cancelLogin()}
          start={
            <Button variant="action" size="action" onClick={() => void login()}>
              Log in
              <ArrowRight aria-hidden />
            </Button>
          }
        />
      )}
    </FullWindowScreen>
  );
}
