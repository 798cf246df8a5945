import { FolderOpen } from 'lucide-react';
import { useEffect, useState } from 'react';
import { launcherApi } from '../../bridge/commands';
import { errorText } from '../../bridge/core';
import type { LaunchOptionsView, LaunchProfileEntry } from '../../bridge/types';
import { Button } from '../../components/Button';
import { TextInput } from '../../components/Fields';
import { Spinner } from '../../components/Progress';
import { SettingsSelect } from '../../components/Settings';
import { chosenProfile } from '../game/launchMode';
import { chooseExecutable } from '../options/chooseExecutable';
import { CUSTOM_PROFILE } from '../options/launchOptions';

export interface LaunchSetupProps {
  appId: string;
  installDir: string | null;
  disabled: boolean;
}

/** The executable of one launch mode of an installed app. */
export function LaunchSetup({ appId, installDir, disabled }: LaunchSetupProps) {
  const [profiles, setProfiles] = useState<LaunchProfileEntry[]>([]);
  const [profileId, setProfileId] = useState<string | null>(null);
  const [view, setView] = useState<LaunchOptionsView | null>(null);
  const [text, setText] = useState('');
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let current = true;
    setLoading(true);
    setError(null);
    (async () => {
      try {
        const list = await launcherApi.launchProfiles(appId);
        const stored = await launcherApi.getSelectedProfile(appId).catch(() => null);
        if (!current) return;
        setProfiles(list);
        setProfileId(chosenProfile(list, stored));
        if (list.length === 0) setLoading(false);
      } catch (err) {
        if (!current) return;
        setError(errorText(err));
        setLoading(false);
      }
    })();
    return () => {
      current = false;
    };
  }, [appId]);

  useEffect(() => {
    if (profileId === null) return;
    let current = true;
    setLoading(true);
    setView(null);
    launcherApi
      .getLaunchOptions(appId, profileId)
      .then(
        (answer) => {
          if (!current) return;
          setView(answer);
          setText(answer.values.executable ?? '');
        },
        (err) => current && setError(errorText(err)),
      )
      .finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
  }, [appId, profileId]);

  const custom = profileId === CUSTOM_PROFILE;
  const saved = view?.values.executable ?? '';
  const fallback = view?.defaults.executable ?? null;
  const dirty = view !== null && text.trim() !== saved.trim();
  const customized = view !== null && saved !== '' && saved !== (fallback ?? '');
  const off = disabled || saving;

  const save = async (executable: string | null) => {
    if (!view || profileId === null) return;
    setSaving(true);
    setError(null);
    try {
      const answer = await launcherApi.setLaunchOptions(appId, profileId, { ...view.values, executable });
      setView(answer);
      setText(answer.values.executable ?? '');
    } catch (err) {
      setError(errorText(err));
    } finally {
      setSaving(false);
    }
  };
  const saveText = () => void save(text.trim() || null);

  const browse = async () => {
    const path = await chooseExecutable(installDir);
    if (path !== null) setText(path);
  };


  return (
    <div className="mt-3 space-y-3 rounded-md border border-line-control bg-control/40 px-4 py-3" data-testid="launch-setup">
      <p className="type-card-title">Launch setup</p>
      {profiles.length > 1 && (
        <div className="flex items-center gap-3">
          <span className="type-field-label">Launch mode</span>
          <SettingsSelect aria-label="Launch mode to edit" value={profileId ?? ''} disabled={off} onChange={(e) => setProfileId(e.target.value)}>
            {profiles.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </SettingsSelect>
        </div>
      )}
      {profiles.length === 1 && (
        <p className="flex items-center gap-3">
          <span className="type-field-label">Launch mode</span>
          <span className="text-sm text-text">{profiles[0].name}</span>
        </p>
      )}
      {loading ? (
        <p className="flex items-center gap-2 text-sm text-text-secondary">
          <Spinner size={14} />
          Loading…
        </p>
      ) : (
        view && (
          <>
            {custom && !saved && (
              <p className="type-small text-attention-text">
                This game has no built-in launch mode. Choose the executable to launch so the Launch button works.
              </p>
            )}
            <div className="space-y-1.5">
              <label className="type-field-label block" htmlFor={`exe-${appId}`}>
                Executable
              </label>
              <div className="flex gap-2">
                <TextInput
                  id={`exe-${appId}`}
                  className="type-mono flex-1"
                  placeholder={custom ? 'Choose the file to launch' : (fallback ?? "game's built-in executable")}
                  value={text}
                  disabled={off}
                  onChange={(e) => setText(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter' && dirty) saveText();
                  }}
                />
                <Button variant="secondary" size="sm" title="Browse for an executable" disabled={off} onClick={() => void browse()}>
                  <FolderOpen aria-hidden />
                  Browse
                </Button>
              </div>
              <p className="type-small">
                {custom
                  ? 'A path inside the install folder is kept relative to it; anything else is used as-is.'
                  : 'Leave blank to run the game’s own executable. A path inside the install folder is kept relative to it; anything else is used as-is.'}
              </p>
            </div>
          </>
        )
      )}
      {error && <p className="type-mono text-sm break-words text-attention-text">{error}</p>}
      <div className="flex items-center gap-2">
        <p className="type-small flex-1">Arguments, environment and working directory are edited from the game page’s options menu.</p>
        {!custom && (
          <Button
            variant="secondary"
            size="xs"
            title="Use the game's own executable again"
            disabled={off || !view || !(customized || dirty)}
            onClick={() => void save(fallback)}
          >
            Use default
          </Button>
        )}
        <Button size="xs" disabled={off || !dirty} onClick={saveText}>
          {saving && <Spinner size={12} />}
          Save
        </Button>
      </div>
    </div>
  );
}
