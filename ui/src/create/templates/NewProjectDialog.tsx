// The New project dialog's place in the Create area; the dialog comes with the template screens.
import { Button } from '../../components/Button';
import { Modal } from '../../components/Modal';

export interface NewProjectDialogProps {
  /** The template chosen when the dialog opens, or null for the default one. */
  templateId: string | null;
  onClose: () => void;
  onShowProject: (path: string) => void;
}

export function NewProjectDialog({ onClose }: NewProjectDialogProps) {
  return (
    <Modal title="New project" onClose={onClose} footer={<Button onClick={onClose}>Close</Button>}>
      <p className="text-sm text-text-secondary">Creating projects from templates is not available in this version of the launcher yet.</p>
    </Modal>
  );
}
