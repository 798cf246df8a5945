import { Plug } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { launcherApi } from '../bridge/commands';
import { errorText } from '../bridge/core';
import { onEvent } from '../bridge/events';
import type { AccessGrant, AllowedProject, PeerAccessSnapshot } from '../bridge/types';
import { Alert, AlertDescription, AlertTitle } from '../components/Alert';
import { StatusDot, Tag } from '../components/Badges';
import { Button } from '../components/Button';
import { EmptyState } from '../components/EmptyState';
import { FieldError } from '../components/Fields';
import { SettingsSection } from '../components/Settings';
import { RefetchQueue } from '../lib/refetchQueue';
import {
  allowedExpiry,
  clip,
  folderName,
  formatWhen,
  grantKey,
  grantsOfProject,
  tabProgramName,
  whoText,
} from './peerAccessText';

function ConnectionTag({ connected }: { connected: boolean }) {
  return (
    <Tag variant="neutral">
      <StatusDot tone={connected ? 'info' : 'offline'} aria-hidden />
      {connected ? 'Connected' : 'Not connected'}
    </Tag>
  );
}

function DetailList({ lines }: { lines: [string, ReactNode | null | undefined][] }) {
  return (
    <dl className="mt-3 space-y-1.5 text-sm">
      {lines
        .filter(([, value]) => value !== null && value !== undefined && value !== '')
        .map(([term, value]) => (
          <div key={term} className="grid grid-cols-[200px_1fr] gap-2">
            <dt className="text-text-label">{term}</dt>
            <dd data-selectable className="min-w-0 break-words">
              {value}
            </dd>
          </div>
        ))}
    </dl>
  );
}

interface RowProps {
  label: ReactNode;
  description: ReactNode;
  open: boolean;
  onToggle: () => void;
  action: ReactNode;
  details: ReactNode;
}

function AccessRow({ label, description, open, onToggle, action, details }: RowProps) {
  return (
    <div className="px-5 py-3.5" role="group">
      <div className="flex items-center gap-4">
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-2 font-bold text-text">{label}</div>
          <p className="type-small mt-0.5 break-words">{description}</p>
        </div>
        <div className="flex shrink-0 gap-2">
          <Button variant="ghost" size="sm" aria-expanded={open} onClick={onToggle}>
            {open ? 'Hide details' : 'Details'}
          </Button>
          {action}
        </div>
      </div>
      {open && details}
    </div>
  );
}

function grantProgram(grant: AccessGrant): string {
  return whoText(grant.clientName, tabProgramName(grant.identity));
}

function projectProgram(project: AllowedProject, grants: AccessGrant[]): string | null {
  if (grants.length > 0) return grantProgram(grants[0]);
  return project.imageName ? clip(project.imageName.replace(/\.exe$/i, '')) : null;
}

const joined = (parts: (string | null | undefined)[]) => parts.filter(Boolean).join(' · ');

