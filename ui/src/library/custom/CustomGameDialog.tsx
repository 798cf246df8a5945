import { FolderOpen, Gamepad2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { errorText } from '../../bridge/core';
import type { CustomGame, CustomGameInput } from '../../bridge/types';
import { Alert, AlertDescription } from '../../components/Alert';
import { Button } from '../../components/Button';
import { Field, TextInput, TextLines } from '../../components/Fields';
import { Modal } from '../../components/Modal';
import { Spinner } from '../../components/Progress';
import { choosePath } from '../../lib/dialogs';
import { initials } from '../../lib/initials';
import { programFilters } from '../options/launchOptions';
import { customFields, customInput, folderOf, nameFromFile } from './customGame';

export interface CustomGameDialogProps {
  /** The game to edit, or null to add one. */
  game: CustomGame | null;
  onSave: (input: CustomGameInput) => Promise<unknown>;
  onClose: () => void;
}

const single = (answer: string | string[] | null) => (Array.isArray(answer) ? (answer[0] ?? null) : answer);

/** Adds a game that is already on this PC to the library, or edits one. */
export function CustomGameDialog({ game, onSave, onClose }: CustomGameDialogProps) {
  const [fields, setFields] = useState(() => customFields(game));
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const nameTyped = useRef(false);
  const exeRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    // After the dialog has taken the focus for itself.
    const timer = setTimeout(() => exeRef.current?.focus(), 0);
    return () => clearTimeout(timer);
  }, []);

  const browseExecutable = async () => {
    try {
      const path = single(
        await choosePath({
          multiple: false,
          title: 'Choose the game executable',
          defaultPath: folderOf(fields.executable.trim()),
          filters: programFilters(),
        }),
      );
      if (!path) return;
      const keepName = nameTyped.current || !!game?.name;
      setFields((f) => ({ ...f, executable: path, name: keepName ? f.name : nameFromFile(path) }));
    } catch (err) {
      console.error('file dialog failed', errorText(err));
    }
  };

  const browseFolder = async () => {
    try {
      const path = single(
        await choosePath({
          directory: true,
          multiple: false,
          title: 'Choose the working directory',
          defaultPath: fields.workingDir.trim() || folderOf(fields.executable.trim()),
        }),
      );
      if (path) setFields((f) => ({ ...f, workingDir: path }));
    } catch (err) {
      console.error('folder dialog failed', errorText(err));
    }
  };

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      await onSave(customInput(fields, game));
      onClose();
    } catch (err) {
      setError(errorText(err));
      setSaving(false);
    }
  };

  const canSave = fields.executable.trim() !== '' && !saving;
  const name = fields.name.trim();

  return (
    <Modal
      title={game ? 'Edit game' : 'Add a game'}
      busy={saving}
      onClose={onClose}
      footer={
        <>
          <Button variant="secondary" size="sm" disabled={saving} onClick={onClose}>
            Cancel
          </Button>
          <Button size="sm" disabled={!canSave} onClick={() => void save()}>
            {saving && <Spinner size={14} />}
            {game ? 'Save' : 'Add to library'}
          </Button>
        </>
      }
    >
      <div className="space-y-4">
        <div className="flex items-start gap-3">
          <span aria-hidden className="flex size-12 shrink-0 items-center justify-center rounded-md bg-tile text-sm font-extrabold text-white">
            {name ? initials(name) : <Gamepad2 className="size-5" />}
          </span>
          <p className="type-small">
            Add a game that is already installed on this PC. It appears in your library and launches from here; the launcher does not
            download, verify or update it.
          </p>
        </div>
        <Field label="Name">
          {(id) => (
            <TextInput
              id={id}
              className="w-full"
              placeholder="Shown in the library"
              value={fields.name}
              onChange={(e) => {
                nameTyped.current = true;
                setFields((f) => ({ ...f, name: e.target.value }));
              }}
            />
          )}
        </Field>
        <Field label="Executable">
          {(id) => (
            <div className="flex gap-2">
              <TextInput
                id={id}
                ref={exeRef}
                className="type-mono flex-1"
                placeholder="/home/you/Games/MyGame/MyGame.x86_64"
                value={fields.executable}
                onChange={(e) => setFields((f) => ({ ...f, executable: e.target.value }))}
              />
              <Button variant="secondary" size="sm" title="Browse for an executable" onClick={() => void browseExecutable()}>
                <FolderOpen aria-hidden />
                Browse
              </Button>
            </div>
          )}
        </Field>
        <Field label="Arguments" help="One per line. Optional.">
          {(id) => (
            <TextLines
              id={id}
              rows={3}
              className="w-full"
              placeholder={'--windowed\n--skip-intro'}
              value={fields.args}
              onChange={(e) => setFields((f) => ({ ...f, args: e.target.value }))}
            />
          )}
        </Field>
        <Field label="Working directory">
          {(id) => (
            <div className="flex gap-2">
              <TextInput
                id={id}
                className="type-mono flex-1"
                placeholder="The executable's folder"
                value={fields.workingDir}
                onChange={(e) => setFields((f) => ({ ...f, workingDir: e.target.value }))}
              />
              <Button variant="secondary" size="sm" title="Browse for a folder" onClick={() => void browseFolder()}>
                <FolderOpen aria-hidden />
                Browse
              </Button>
            </div>
          )}
        </Field>
        {error && (
          <Alert variant="destructive">
            <AlertDescription className="type-mono break-words">{error}</AlertDescription>
          </Alert>
        )}
      </div>
    </Modal>
  );
}
