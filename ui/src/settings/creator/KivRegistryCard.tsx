// Developer mode's override of the registry the package manager reads.
import { Server } from 'lucide-react';
import { useEffect, useState } from 'react';
import { kivApi } from '../../bridge/commands';
import { Button } from '../../components/Button';
import { FieldError } from '../../components/Fields';
import { SettingsBlock, SettingsSection } from '../../components/Settings';
import { isHttpUrl } from '../../lib/httpUrl';
import { cn } from '../../lib/cn';
import { useKivPrefs } from './useKivPrefs';

/** An empty address clears the override; anything else must be an http(s) URL. */
export function registryAddressValid(text: string): boolean {
  const t = text.trim();
  return t === '' || isHttpUrl(t);
}

export function KivRegistryCard() {
  const { prefs, busy, error, run } = useKivPrefs();
  const stored = prefs?.devRegistryUrl ?? '';
  const [text, setText] = useState('');
  useEffect(() => setText(stored), [prefs, stored]);

  const valid = registryAddressValid(text);
  const changed = text.trim() !== stored;
  const save = (value: string) => void run(() => kivApi.setPrefs({ devRegistryUrl: value }));

  return (
    <SettingsSection
      title="KIV registry"
      icon={<Server aria-hidden />}
      description={
        <>
          Reads packages from another registry, such as a local one or a folder serving a fixture kiv.json. The listing is read from{' '}
          <code className="type-mono">{'{url}'}/kiv.json</code>. Applies only while developer mode is on.
        </>
      }
    >
      <SettingsBlock className="space-y-2">
        <div className="flex gap-2">
          <input
            aria-label="KIV registry URL"
            aria-invalid={!valid || undefined}
            value={text}
            placeholder="http://127.0.0.1:8787"
            onChange={(e) => setText(e.target.value)}
            className={cn('type-mono h-[34px] min-w-0 flex-1 rounded-md border bg-control px-3', valid ? 'border-line-field' : 'border-attention')}
          />
          <Button size="sm" disabled={!valid || !changed || busy} onClick={() => save(text.trim())}>
            Save
          </Button>
          {stored && (
            <Button variant="outline" size="sm" disabled={busy} onClick={() => save('')}>
              Clear
            </Button>
          )}
        </div>
        {!valid && <FieldError>Use an http(s) URL.</FieldError>}
        <p className="type-small">
          In use now: <span className="type-mono">{prefs ? prefs.registryUrl : '...'}</span>
        </p>
        {error && <FieldError>{error}</FieldError>}
      </SettingsBlock>
    </SettingsSection>
  );
}
