// The account's API keys: list, create (the full key shown once), store for kiv, revoke.
import { KeyRound, RotateCw } from 'lucide-react';
import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { apiKeysApi } from '../../bridge/commands';
import { errorText } from '../../bridge/core';
import type { ApiKeyRecord, KivCliKeyStatus, Profile } from '../../bridge/types';
import { Tag } from '../../components/Badges';
import { Button } from '../../components/Button';
import { FieldError } from '../../components/Fields';
import { Spinner } from '../../components/Progress';
import { SettingsBlock, SettingsSection } from '../../components/Settings';
import { writeClipboard } from '../../lib/clipboard';
import { cn } from '../../lib/cn';
import { DEFAULT_EXPIRY, EXPIRY_CHOICES, expiryTime, keyDate, offeredScopes, SCOPE_LABELS, type ExpiryChoice } from './apiKeyRules';

interface NewKey {
  name: string;
  key: string;
  copied: boolean;
  stored: boolean;
  copyError: string | null;
  id: string;
}

export function ApiKeysCard({ profile, signedIn }: { profile: Profile | null; signedIn: boolean }) {
  const [keys, setKeys] = useState<ApiKeyRecord[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [loading, setLoading] = useState(false);
  const [cliKey, setCliKey] = useState<KivCliKeyStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [formOpen, setFormOpen] = useState(false);
  const [result, setResult] = useState<NewKey | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [revoking, setRevoking] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const load = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      const list = await apiKeysApi.list();
      if (alive.current) {
        setKeys(list);
        setLoaded(true);
      }
    } catch (err) {
      if (alive.current) setError(errorText(err));
    } finally {
      if (alive.current) setLoading(false);
    }
    apiKeysApi.kivCliKeyStatus().then(
      (s) => alive.current && setCliKey(s),
      () => alive.current && setCliKey(null),
    );
  }, []);

  useEffect(() => {
    if (signedIn) void load();
  }, [signedIn, load]);

  const offered = offeredScopes(profile);

  const created = (answer: { key: string; api_key: ApiKeyRecord }) => {
    setFormOpen(false);
    setResult({ name: answer.api_key.name, key: answer.key, id: answer.api_key.id, copied: false, stored: false, copyError: null });
    setKeys((list) => [answer.api_key, ...list.filter((k) => k.id !== answer.api_key.id)]);
  };

  const revoke = async (id: string) => {
    setRevoking(id);
    setError(null);
    try {
      const record = await apiKeysApi.revoke(id);
      if (!alive.current) return;
      setKeys((list) => list.map((k) => (k.id === id ? record : k)));
      setResult((r) => (r && r.id === id ? null : r));
      setConfirming(null);
    } catch (err) {
      if (alive.current) setError(errorText(err));
    } finally {
      if (alive.current) setRevoking(null);
    }
  };

  const copy = async () => {
    if (!result) return;
    try {
      await writeClipboard(result.key);
      setResult((r) => r && { ...r, copied: true, copyError: null });
    } catch (err) {
      setResult((r) => r && { ...r, copyError: errorText(err) });
    }
  };

  const store = async () => {
    if (!result) return;
    setError(null);
    try {
      const status = await apiKeysApi.storeKivCliKey(result.key);
      if (!alive.current) return;
      setCliKey(status);
      setResult((r) => r && { ...r, stored: true });
    } catch (err) {
      if (alive.current) setError(errorText(err));
    }
  };

  return (
    <SettingsSection
      title="API keys"
      icon={<KeyRound aria-hidden />}
      description={
        <>
          Keys let CI and the <code className="type-mono">kiv</code> command line act as your account. Treat one like a password: anyone holding it can
          use every scope it carries.
        </>
      }
      actions={
        signedIn && (
          <>
            <Button variant="ghost" size="icon-sm" aria-label="Refresh API keys" disabled={loading} onClick={() => void load()}>
              <RotateCw aria-hidden className={cn('size-4', loading && 'animate-spin')} />
            </Button>
            {!formOpen && (
              <Button variant="outline" size="sm" onClick={() => setFormOpen(true)}>
                New key
              </Button>
            )}
          </>
        )
      }
    >
      {!signedIn && <SettingsBlock className="type-small">Sign in to manage API keys.</SettingsBlock>}
      {signedIn && cliKey?.stored && (
        <SettingsBlock className="type-small">
          kiv on this computer uses <span className="type-mono">{cliKey.prefix}</span>...
        </SettingsBlock>
      )}
      {signedIn && result && (
        <KeyResult result={result} onDismiss={() => setResult(null)} onCopy={() => void copy()} onStore={() => void store()} />
      )}
      {signedIn && formOpen && (
        <NewKeyForm
          offered={offered}
          onCancel={() => setFormOpen(false)}
          onCreated={created}
          onOpen={() => {
            setResult(null);
            setError(null);
          }}
        />
      )}
      {error && (
        <SettingsBlock>
          <FieldError>{error}</FieldError>
        </SettingsBlock>
      )}
      {signedIn && loaded && !loading && keys.length === 0 && <SettingsBlock className="type-small">No API keys yet.</SettingsBlock>}
      {signedIn &&
        keys.map((k) => {
          const active = k.status === 'active';
          return (
            <SettingsBlock key={k.id} className={cn('flex items-start gap-3', !active && 'opacity-60')}>
              <div className="min-w-0 flex-1">
                <p className="flex items-center gap-2 font-bold text-text">
                  {k.name} <span className="type-mono text-text-secondary">{k.prefix}...</span>
                  {!active && <Tag>{k.status}</Tag>}
                </p>
                <p className="type-small mt-0.5">
                  {k.scopes.join(', ')} - created {keyDate(k.created_at, '-')}, last used {keyDate(k.last_used_at, 'never')}, expires{' '}
                  {keyDate(k.expires_at, 'never')}
                </p>
              </div>
              {active &&
                (confirming === k.id ? (
                  <div className="flex shrink-0 gap-2">
                    <Button variant="destructive" size="xs" disabled={revoking !== null} onClick={() => void revoke(k.id)}>
                      {revoking === k.id && <Spinner size={14} />}
                      Revoke
                    </Button>
                    <Button variant="outline" size="xs" disabled={revoking !== null} onClick={() => setConfirming(null)}>
                      Keep
                    </Button>
                  </div>
                ) : (
                  <Button variant="danger" size="xs" onClick={() => setConfirming(k.id)}>
                    Revoke
                  </Button>
                ))}
            </SettingsBlock>
          );
        })}
    </SettingsSection>
  );
}

