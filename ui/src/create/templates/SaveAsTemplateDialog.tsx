// The "Save as template" dialog's place on the project page; it comes with the template screens.
import { Button } from '../../components/Button';
import { Modal } from '../../components/Modal';

export interface SaveAsTemplateDialogProps {
  projectPath: string;
  projectName: string;
  onClose: () => void;
}

export function SaveAsTemplateDialog({ onClose }: SaveAsTemplateDialogProps) {
  return (
    <Modal title="Save as template" onClose={onClose} footer={<Button onClick={onClose}>Close</Button>}>
      <p className="text-sm text-text-secondary">Saving projects as templates is not available in this version of the launcher yet.</p>
    </Modal>
  );
}
