// The Templates tab's place in the Create area; the tab itself comes with the template screens.
import { EmptyState } from '../../components/EmptyState';

export interface TemplatesTabProps {
  /** Opens the New project dialog with this template chosen. */
  onNewProject: (templateId: string | null) => void;
  onShowProject: (path: string) => void;
}

export function TemplatesTab(_props: TemplatesTabProps) {
  return <EmptyState title="Templates" description="Project templates are not available in this version of the launcher yet." />;
}
