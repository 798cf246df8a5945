// The package publish dialog's place on the project page; it comes with the publishing screens.
import { Button } from '../../components/Button';
import { Modal } from '../../components/Modal';

export interface PublishPackageDialogProps {
  dir: string;
  name: string;
  version: string;
  onClose: () => void;
}

export function PublishPackageDialog({ onClose }: PublishPackageDialogProps) {
  return (
    <Modal title="Publish package" onClose={onClose} footer={<Button onClick={onClose}>Close</Button>}>
      <p className="text-sm text-text-secondary">Publishing packages is not available in this version of the launcher yet.</p>
    </Modal>
  );
}
