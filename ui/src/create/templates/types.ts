// The answers the template screens read, as the package-manager commands give them.
import type { KivTemplateDefinition } from '../../bridge/types';

export type Origin = 'official' | 'verified' | 'community' | 'third-party';

/** One source a command wants approved before it installs anything. */
export interface ApprovalItem {
  name: string;
  origin: Origin;
  who: string;
  key: string;
}

/** A change outcome of kiv_project_change, by status; only the fields these screens read. */
export type ChangeOutcome =
  | { status: 'chooseRepository'; name: string; repositories: string[] }
  | { status: 'needsApproval'; items: ApprovalItem[] }
  | {
      status: 'applied';
      installed: [string, string][];
      removed: string[];
      unchanged: number;
      warnings: string[];
    };

export interface TemplatePackage {
  name: string;
  displayName: string;
  version: string;
  origin?: Origin | null;
  unity?: string | null;
  description?: string | null;
}

export type TemplateDefinition = KivTemplateDefinition;

export interface LocalTemplate {
  id: string;
  path: string;
  definition?: TemplateDefinition | null;
  error?: string | null;
}

export interface TemplatesView {
  packages: TemplatePackage[];
  definitions: LocalTemplate[];
  warnings: string[];
}

export interface ProjectEditor {
  version: string | null;
  revision?: string | null;
  /** The installed editor's path, or null. */
  installed: string | null;
  hubInstallUrl: string | null;
}

export interface CreatedProject {
  status: 'created';
  path: string;
  template: string;
  templateVersion: string;
  imports: string[];
  warnings: string[];
  editor: ProjectEditor | null;
  resolve: ChangeOutcome;
}

export type CreateAnswer = CreatedProject | { status: 'needsApproval'; items: ApprovalItem[] };

export type PublishState = 'uploading' | 'pending' | 'listed' | 'quarantined' | 'rejected' | 'aborted';

export interface PublishResult {
  name: string;
  version: string;
  state: PublishState;
  reasons: string[];
  warnings: string[];
  credential: 'apiKey' | 'session';
}
