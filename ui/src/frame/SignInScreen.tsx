import { LauncherUpdateButton } from './LauncherUpdateButton';
import { ArrowRight, Check, Copy } from 'lucide-react';
import { useEffect, useId, useState } from 'react';
import { launcherApi } from '../bridge/commands';
import { errorText } from '../bridge/core';
import type { SettingsView } from '../bridge/types';
import { Button } from '../components/Button';
import { Spinner } from '../components/Progress';
import { writeClipboard } from '../lib/clipboard';
import { useTimedFlag } from '../lib/useTimedFlag';
import { useLauncher } from '../store/LauncherProvider';
import { dragRegion } from './drag';
import { FullWindowScreen } from './Screen';
import { SignInSettingsMenu } from './SignInSettingsMenu';

export const COPIED_MS = 2000;

function SignInLink({ url, opened }: { url: string; opened: boolean }) {
  const inputId = useId();
  const [copied, markCopied, resetCopied] = useTimedFlag(COPIED_MS);
  // A new attempt's link has not been copied yet.
  useEffect(() => resetCopied(), [url, resetCopied]);
  const copy = async () => {
    try {
      await writeClipboard(url);
      markCopied();
    } catch (err) {
      console.error('clipboard write failed', errorText(err));
    }
  };
  return (
    <div className="mt-7 w-full">
      <label htmlFor={inputId} className="type-field-label">
        {opened ? "Browser didn't open? Use this link" : 'Sign-in link'}
      </label>
      <div className="mt-2 flex gap-2">
        <input
          id={inputId}
          aria-label="Sign-in link"
          readOnly
          value={url}
          onFocus={(e) => e.currentTarget.select()}
          className="type-mono h-10 min-w-0 flex-1 rounded-md border border-line-field bg-control px-3 text-text-secondary"
        />
        <Button variant="secondary" onClick={() => void copy()} className="w-[104px]">
          {copied ? <Check aria-hidden /> : <Copy aria-hidden />}
          {copied ? 'Copied' : 'Copy'}
        </Button>
      </div>
    </div>
  );
}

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

  let heading = 'Sign in to play';
  let line: string | null =
    "Games and content from Orvane. Use your Orvane account and we'll open your browser to finish signing in.";
  if (loading) {
    heading = 'Loading…';
    line = null;
  } else if (pending) {
    heading = 'Finish in your browser';
    line = loginError
      ? null
      : loginLink && !loginLink.opened
        ? "Your browser didn't open. Copy this link into it to sign in."
        : 'Complete sign-in in your browser, then return here.';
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
      {(loading || pending) && <Spinner size={28} className="mb-5" />}
      <h1 {...dragRegion} id={headingId} className="type-page-title text-[34px]">
        {heading}
      </h1>
      {line && (
        <p {...dragRegion} className="mt-3 text-[15px] text-text-secondary">
          {line}
        </p>
      )}
      {pending && loginLink && <SignInLink url={loginLink.url} opened={loginLink.opened} />}
      {!loading && (
        <div className="mt-8 flex w-full flex-col gap-3">
          {pending ? (
            <div className="flex items-center gap-2">
              <Button variant="action" size="action" disabled className="flex-1">
                Waiting for browser…
              </Button>
              <Button variant="ghost" size="lg" onClick={() => void cancelLogin()}>
                Cancel
              </Button>
            </div>
          ) : (
            <Button variant="action" size="action" onClick={() => void login()}>
              Log in
              <ArrowRight aria-hidden />
            </Button>
          )}
          {loginError && (
            <p data-selectable className="text-sm font-semibold text-attention-text">
              {loginError}
            </p>
          )}
        </div>
      )}
    </FullWindowScreen>
  );
}
