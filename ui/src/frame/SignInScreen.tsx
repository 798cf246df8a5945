import { ArrowRight } from 'lucide-react';
import { useId } from 'react';
import { Button } from '../components/Button';
import { Spinner } from '../components/Progress';
import { useLauncher } from '../store/LauncherProvider';
import { dragRegion } from './drag';
import { FullWindowScreen } from './Screen';

export function SignInScreen({ loading = false }: { loading?: boolean }) {
  const { loginPending, loginError, loginLink, login, cancelLogin } = useLauncher();
  const headingId = useId();
  const pending = !loading && loginPending;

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
    <FullWindowScreen labelledBy={headingId}>
      {(loading || pending) && <Spinner size={28} className="mb-5" />}
      <h1 {...dragRegion} id={headingId} className="type-page-title text-[34px]">
        {heading}
      </h1>
      {line && (
        <p {...dragRegion} className="mt-3 text-[15px] text-text-secondary">
          {line}
        </p>
      )}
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
