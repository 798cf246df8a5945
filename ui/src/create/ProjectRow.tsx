import type { ProjectSummary } from '../bridge/types';
import { Tag } from '../components/Badges';
import { Button } from '../components/Button';
import { cn } from '../lib/cn';
import { MoreMenu } from './MoreMenu';
import { projectInitials } from './projectRules';

export function ProjectInitials({ name, large }: { name: string; large?: boolean }) {
  return (
    <span
      aria-hidden
      className={cn(
        'flex shrink-0 items-center justify-center rounded-md bg-brand/20 font-extrabold text-lilac',
        large ? 'size-12 text-lg' : 'size-10 text-sm',
      )}
    >
      {projectInitials(name)}
    </span>
  );
}

export function ProjectRow({
  project,
  onOpen,
  onMigrate,
  onOpenInUnity,
  onShowInFolder,
  onForget,
  onDelete,
}: {
  project: ProjectSummary;
  onOpen: () => void;
  onMigrate: () => void;
  onOpenInUnity: () => void;
  onShowInFolder: () => void;
  onForget: () => void;
  onDelete: () => void;
}) {
  const missing = !project.exists;
  return (
    <li
      data-testid="project-row"
      className={cn('flex items-center gap-4 rounded-lg border border-line-card bg-panel px-4 py-3', missing && 'opacity-60')}
    >
      <button
        type="button"
        disabled={missing}
        onClick={onOpen}
        className="flex min-w-0 flex-1 cursor-pointer items-center gap-3 text-left disabled:cursor-not-allowed"
      >
        <ProjectInitials name={project.name} />
        <span className="min-w-0 flex-1">
          <span className="flex items-center gap-2">
            <span className="truncate font-bold text-text">{project.name}</span>
            {missing && <Tag variant="attention">missing</Tag>}
          </span>
          <span className="type-mono block truncate text-xs text-text-muted">{project.path}</span>
          {project.error && <span className="block text-xs text-attention-text">{project.error}</span>}
        </span>
      </button>
      <span className="w-32 shrink-0 text-sm text-text-secondary">{project.unityVersion ? `Unity ${project.unityVersion}` : ''}</span>
      <span className="w-36 shrink-0 text-sm text-text-secondary">
        {project.needsMigration ? (
          <Tag variant="attention">VCC project</Tag>
        ) : project.managed ? (
          `${project.packageCount} packages`
        ) : (
          'not set up for KIV'
        )}
      </span>
      {project.needsMigration ? (
        <Button variant="secondary" size="sm" onClick={onMigrate}>
          Migrate
        </Button>
      ) : (
        <Button variant="secondary" size="sm" disabled={missing} onClick={onOpenInUnity}>
          Open in Unity
        </Button>
      )}
      <MoreMenu
        tooltip={`More actions for ${project.name}`}
        items={[
          { label: 'Show in folder', onSelect: onShowInFolder, disabled: missing },
          { label: 'Remove from list', onSelect: onForget },
          { label: 'Delete project', onSelect: onDelete, disabled: missing },
        ]}
      />
    </li>
  );
}
