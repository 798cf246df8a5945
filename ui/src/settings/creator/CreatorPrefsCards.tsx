// The package manager's preference cards of the Creator section.
import { FolderOpen, FolderTree, ShieldCheck } from 'lucide-react';
import { useId } from 'react';
import { kivApi } from '../../bridge/commands';
import { Alert, AlertDescription, AlertTitle } from '../../components/Alert';
import { Tag } from '../../components/Badges';
import { Button } from '../../components/Button';
import { PathValue } from '../../components/Fields';
import { SettingsBlock, SettingsRow, SettingsSection } from '../../components/Settings';
import { Switch } from '../../components/Switch';
import { choosePath, openPath } from '../../lib/dialogs';
import { approvedSources, type KivPrefsReader } from './useKivPrefs';

export function CreatorPrefsCards({ reader }: { reader: KivPrefsReader }) {
  const { prefs, busy, error, run } = reader;
  const prereleaseId = useId();

  const browse = async () => {
    if (!prefs) return;
    const chosen = await choosePath({ title: 'Choose where new projects go', directory: true, defaultPath: prefs.projectsDir });
    if (typeof chosen === 'string') void run(() => kivApi.setPrefs({ projectsDir: chosen }));
  };

  const sources = prefs ? approvedSources(prefs) : [];
  return (
    <>
      {error && (
        <Alert variant="attention">
          <AlertTitle>KIV settings</AlertTitle>
          <AlertDescription>
            <pre data-selectable className="type-mono break-words whitespace-pre-wrap">
              {error}
            </pre>
          </AlertDescription>
        </Alert>
      )}
      <SettingsSection title="Projects" icon={<FolderTree aria-hidden />}>
        <SettingsRow
          label="Default projects folder"
          description="New projects are created here unless you pick another folder."
          control={
            <Button variant="outline" size="sm" disabled={busy || !prefs} onClick={() => void browse()}>
              Browse
            </Button>
          }
          below={<PathValue value={prefs ? prefs.projectsDir : '...'} />}
        />
        <SettingsRow
          label="Offer prerelease versions"
          controlId={prereleaseId}
          description="When adding and upgrading packages, include versions such as 2.1.0-rc.1."
          control={
            <Switch
              id={prereleaseId}
              checked={prefs?.prerelease === true}
              disabled={busy || !prefs}
              onCheckedChange={() => prefs && void run(() => kivApi.setPrefs({ prerelease: !prefs.prerelease }))}
            />
          }
        />
        {prefs?.setupComplete && (
          <SettingsRow
            label="Guided setup"
            description="The guided setup (Unity Hub, editor, first project) shows again on the Create page."
            control={
              <Button variant="outline" size="sm" disabled={busy} onClick={() => void run(() => kivApi.setPrefs({ setupComplete: false }))}>
                Run setup again
              </Button>
            }
          />
        )}
      </SettingsSection>
      <SettingsSection
        title="Approved sources"
        icon={<ShieldCheck aria-hidden />}
        description="Community publishers and third-party repositories you allowed. Their packages install without asking. The kiv command line tool reads the same list."
      >
        {prefs && sources.length === 0 && <SettingsBlock className="type-small">Nothing approved yet.</SettingsBlock>}
        {sources.map((s) => (
          <SettingsBlock key={s.key} className="flex items-center gap-3">
            <Tag>{s.kind}</Tag>
            <span data-selectable className="type-mono min-w-0 flex-1 truncate" title={s.who}>
              {s.who}
            </span>
            <Button variant="outline" size="xs" disabled={busy} onClick={() => void run(() => kivApi.revokeApproval(s.key))}>
              Withdraw
            </Button>
          </SettingsBlock>
        ))}
      </SettingsSection>
      <SettingsSection
        title="KIV home"
        icon={<FolderOpen aria-hidden />}
        description={`Repositories, approvals, listing caches and your template definitions, shared with kiv.${
          prefs?.cliKeyStored ? ' An API key for kiv is stored on this computer.' : ''
        }`}
      >
        <SettingsRow
          label="Folder"
          control={
            <Button variant="outline" size="sm" disabled={!prefs} onClick={() => prefs && openPath(prefs.kivHome).catch(() => {})}>
              Open
            </Button>
          }
          below={<PathValue value={prefs ? prefs.kivHome : '...'} />}
        />
      </SettingsSection>
    </>
  );
}
