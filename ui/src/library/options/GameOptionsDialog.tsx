import { Check } from 'lucide-react';
import { useState } from 'react';
import type { ClientBranch, LaunchProfileEntry } from '../../bridge/types';
import { Button } from '../../components/Button';
import { Modal } from '../../components/Modal';
import { cn } from '../../lib/cn';
import { LaunchOptionsEditor } from './LaunchOptionsEditor';

type Section = 'added' | 'channel' | 'launch' | 'manage';

const SECTIONS: Record<Section, { title: string; description: string }> = {
  added: {
    title: 'Added game',
    description: "Added from a file on this PC. The launcher starts it but doesn't download, verify or update it.",
  },
  channel: { title: 'Channel', description: 'Where this game installs and updates from.' },
  launch: {
    title: 'Launch options',
    description: 'How this game starts. Edit a mode to change it; your changes replace the game\'s own settings for that mode.',
  },
  manage: {
    title: 'Manage install',
    description:
      'Repair checks every game file and downloads any that are missing or damaged. Uninstall deletes the game files.',
  },
};

export interface GameOptionsDialogProps {
  gameId: string;
  name: string;
  branches: ClientBranch[];
  channel: string;
  launching: boolean;
  installed: boolean;
  hasFiles: boolean;
  canRepair: boolean;
  /** The game runs: its files cannot be repaired or removed under it. */
  running: boolean;
  /** An install runs, of this game or of another: nothing may change its files or its channel meanwhile. */
  installRunning: 'own' | 'other' | null;
  added: boolean;
  profiles: LaunchProfileEntry[];
  chosenProfile: string | null;
  onChannelChange: (branch: string) => void;
  onProfileChange: (profileId: string) => void;
  onRepair: () => void;
  onUninstall: () => void;
  onEdit: () => void;
  onRemove: () => void;
  onClose: () => void;
}

/** A channel's version and who may use it, in words; its access is left out where it only repeats the name. */
export function channelFacts(b: ClientBranch): string {
  const access = b.access?.trim();
  return [
    b.build_version ? `Version ${b.build_version}` : '',
    access && access.toLowerCase() !== b.branch.toLowerCase() ? `Access: ${access}` : '',
  ]
    .filter(Boolean)
    .join(' · ');
}

/** What the user can change about one game: channel, launch options, repair and uninstall, or an added game. */
export function GameOptionsDialog(props: GameOptionsDialogProps) {
  const { added, installed, hasFiles } = props;
  const sections: Section[] = added
    ? ['added']
    : (['channel', installed && 'launch', hasFiles && 'manage'].filter(Boolean) as Section[]);
  const [section, setSection] = useState<Section>(sections[0]);
  const shown = sections.includes(section) ? section : sections[0];
  const then = (run: () => void) => () => {
    props.onClose();
    run();
  };
  const busyReason = props.running
    ? `Close ${props.name} first to repair or uninstall it.`
    : props.installRunning
      ? 'Pause the download in progress, or let it finish, to repair or uninstall.'
      : undefined;
  const channelReason = props.installRunning === 'own' ? 'Pause the download, or let it finish, to change the channel.' : undefined;
  const choices = props.branches.length > 0 ? props.branches : [{ branch: props.channel } as ClientBranch];

  return (
    <Modal
      title={`Game options - ${props.name}`}
      wide
      fullHeight
      onClose={props.onClose}
      footer={
        <Button size="sm" onClick={props.onClose}>
          Done
        </Button>
      }
    >
      <div className="flex gap-5">
        {sections.length > 1 && (
          <nav aria-label="Options sections" className="w-40 shrink-0">
            <ul className="space-y-1">
              {sections.map((s) => (
                <li key={s}>
                  <button
                    type="button"
                    aria-current={s === shown ? 'page' : undefined}
                    onClick={() => setSection(s)}
                    className={cn(
                      'w-full cursor-pointer rounded-md px-3 py-1.5 text-left text-sm font-bold',
                      s === shown ? 'bg-raised text-text' : 'text-text-secondary hover:text-text',
                    )}
                  >
                    {SECTIONS[s].title}
                  </button>
                </li>
              ))}
            </ul>
          </nav>
        )}
        <section aria-label={SECTIONS[shown].title} className="min-w-0 flex-1 space-y-4">
          <div>
            <h3 className="type-card-title">{SECTIONS[shown].title}</h3>
            <p className="type-small mt-1">{SECTIONS[shown].description}</p>
          </div>
          {shown === 'added' && (
            <div className="flex flex-wrap gap-2">
              <Button variant="secondary" size="sm" onClick={then(props.onEdit)}>
                Edit name, executable and arguments
              </Button>
              <Button variant="danger" size="sm" onClick={then(props.onRemove)}>
                Remove from library
              </Button>
            </div>
          )}
          {shown === 'channel' && channelReason && <p className="type-small">{channelReason}</p>}
          {shown === 'channel' && (
            <ul className="space-y-1" aria-label="Channels">
              {choices.map((b) => {
                const selected = b.branch === props.channel;
                const description = b.description?.trim();
                const facts = channelFacts(b);
                return (
                  <li key={b.branch}>
                    <button
                      type="button"
                      role="radio"
                      aria-checked={selected}
                      disabled={props.launching || channelReason !== undefined}
                      onClick={() => props.onChannelChange(b.branch)}
                      className="flex w-full cursor-pointer items-start gap-3 rounded-md border border-line-control px-3 py-2 text-left hover:bg-panel-hover disabled:cursor-default disabled:opacity-60"
                    >
                      <Check aria-hidden className={cn('mt-0.5 size-4 shrink-0', selected ? 'text-brand' : 'invisible')} />
                      <span className="min-w-0">
                        <span className="block font-bold text-text">{b.branch}</span>
                        {description && <span className="type-small block">{description}</span>}
                        {facts && <span className="type-small block">{facts}</span>}
                      </span>
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
          {shown === 'launch' && (
            <LaunchOptionsEditor
              gameId={props.gameId}
              profiles={props.profiles}
              chosenProfile={props.chosenProfile}
              onProfileChange={props.onProfileChange}
            />
          )}
          {shown === 'manage' && (
            <div className="space-y-2">
              <div className="flex flex-wrap gap-2">
                {props.canRepair && (
                  <Button variant="secondary" size="sm" disabled={busyReason !== undefined} title={busyReason} onClick={then(props.onRepair)}>
                    Repair files
                  </Button>
                )}
                <Button variant="danger" size="sm" disabled={busyReason !== undefined} title={busyReason} onClick={then(props.onUninstall)}>
                  Uninstall
                </Button>
              </div>
              {busyReason && (
                <p className="type-small" data-testid="manage-reason">
                  {busyReason}
                </p>
              )}
            </div>
          )}
        </section>
      </div>
    </Modal>
  );
}