function KeyResult({ result, onDismiss, onCopy, onStore }: { result: NewKey; onDismiss: () => void; onCopy: () => void; onStore: () => void }) {
  return (
    <SettingsBlock className="space-y-2 bg-info/5">
      <div className="flex items-center gap-3">
        <p className="flex-1 font-bold text-text">Key created: {result.name}</p>
        <Button variant="ghost" size="xs" onClick={onDismiss}>
          Dismiss
        </Button>
      </div>
      <p className="type-small">Copy it now. It is not stored and cannot be shown again.</p>
      <div className="flex gap-2">
        <input
          readOnly
          aria-label="New API key"
          value={result.key}
          onFocus={(e) => e.currentTarget.select()}
          className="type-mono h-[34px] min-w-0 flex-1 rounded-md border border-line-field bg-control px-3"
        />
        <Button variant="outline" size="sm" onClick={onCopy}>
          {result.copied ? 'Copied' : 'Copy'}
        </Button>
      </div>
      {result.copyError && <FieldError>Could not copy: {result.copyError}</FieldError>}
      <Button variant="outline" size="sm" disabled={result.stored} onClick={onStore}>
        {result.stored ? 'Stored for kiv' : 'Use this key for kiv on this computer'}
      </Button>
    </SettingsBlock>
  );
}

function NewKeyForm({
  offered,
  onCancel,
  onCreated,
  onOpen,
}: {
  offered: string[];
  onCancel: () => void;
  onCreated: (answer: { key: string; api_key: ApiKeyRecord }) => void;
  onOpen: () => void;
}) {
  const nameId = useId();
  const [name, setName] = useState('');
  const [scopes, setScopes] = useState<string[]>(() => (offered.includes('kiv_read') ? ['kiv_read'] : []));
  const [expiry, setExpiry] = useState<ExpiryChoice>(DEFAULT_EXPIRY);
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const opened = useRef(onOpen);
  useEffect(() => opened.current(), []);

  const toggle = (scope: string) => setScopes((s) => (s.includes(scope) ? s.filter((x) => x !== scope) : [...s, scope]));

  const create = async () => {
    setCreating(true);
    setError(null);
    try {
      onCreated(await apiKeysApi.create(name.trim(), scopes, expiryTime(expiry.days, Date.now())));
    } catch (err) {
      setError(errorText(err));
      setCreating(false);
    }
  };

  return (
    <SettingsBlock className="space-y-3">
      <div>
        <label htmlFor={nameId} className="font-bold text-text">
          Name
        </label>
        <input
          id={nameId}
          autoFocus
          value={name}
          placeholder="GitHub Actions"
          onChange={(e) => setName(e.target.value)}
          className="mt-1 h-[34px] w-full rounded-md border border-line-field bg-control px-3"
        />
      </div>
      <fieldset>
        <legend className="font-bold text-text">Scopes</legend>
        {offered.map((scope) => (
          <label key={scope} className="mt-1 flex items-center gap-2">
            <input type="checkbox" checked={scopes.includes(scope)} onChange={() => toggle(scope)} />
            {SCOPE_LABELS[scope] ?? scope} <span className="type-mono text-text-muted">{scope}</span>
          </label>
        ))}
        {!offered.includes('kiv_read') && <p className="type-small mt-1">Package scopes need the studio, member or pz:creator tag on your account.</p>}
      </fieldset>
      <div role="radiogroup" aria-label="Expires" className="flex items-center gap-1">
        <span className="mr-2 font-bold text-text">Expires</span>
        {EXPIRY_CHOICES.map((c) => (
          <Button
            key={c.label}
            role="radio"
            aria-checked={c === expiry}
            variant={c === expiry ? 'default' : 'outline'}
            size="xs"
            onClick={() => setExpiry(c)}
          >
            {c.label}
          </Button>
        ))}
      </div>
      {error && <FieldError>{error}</FieldError>}
      <div className="flex justify-end gap-2">
        <Button variant="outline" size="sm" onClick={onCancel}>
          Cancel
        </Button>
        <Button size="sm" disabled={creating || !name.trim() || scopes.length === 0} onClick={() => void create()}>
          Create key
        </Button>
      </div>
    </SettingsBlock>
  );
}