/** The "Connected apps" tab: waiting, allowed and always-allowed programs, and their controls. */
export function ConnectedAppsSection() {
  const [snapshot, setSnapshot] = useState<PeerAccessSnapshot | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState<Set<string>>(() => new Set());
  const alive = useRef(true);

  const adopt = useCallback(async (run: () => Promise<PeerAccessSnapshot>) => {
    try {
      const next = await run();
      if (!alive.current) return;
      setSnapshot(next);
      setError(null);
    } catch (err) {
      if (alive.current) setError(errorText(err));
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void adopt(() => launcherApi.listPeerAccess());
    // Every program that connects or leaves changes the list: one reload at a time, and one
    // after it for all that changed meanwhile.
    const reloads = new RefetchQueue();
    const release = onEvent('peers-changed', () => reloads.request('peers', () => adopt(() => launcherApi.listPeerAccess())));
    return () => {
      alive.current = false;
      release();
      reloads.stop();
    };
  }, [adopt]);

  const toggle = (key: string) =>
    setOpen((s) => {
      const next = new Set(s);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });

  const channel = snapshot?.channel;
  const granted = snapshot?.granted ?? [];
  const projects = snapshot?.allowedProjects ?? [];
  const once = granted.filter((g) => !g.standing);

  return (
    <SettingsSection
      title="Connected apps"
      icon={<Plug aria-hidden />}
      description="Programs you have allowed to use your session, such as the Pellix SDK in Unity."
    >
      {channel && !channel.enabled && (
        <p className="type-small px-5 py-3.5" role="status">
          The session channel is switched off in the Developer section, so nothing can ask.
        </p>
      )}
      {channel?.error && (
        <div className="px-5 py-3.5">
          <Alert variant="attention">
            <AlertTitle>The session channel is not available</AlertTitle>
            <AlertDescription>
              <p data-selectable>{channel.error}</p>
              <p>
                Something else is using the launcher's port. Nothing can connect through the launcher until it is restarted with that program
                closed.
              </p>
            </AlertDescription>
          </Alert>
        </div>
      )}
      {snapshot && !channel?.error && granted.length === 0 && projects.length === 0 && (
        <div className="px-5 py-3.5">
          <EmptyState title="No programs are allowed right now." />
        </div>
      )}
      {projects.map((project) => {
        const grants = grantsOfProject(project, granted);
        const key = `project:${project.projectPath}`;
        const connected = grants.some((g) => g.connected);
        const firstGrant = grants[0];
        const pids = grants.map((g) => String(g.identity.pid));
        return (
          <AccessRow
            key={key}
            label={
              <>
                <span className="break-words">{clip(project.projectName || folderName(project.projectPath))}</span>
                <ConnectionTag connected={connected} />
                <Tag variant="lilac">Known project</Tag>
              </>
            }
            description={joined([
              projectProgram(project, grants),
              `Added ${formatWhen(project.addedAt)}`,
              `Expires ${formatWhen(allowedExpiry(project))}`,
            ])}
            open={open.has(key)}
            onToggle={() => toggle(key)}
            action={
              <Button
                variant="danger"
                size="sm"
                title="Stop allowing this project without asking. Anything using it is cut off."
                onClick={() => void adopt(() => launcherApi.removeAllowedProject(project.projectPath))}
              >
                Forget
              </Button>
            }
            details={
              <DetailList
                lines={[
                  ['Project', clip(project.projectPath)],
                  ['Program', firstGrant?.identity.imagePath ? clip(firstGrant.identity.imagePath) : project.imageName && clip(project.imageName)],
                  ['Signed by', clip(project.signer)],
                  ['Last used', project.lastUsedAt ? formatWhen(project.lastUsedAt) : 'Not yet'],
                  [pids.length > 1 ? 'Process ids' : 'Process id', pids.length > 0 ? pids.join(', ') : null],
                ]}
              />
            }
          />
        );
      })}
      {once.map((grant) => {
        const key = grantKey(grant.identity);
        const verified = grant.identity.signature?.state === 'verified';
        return (
          <AccessRow
            key={key}
            label={
              <>
                <span className="break-words">{grantProgram(grant)}</span>
                <ConnectionTag connected={grant.connected} />
              </>
            }
            description={
              <>
                {grant.projectPath && <>{clip(folderName(grant.projectPath))} · </>}
                {!verified && <span className="text-attention-text">Not signed · </span>}
                Allowed {formatWhen(grant.grantedAt)} · Expires when it closes
              </>
            }
            open={open.has(key)}
            onToggle={() => toggle(key)}
            action={
              <Button
                variant="danger"
                size="sm"
                onClick={() => void adopt(() => launcherApi.revokePeerAccess(grant.identity.pid, String(grant.identity.startedAt)))}
              >
                Revoke
              </Button>
            }
            details={
              <DetailList
                lines={[
                  ['Program', grant.identity.imagePath && clip(grant.identity.imagePath)],
                  [
                    'Signature',
                    verified ? `Signed by ${clip(grant.identity.signature?.signer ?? '')}` : grant.identity.signature?.reason && clip(grant.identity.signature.reason),
                  ],
                  [grant.projectPathVerified ? 'Project' : 'Project, as reported by the program', grant.projectPath && clip(grant.projectPath)],
                  ['Asked for', grant.purpose && clip(grant.purpose, 200)],
                  ['Process id', String(grant.identity.pid)],
                ]}
              />
            }
          />
        );
      })}
      {error && (
        <div className="px-5 py-3.5">
          <FieldError>{error}</FieldError>
        </div>
      )}
    </SettingsSection>
  );
}
