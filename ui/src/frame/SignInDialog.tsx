import { useEffect, useState } from 'react';
import { Button } from '../components/Button';
import { Modal } from '../components/Modal';
import { useLauncher } from '../store/LauncherProvider';
import { frameMode } from '../store/state';
import { AttemptActions, attemptLine, SignInLink } from './SignInAttempt';

/**
 * A sign-in started from the main frame, where no sign-in screen comes up by itself (sign-in is
 * not required): the attempt in flight, its link and its failure, until it ends or is closed.
 */
export function SignInDialog() {
  const launcher = useLauncher();
  const { loginPending, loginError, loginLink, login, cancelLogin, session } = launcher;
  const inMain = frameMode(launcher) === 'main';
  const [open, setOpen] = useState(false);
  useEffect(() => {
    if (loginPending && inMain) setOpen(true);
  }, [loginPending, inMain]);
  useEffect(() => {
    if (session.authenticated) setOpen(false);
  }, [session.authenticated]);
  if (!inMain || !open || (!loginPending && !loginError)) return null;

  const close = () => {
    setOpen(false);
    void cancelLogin();
  };
  const line = loginPending ? attemptLine(loginLink, loginError) : null;
  return (
    <Modal title={loginPending ? 'Finish in your browser' : 'Sign in'} onClose={close}>
      {line && <p className="text-text-secondary">{line}</p>}
      {loginPending && loginLink && <SignInLink {...loginLink} />}
      <AttemptActions
        pending={loginPending}
        link={loginLink}
        error={loginError}
        onLogin={() => void login()}
        onCancel={close}
        start={
          <Button variant="action" size="action" onClick={() => void login()}>
            Try again
          </Button>
        }
      />
    </Modal>
  );
}
