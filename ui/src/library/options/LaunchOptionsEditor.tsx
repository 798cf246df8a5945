import { FolderOpen, Plus, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { launcherApi } from '../../bridge/commands';
import { errorText } from '../../bridge/core';
import type { DryRunLaunch, LaunchOptions, LaunchProfileEntry } from '../../bridge/types';
import { Button } from '../../components/Button';
import { Field, TextInput, TextLines } from '../../components/Fields';
import { SettingsSelect } from '../../components/Settings';
import { Spinner } from '../../components/Progress';
import { chooseExecutable } from './chooseExecutable';
import {
  CUSTOM_PROFILE,
  fieldsFrom,
  masked,
  normalForm,
  sameOptions,
  type LaunchFields,
} from './launchOptions';

const EMPTY: LaunchFields = { executable: '', args: '', env: [], workingDir: '' };

export interface LaunchOptionsEditorProps {
  gameId: string;
  profiles: LaunchProfileEntry[];
  chosenProfile: string | null;
  onProfileChange: (profileId: string) => void;
}

/** One launch mode's executable, arguments, environment and working folder, with the command they resolve to. */
export function LaunchOptionsEditor({ gameId, profiles, chosenProfile, onProfileChange }: LaunchOptionsEditorProps) {
  const profileId = chosenProfile ?? profiles[0]?.id ?? '';
  const custom = profileId === CUSTOM_PROFILE;
  const [fields, setFields] = useState<LaunchFields>(EMPTY);
  const [loaded, setLoaded] = useState<LaunchOptions | null>(null);
  const [defaults, setDefaults] = useState<LaunchOptions | null>(null);
  const [customized, setCustomized] = useState(false);
  const [installDir, setInstallDir] = useState<string | null>(null);
  const [preview, setPreview] = useState<DryRunLaunch | null>(null);
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [editing, setEditing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // What the last save did, until the fields change again.
  const [saved, setSaved] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const refreshPreview = useCallback(async () => {
    try {
      const answer = await launcherApi.dryRunLaunch(gameId, { profile_id: chosenProfile, extra_args: [] });
      if (alive.current) setPreview(answer);
    } catch {
      if (alive.current) setPreview(null);
    }
  }, [gameId, chosenProfile]);

  const take = (view: { values: LaunchOptions; defaults: LaunchOptions; customized: boolean }) => {
    const next = fieldsFrom(view.values);
    setFields(next);
    setLoaded(normalForm(next));
    setDefaults(view.defaults);
    setCustomized(view.customized);
  };

  useEffect(() => {
    let current = true;
    setLoading(true);
    setError(null);
    setSaved(null);
    launcherApi
      .getLaunchOptions(gameId, profileId)
      .then(
        (view) => current && take(view),
        (err) => current && setError(errorText(err)),
      )
      .finally(() => {
        if (!current) return;
        setLoading(false);
        void refreshPreview();
      });
    return () => {
      current = false;
    };
  }, [gameId, profileId, refreshPreview]);

  useEffect(() => {
    let current = true;
    launcherApi.listApps().then(
      (apps) => current && setInstallDir(apps.find((a) => a.app_id === gameId)?.install_dir ?? null),
      () => current && setInstallDir(null),
    );
    return () => {
      current = false;
    };
  }, [gameId]);

  const normal = normalForm(fields);
  const dirty = loaded !== null && !sameOptions(normal, loaded);

  const save = async (options: LaunchOptions, done: string) => {
    setSaving(true);
    setError(null);
    setSaved(null);
    try {
      const view = await launcherApi.setLaunchOptions(gameId, profileId, options);
      if (!alive.current) return;
      take(view);
      setSaved(done);
      void refreshPreview();
    } catch (err) {
      if (alive.current) setError(errorText(err));
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  const browse = async () => {
    const path = await chooseExecutable(installDir);
    if (path !== null) setFields((f) => ({ ...f, executable: path }));
  };


  const setRow = (index: number, patch: Partial<{ name: string; value: string }>) =>
    setFields((f) => ({ ...f, env: f.env.map((row, i) => (i === index ? { ...row, ...patch } : row)) }));

  if (loading) {
    return (
      <div className="flex items-center gap-2 text-sm text-text-secondary">
        <Spinner size={16} />
        Loading saved options…
      </div>
    );
  }

  const previewLines = preview && [
    `exe ${preview.executable ?? '(not found on disk)'}`,
    `args ${preview.args && preview.args.length > 0 ? preview.args.map(masked).join(' ') : '(none)'}`,
    `cwd ${preview.working_dir ?? '(install folder)'}`,
    ...(preview.env && Object.keys(preview.env).length > 0
      ? [`env ${Object.entries(preview.env).map(([k, v]) => masked(`${k}=${v}`)).join(' ')}`]
      : []),
  ];

  return (
    <div className="space-y-4" data-testid="launch-options-editor">
      <div className="flex items-center gap-3">
        <span className="type-field-label">Launch mode</span>
        {profiles.length > 1 ? (
          <SettingsSelect aria-label="Launch mode" value={profileId} onChange={(e) => onProfileChange(e.target.value)}>
            {profiles.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </SettingsSelect>
        ) : (
          <span className="text-sm text-text">{profiles[0]?.name ?? 'Default'}</span>
        )}
        <span className="flex-1" />
        <Button variant="secondary" size="sm" aria-pressed={editing} onClick={() => setEditing((e) => !e)}>
          Edit launch options
        </Button>
      </div>
      {custom && !editing && !loaded?.executable && (
        <p className="type-small">This game has no launch mode of its own. Edit it and choose a file to run.</p>
      )}
      {editing && (
        <div className="space-y-4">
          <Field
            label="Executable"
            help={
              custom
                ? 'The file to run. Paths inside the install folder stay relative to it.'
                : "Leave blank to use the game's executable. Paths inside the install folder stay relative to it."
            }
          >
            {(id) => (
              <div className="flex gap-2">
                <TextInput
                  id={id}
                  className="type-mono flex-1"
                  placeholder={custom ? 'Choose a file to run' : "The game's executable"}
                  value={fields.executable}
                  onChange={(e) => setFields((f) => ({ ...f, executable: e.target.value }))}
                />
                <Button variant="secondary" size="sm" title="Browse for an executable" onClick={() => void browse()}>
                  <FolderOpen aria-hidden />
                  Browse
                </Button>
              </div>
            )}
          </Field>
          <Field
            label="Arguments"
            help={
              <>
                One per line, replacing the game&apos;s own. <code className="type-mono">{'${cache_dir}'}</code> is the avatar and world cache folder from
                Settings.
              </>
            }
          >
            {(id) => (
              <TextLines
                id={id}
                rows={4}
                className="w-full"
                placeholder="No arguments"
                value={fields.args}
                onChange={(e) => setFields((f) => ({ ...f, args: e.target.value }))}
              />
            )}
          </Field>
          <Field label="Working directory" help="Relative to the install folder. Leave blank to use the install folder.">
            {(id) => (
              <TextInput
                id={id}
                className="type-mono w-full"
                placeholder="Install folder"
                value={fields.workingDir}
                onChange={(e) => setFields((f) => ({ ...f, workingDir: e.target.value }))}
              />
            )}
          </Field>
          <div className="space-y-1.5">
            <p className="type-field-label">Environment variables</p>
            {fields.env.length === 0 && <p className="type-small">None set.</p>}
            {fields.env.map((row, i) => (
              <div key={i} className="flex items-center gap-2">
                <TextInput
                  aria-label="Variable name"
                  placeholder="NAME"
                  className="type-mono w-40"
                  value={row.name}
                  onChange={(e) => setRow(i, { name: e.target.value })}
                />
                <span className="text-text-muted">=</span>
                <TextInput
                  aria-label="Variable value"
                  placeholder="Value"
                  className="type-mono flex-1"
                  value={row.value}
                  onChange={(e) => setRow(i, { value: e.target.value })}
                />
                <Button
                  variant="ghost"
                  size="icon-xs"
                  aria-label="Remove variable"
                  title="Remove variable"
                  onClick={() => setFields((f) => ({ ...f, env: f.env.filter((_, j) => j !== i) }))}
                >
                  <X aria-hidden />
                </Button>
              </div>
            ))}
            <Button variant="secondary" size="xs" onClick={() => setFields((f) => ({ ...f, env: [...f.env, { name: '', value: '' }] }))}>
              <Plus aria-hidden />
              Add variable
            </Button>
          </div>
          <div className="space-y-1.5">
            <p className="type-field-label">Resolved command</p>
            {dirty && <p className="type-small">Save to update this preview</p>}
            {previewLines ? (
              <pre data-testid="launch-preview" className="type-mono rounded-md bg-control px-3 py-2 text-xs whitespace-pre-wrap text-text-secondary" data-selectable>
                {previewLines.join('\n')}
              </pre>
            ) : (
              <p className="type-small">Preview unavailable.</p>
            )}
          </div>
        </div>
      )}
      {error && (
        <p role="alert" className="type-mono text-sm break-words text-attention-text">
          {error}
        </p>
      )}
      {editing && (
        <div className="flex items-center justify-end gap-2">
          <p role="status" className="type-small mr-auto">
            {!dirty && saved}
          </p>
          <Button
            variant="secondary"
            size="sm"
            disabled={saving || (!customized && !dirty) || !defaults}
            onClick={() => defaults && void save(defaults, "Reset to the game's own launch options.")}
          >
            Reset to defaults
          </Button>
          <Button size="sm" disabled={saving || !dirty} onClick={() => void save(normal, 'Launch options saved.')}>
            {saving && <Spinner size={14} />}
            Save
          </Button>
        </div>
      )}
    </div>
  );
}
