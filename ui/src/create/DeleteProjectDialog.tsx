// Deleting a project: the preview, the typed folder name, the trash or, when the trash cannot
// take it, a permanent deletion behind a last check that cannot be passed within its first second.
import { useEffect, useRef, useState } from 'react';
import { kivApi } from '../bridge/commands';
import { errorText } from '../bridge/core';
import type { DeleteOutcome, DeletePreview } from '../bridge/types';
import { Button } from '../components/Button';
import { ErrorPanel, PathValue } from '../components/Fields';
import { Modal } from '../components/Modal';
import { useByteUnits } from '../lib/byteUnits';
import { formatBytes } from '../lib/format';

export const LAST_CHECK_MS = 1000;

export interface DeletedProject {
  name: string;
  outcome: DeleteOutcome;
}

type Mode = { kind: 'trash' } | { kind: 'permanent'; reason: string; lastCheck: boolean };

export function DeleteProjectDialog({
  path,
  onClose,
  onDeleted,
}: {
  path: string;
  onClose: () => void;
  onDeleted: (deleted: DeletedProject) => void;
}) {
  const [preview, setPreview] = useState<DeletePreview | null>(null);
  const [previewError, setPreviewError] = useState<string | null>(null);
  const [mode, setMode] = useState<Mode>({ kind: 'trash' });
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [armed, setArmed] = useState(false);
  const back = useRef<HTMLButtonElement>(null);
  const units = useByteUnits();

  useEffect(() => {
    let active = true;
    kivApi.projectDeletePreview(path).then(
      (p) => {
        if (!active) return;
        setPreview(p);
        if (p.trashProblem) setMode({ kind: 'permanent', reason: p.trashProblem, lastCheck: false });
      },
      (err) => active && setPreviewError(errorText(err)),
    );
    return () => {
      active = false;
    };
  }, [path]);

  const lastCheck = mode.kind === 'permanent' && mode.lastCheck;
  useEffect(() => {
    if (!lastCheck) return;
    setArmed(false);
    back.current?.focus();
    const timer = setTimeout(() => setArmed(true), LAST_CHECK_MS);
    return () => clearTimeout(timer);
  }, [lastCheck]);

  const matches = preview !== null && typed === preview.name;

  const remove = async (permanent: boolean) => {
    if (!preview) return;
    setBusy(true);
    setError(null);
    try {
      const outcome = await kivApi.projectDelete(path, typed, permanent);
      if (outcome.needsPermanent) {
        setMode({ kind: 'permanent', reason: outcome.needsPermanent, lastCheck: false });
        setBusy(false);
        return;
      }
      onDeleted({ name: preview.name, outcome });
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };

  const primary = () => {
    if (!matches || busy) return;
    if (mode.kind === 'trash') void remove(false);
    else if (!mode.lastCheck) setMode({ ...mode, lastCheck: true });
  };

  const trash = preview?.trash ?? 'Trash';
  const size = preview ? formatBytes(preview.bytes, units) : '';
  let footer;
  if (!preview) {
    footer = (
      <Button variant="secondary" onClick={onClose}>
        Cancel
      </Button>
    );
  } else if (mode.kind === 'trash') {
    footer = (
      <>
        <Button variant="secondary" onClick={onClose} disabled={busy}>
          Cancel
        </Button>
        <Button variant="destructive" disabled={!matches || busy} onClick={primary}>
          Move to {trash}
        </Button>
      </>
    );
  } else if (!mode.lastCheck) {
    footer = (
      <>
        <Button variant="secondary" onClick={onClose} disabled={busy}>
          Cancel
        </Button>
        <Button variant="destructive" disabled={!matches || busy} onClick={primary}>
          Continue
        </Button>
      </>
    );
  } else {
    footer = (
      <>
        <Button variant="secondary" onClick={onClose} disabled={busy}>
          Cancel
        </Button>
        <Button ref={back} variant="secondary" disabled={busy} onClick={() => setMode({ ...mode, lastCheck: false })}>
          Back
        </Button>
        <Button variant="destructive" disabled={!matches || busy || !armed} onClick={() => void remove(true)}>
          Delete permanently
        </Button>
      </>
    );
  }

  return (
    <Modal
      title={mode.kind === 'permanent' ? 'Delete project permanently' : 'Delete project'}
      strip="attention"
      busy={busy}
      onClose={onClose}
      footer={footer}
    >
      {previewError ? (
        <ErrorPanel title="This project cannot be deleted" error={previewError} />
      ) : !preview ? (
        <p className="text-sm text-text-muted">Checking the project folder</p>
      ) : (
        <div className="space-y-3 text-sm">
          {mode.kind === 'trash' ? (
            <p className="text-text-secondary">
              This moves the whole project folder to the {trash} and takes it off the list. You can restore it from the {trash} until
              that is emptied.
            </p>
          ) : (
            <>
              <p className="font-bold text-attention-text">This deletes the project permanently. It cannot be restored.</p>
              <p className="text-text-secondary">
                The {trash} cannot take it: {mode.reason}
              </p>
            </>
          )}
          <PathValue value={preview.path} />
          <p className="text-text-secondary">
            {size} in {preview.files.toLocaleString()} {preview.files === 1 ? 'file' : 'files'}
            {preview.unreadable > 0 &&
              ` (at least: ${preview.unreadable.toLocaleString()} ${preview.unreadable === 1 ? 'entry' : 'entries'} could not be read)`}
          </p>
          {lastCheck ? (
            <p className="font-bold text-text">
              Last check: {preview.name} and everything in it ({size}) will be gone for good. Press Delete permanently to go ahead.
            </p>
          ) : (
            <label className="block">
              <span className="mb-1 block text-text-secondary">Type {preview.name} to confirm</span>
              <input
                aria-label="Project folder name"
                value={typed}
                autoFocus
                disabled={busy}
                spellCheck={false}
                autoComplete="off"
                onChange={(e) => setTyped(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') primary();
                }}
                className="h-10 w-full rounded-md border border-line-field bg-control px-3 text-text outline-none focus:border-brand"
              />
            </label>
          )}
          <ErrorPanel title="Delete failed" error={error} />
        </div>
      )}
    </Modal>
  );
}
