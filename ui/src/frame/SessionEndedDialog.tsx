import { LogOut, ShieldAlert } from 'lucide-react';
import { useId, useRef } from 'react';
import { Button } from '../components/Button';
import { DialogDescription, DialogOverlay, DialogSurface } from '../components/Dialog';
import { useDialogFocus } from '../components/useDialogFocus';
import { cn } from '../lib/cn';
import { useLauncher } from '../store/LauncherProvider';

const ENDINGS = {
  banned: {
    title: 'This account cannot sign in',
    body: 'This account is not allowed to sign in. Contact support if you think this is a mistake.',
    button: 'Close',
  },
  other: {
    title: 'Signed out elsewhere',
    body: 'You were signed out from another device, from your account settings, or after a long time idle. Sign in again to continue.',
    button: 'Sign in',
  },
} as const;

export function SessionEndedDialog() {
  const { sessionEnded, dismissSessionEnded, login } = useLauncher();
  const titleId = useId();
  const bodyId = useId();
  const surface = useRef<HTMLDivElement>(null);
  useDialogFocus(surface, { active: !!sessionEnded });
  if (!sessionEnded) return null;
  const danger = sessionEnded === 'banned';
  const text = danger ? ENDINGS.banned : ENDINGS.other;
  return (
    <DialogOverlay>
      <DialogSurface ref={surface} role="alertdialog" aria-modal="true" aria-labelledby={titleId} aria-describedby={bodyId} strip={danger ? 'attention' : 'action'}>
        <div className="flex flex-col items-start gap-4 px-6 pt-6 pb-6">
          <div
            className={cn(
              'flex size-11 items-center justify-center rounded-md [&_svg]:size-5',
              danger ? 'bg-attention/15 text-attention-text' : 'bg-brand/18 text-lilac',
            )}
          >
            {danger ? <ShieldAlert aria-hidden /> : <LogOut aria-hidden />}
          </div>
          <div>
            <h2 id={titleId} className="type-card-title text-lg">
              {text.title}
            </h2>
            <DialogDescription id={bodyId}>{text.body}</DialogDescription>
          </div>
          <Button
            variant={danger ? 'destructive' : 'action'}
            size={danger ? 'default' : 'lg'}
            className="w-full"
            onClick={() => {
              dismissSessionEnded();
              if (!danger) void login();
            }}
          >
            {text.button}
          </Button>
        </div>
      </DialogSurface>
    </DialogOverlay>
  );
}
