import { KeyRound, Loader2, TriangleAlert } from 'lucide-react';
import { useEffect, useId, useRef, useState } from 'react';
import type { PeerAccessRequest, PeerDecision } from '../bridge/types';
import { Button } from '../components/Button';
import { DialogDescription, DialogOverlay, DialogSurface } from '../components/Dialog';
import { useDialogFocus } from '../components/useDialogFocus';
import { sentenceStart } from '../lib/labels';
import { clip, promptProgramName, requestProject, whoText } from '../settings/peerAccessText';
import { useLauncher } from '../store/LauncherProvider';

export function accessTitle(request: PeerAccessRequest): string {
  return `${whoText(request.clientName, promptProgramName(request.identity))} wants to use your Orvane account`;
}

/** The account is named by the profile's user name: without sign-in required the session's own
 * handle is a placeholder ("dev"). */
export function accessBody(account: string | null | undefined): string {
  const as = account ? `as ${account}` : 'with your account';
  return `It will act ${as} to upload and manage content until it closes or you revoke it in Settings.`;
}

/** Only an unsigned program is let in because of developer mode; one whose signature is not
 * checked on this platform is let in anyway. */
export function unsignedNote(state: string | undefined, reason: string): string {
  return state === 'unsigned'
    ? `${sentenceStart(reason)}. Shown only because developer mode is on. Refuse unless you built it yourself.`
    : `${sentenceStart(reason)}. Refuse unless you know this program.`;
}

export function moreWaiting(others: number): string | null {
  if (others <= 0) return null;
  return `${others} more request${others >= 2 ? 's' : ''} waiting.`;
}

function Detail({ term, children }: { term: string; children: React.ReactNode }) {
  return (
    <div className="grid grid-cols-[120px_1fr] gap-2">
      <dt className="text-text-label">{term}</dt>
      <dd data-selectable className="min-w-0 break-words">
        {children}
      </dd>
    </div>
  );
}

/** The prompt for the oldest waiting access request; the others wait behind it. */
export function AccessPrompt() {
  const { peerRequests, respondPeerAccess, session, profile } = useLauncher();
  const request = peerRequests[0];
  const titleId = useId();
  const bodyId = useId();
  const [busy, setBusy] = useState(false);
  const [details, setDetails] = useState(false);
  const surface = useRef<HTMLDivElement>(null);
  const allowOnce = useRef<HTMLButtonElement>(null);
  const refuse = useRef<HTMLButtonElement>(null);
  const signed = request?.identity.signature?.state === 'verified';
  // A signed program's prompt starts on "Allow once", any other on the safe choice.
  const initial = () => (signed ? allowOnce.current : refuse.current);
  useDialogFocus(surface, { active: !!request, initial });

  // Each request starts with its details closed and the focus on its first choice.
  useEffect(() => {
    setDetails(false);
    if (request) initial()?.focus();
  }, [request?.requestId, signed]); // eslint-disable-line react-hooks/exhaustive-deps

  if (!request) return null;
  const identity = request.identity;
  const program = promptProgramName(identity);
  const project = requestProject(request);
  const signer = identity.signature?.signer ?? '';
  const reason = identity.signature?.reason ?? 'The program is not signed';
  const more = moreWaiting(peerRequests.length - 1);

  const answer = async (decision: PeerDecision) => {
    setBusy(true);
    try {
      await respondPeerAccess(request.requestId, decision);
    } finally {
      setBusy(false);
    }
  };

  return (
    <DialogOverlay>
      <DialogSurface
        ref={surface}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={bodyId}
        strip={signed ? 'action' : 'attention'}
        maxWidth={520}
      >
        {!signed && (
          <div className="flex items-center gap-2 bg-attention/15 px-6 py-2 text-sm font-bold text-attention-text">
            <TriangleAlert aria-hidden className="size-4" />
            {program} is not signed
          </div>
        )}
        <div className="flex flex-col gap-4 px-6 pt-6 pb-6">
          <div className="flex size-11 items-center justify-center rounded-md bg-brand/18 text-lilac [&_svg]:size-5">
            <KeyRound aria-hidden />
          </div>
          <div>
            <h2 id={titleId} className="type-card-title text-lg break-words">
              {accessTitle(request)}
            </h2>
            <DialogDescription id={bodyId}>{accessBody(profile?.username || session.user_handle)}</DialogDescription>
          </div>
          <dl className="space-y-2 text-sm">
            <div className="grid grid-cols-[120px_1fr] gap-2">
              <dt className="text-text-label">Program</dt>
              <dd title={identity.imagePath ?? undefined} className="min-w-0 break-words">
                {signed ? (
                  `${program}, signed by ${clip(signer)}`
                ) : (
                  <>
                    Not signed
                    <p className="type-small text-attention-text">
                      {unsignedNote(identity.signature?.state, clip(reason))}
                    </p>
                  </>
                )}
              </dd>
            </div>
            {project && (
              <div className="grid grid-cols-[120px_1fr] gap-2">
                <dt className="text-text-label">Project</dt>
                <dd title={project.path} className="min-w-0 break-words">
                  {clip(project.name)}
                  <p className="type-small">
                    {project.verified ? 'Read from how Unity was started.' : 'As reported by the program, not verified.'}
                  </p>
                </dd>
              </div>
            )}
          </dl>
          <div>
            <Button variant="link" onClick={() => setDetails((d) => !d)} aria-expanded={details}>
              {details ? 'Hide details' : 'Details'}
            </Button>
            {details && (
              <dl className="mt-2 space-y-1.5 text-sm">
                <Detail term="Program">{identity.imagePath ? clip(identity.imagePath) : 'Path unavailable'}</Detail>
                {project && <Detail term="Project">{clip(project.path)}</Detail>}
                {request.clientName && (
                  <Detail term="Says it is">
                    {clip(request.clientName)}
                    {request.clientVersion ? ` ${clip(request.clientVersion)}` : ''}
                  </Detail>
                )}
                {request.purpose && <Detail term="Asked for">{clip(request.purpose, 200)}</Detail>}
                <Detail term="Process id">{identity.pid}</Detail>
                <Detail term="If allowed">
                  Once: until this program closes.
                  {request.canAlwaysAllow && ' Always: this project for 30 days, then you are asked again.'}
                </Detail>
              </dl>
            )}
          </div>
          {more && <p className="type-small">{more}</p>}
          <div className="flex flex-wrap justify-end gap-2">
            <Button ref={refuse} variant="secondary" disabled={busy} onClick={() => void answer('deny')}>
              Refuse
            </Button>
            {request.canAlwaysAllow && (
              <Button
                variant="outline-brand"
                disabled={busy}
                title={`Remember ${project?.name ? clip(project.name) : 'this project'} and let it in without asking next time`}
                onClick={() => void answer('always')}
              >
                Always allow this project
              </Button>
            )}
            <Button ref={allowOnce} variant={signed ? 'action' : 'destructive'} disabled={busy} onClick={() => void answer('once')}>
              {busy && <Loader2 aria-hidden className="animate-spin" />}
              Allow once
            </Button>
          </div>
        </div>
      </DialogSurface>
    </DialogOverlay>
  );
}
