import { Check, Copy, Eye, EyeOff, RotateCw, Terminal } from 'lucide-react';
import { useId, useState } from 'react';
import { launcherApi } from '../bridge/commands';
import { errorText } from '../bridge/core';
import type { AppConfig, SettingsView } from '../bridge/types';
import { Button } from '../components/Button';
import { FieldError } from '../components/Fields';
import { SettingsBlock, SettingsRow, SettingsSection } from '../components/Settings';
import { Switch } from '../components/Switch';
import { writeClipboard } from '../lib/clipboard';
import { confirmDialog } from '../lib/dialogs';
import { defaultEndpoint, defaultEndpointName, LOCAL_DEV_API_BASE_URL } from '../lib/endpoints';
import { useTimedFlag } from '../lib/useTimedFlag';
import { useLauncher } from '../store/LauncherProvider';
import { UNLOCK_CLICKS } from './devUnlock';
import { SessionChannelRow } from './SessionChannelRow';
import { applyQuestion, applyTarget, canApply, overridePending, type EndpointDraft } from './endpointApply';

export const TOKEN_COPIED_MS = 1500;
export const RESTART_WAIT_MS = 8000;

const TOKEN_EXPLANATION =
  'A child session of this launcher sign-in, minted for the identity “developer” and sent as the bearer on API calls. It is long-lived, shows as its own row in your account’s session list, and can be revoked there without signing the launcher out. Anyone holding it can act as you until then.';

function DeveloperToken() {
  const { isAuthenticated } = useLauncher();
  const inputId = useId();
  const [token, setToken] = useState<string | null>(null);
  const [reading, setReading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [copied, markCopied] = useTimedFlag(TOKEN_COPIED_MS);
  const disabled = !isAuthenticated || reading;

  const read = async (): Promise<string | null> => {
    setReading(true);
    setError(null);
    try {
      return await launcherApi.revealCredential();
    } catch (err) {
      setError(`Could not read the credential: ${errorText(err)}`);
      return null;
    } finally {
      setReading(false);
    }
  };

  const toggleShown = async () => {
    if (token !== null) return setToken(null);
    const value = await read();
    if (value !== null) setToken(value);
  };

  // Every copy reads the token afresh.
  const copy = async () => {
    const value = await read();
    if (value === null) return;
    try {
      await writeClipboard(value);
      markCopied();
    } catch (err) {
      setError(`Clipboard copy failed: ${errorText(err)}`);
    }
  };

  return (
    <SettingsRow
      label="Developer session token"
      controlId={inputId}
      description={TOKEN_EXPLANATION}
      below={
        <>
          <div className="flex gap-2">
            <input
              id={inputId}
              type={token !== null ? 'text' : 'password'}
              readOnly
              value={token ?? ''}
              placeholder={isAuthenticated ? 'Hidden - click Show' : 'Not signed in'}
              className="type-mono h-[34px] min-w-0 flex-1 rounded-md border border-line-field bg-control px-3 text-text-secondary placeholder:font-sans placeholder:text-text-label"
            />
            <Button variant="secondary" size="sm" disabled={disabled} onClick={() => void toggleShown()}>
              {token !== null ? <EyeOff aria-hidden /> : <Eye aria-hidden />}
              {token !== null ? 'Hide' : 'Show'}
            </Button>
            <Button variant="secondary" size="sm" disabled={disabled} onClick={() => void copy()}>
              {copied ? <Check aria-hidden /> : <Copy aria-hidden />}
              {copied ? 'Copied' : 'Copy'}
            </Button>
          </div>
          {error && <FieldError>{error}</FieldError>}
        </>
      }
    />
  );
}

export function DeveloperSection({
  snapshot,
  config,
  draft,
  onDraft,
  change,
}: {
  snapshot: SettingsView;
  config: AppConfig | null;
  draft: EndpointDraft;
  onDraft: (draft: EndpointDraft) => void;
  change: (run: () => Promise<SettingsView>) => Promise<boolean>;
}) {
  const modeId = useId();
  const customId = useId();
  const urlId = useId();
  const [restarting, startRestarting, stopRestarting] = useTimedFlag(RESTART_WAIT_MS);
  const [applyError, setApplyError] = useState<string | null>(null);
  const saved = snapshot.dev_api_base_url ?? null;
  const inUse = config?.api?.base_url ?? null;
  const defaultUrl = config?.default_api_base_url;
  const defaultText = config ? `${defaultEndpointName(defaultUrl).toLowerCase()} (${defaultEndpoint(defaultUrl)})` : 'production';

  const apply = async () => {
    const target = applyTarget(draft);
    const yes = await confirmDialog(applyQuestion(target), { title: 'Switch API endpoint', kind: 'warning' }).catch((err) => {
      console.error('confirm failed', errorText(err));
      return false;
    });
    if (!yes) return;
    setApplyError(null);
    startRestarting();
    try {
      await launcherApi.setDevEndpoint(target);
    } catch (err) {
      stopRestarting();
      setApplyError(errorText(err));
      return;
    }
    launcherApi.restartApp().catch((err) => console.error('restart_app failed', errorText(err)));
  };

  return (
    <SettingsSection title="Developer" icon={<Terminal aria-hidden />}>
      <SettingsRow
        label="Developer mode"
        controlId={modeId}
        description={`Turn this off to hide the section again. Re-unlock it by clicking the version in About ${UNLOCK_CLICKS} times.`}
        control={
          <Switch
            id={modeId}
            checked={snapshot.dev_mode === true}
            onCheckedChange={(on) => void change(() => launcherApi.setDevMode(on))}
          />
        }
      />
      <DeveloperToken />
      <SessionChannelRow />
      <SettingsBlock>
        <p className="font-bold text-text">API endpoint</p>
        <p className="type-small mt-0.5">
          Currently talking to{' '}
          <span data-selectable className="type-mono text-text-secondary">
            {inUse ?? '…'}
          </span>
          . Switching signs you out and restarts the launcher - local-only accounts and games need the matching stack.
        </p>
      </SettingsBlock>
      <SettingsRow
        label="Use a custom endpoint"
        controlId={customId}
        description={`Point this launcher at a local/dev stack instead of ${defaultText}.`}
        control={
          <Switch
            id={customId}
            checked={draft.custom}
            onCheckedChange={(on) => onDraft({ custom: on, text: on && !draft.text ? (saved ?? LOCAL_DEV_API_BASE_URL) : draft.text })}
          />
        }
        below={
          <>
            <div className="flex gap-2">
              {draft.custom && (
                <input
                  id={urlId}
                  aria-label="Custom API endpoint URL"
                  placeholder={LOCAL_DEV_API_BASE_URL}
                  value={draft.text}
                  onChange={(e) => onDraft({ custom: true, text: e.target.value })}
                  className="type-mono h-[34px] min-w-0 flex-1 rounded-md border border-line-field bg-control px-3 text-text placeholder:text-text-label"
                />
              )}
              <Button
                variant="secondary"
                size="sm"
                className={draft.custom ? undefined : 'ml-auto'}
                disabled={!canApply(draft, saved, restarting)}
                onClick={() => void apply()}
              >
                <RotateCw aria-hidden />
                {restarting ? 'Restarting…' : 'Apply & restart'}
              </Button>
            </div>
            {applyError && <FieldError>{applyError}</FieldError>}
            {overridePending(saved, inUse) && (
              <p className="type-small mt-2 text-attention-text">
                The saved override isn't active yet - restart the launcher to apply it.
              </p>
            )}
          </>
        }
      />
    </SettingsSection>
  );
}
