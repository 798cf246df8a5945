// What a sign-in attempt shows wherever it was started: the start screen, or the main frame's
// sign-in dialog when sign-in is not required.
import { Check, Copy } from 'lucide-react';
import { useEffect, useId, type ReactNode } from 'react';
import { errorText } from '../bridge/core';
import { Button } from '../components/Button';
import { writeClipboard } from '../lib/clipboard';
import { useTimedFlag } from '../lib/useTimedFlag';
import type { LoginLink } from '../store/state';

export const COPIED_MS = 2000;

/** The line under the heading while an attempt is in flight, unless it already failed. */
export function attemptLine(link: LoginLink | null, error: string | null): string | null {
  if (error) return null;
  return link && !link.opened ? "Your browser didn't open. Copy this link into it to sign in." : 'Complete sign-in in your browser, then return here.';
}

/** The browser was asked and said it could not open: nothing is waiting on it. */
export const browserFailed = (link: LoginLink | null) => link !== null && !link.opened;

export function SignInLink({ url, opened }: LoginLink) {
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

export interface AttemptActionsProps {
  pending: boolean;
  link: LoginLink | null;
  error: string | null;
  onLogin: () => void;
  onCancel: () => void;
  /** What starts an attempt when none is in flight, a failed one included. */
  start: ReactNode;
}

/**
 * The buttons under an attempt: waiting for the browser while it opened, or another try when it
 * could not open, beside Cancel; then the failure, when there is one.
 */
export function AttemptActions({ pending, link, error, onLogin, onCancel, start }: AttemptActionsProps) {
  const waiting = pending && !browserFailed(link);
  return (
    <div className="mt-8 flex w-full flex-col gap-3">
      {pending ? (
        <div className="flex items-center gap-2">
          {waiting ? (
            <Button variant="action" size="action" disabled className="flex-1">
              Waiting for browser…
            </Button>
          ) : (
            <Button variant="action" size="action" className="flex-1" onClick={onLogin}>
              Try again
            </Button>
          )}
          <Button variant="ghost" size="lg" onClick={onCancel}>
            Cancel
          </Button>
        </div>
      ) : (
        start
      )}
      {error && (
        <p data-selectable className="text-sm font-semibold text-attention-text">
          {error}
        </p>
      )}
    </div>
  );
}
