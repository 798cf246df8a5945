// Publishing a local template, or a package that lives inside a project, to the Orvane registry.
import { useId, useState } from 'react';
import { kivApi } from '../../bridge/commands';
import { Button } from '../../components/Button';
import { ErrorPanel, Input, LabelledField, WarningsList } from '../../components/Fields';
import { Modal } from '../../components/Modal';
import { useLauncher } from '../../store/LauncherProvider';
import { useBusyRun } from '../useBusyRun';
import { CancelAndConfirm } from './dialogParts';
import { DEFAULT_TEMPLATE } from './templateChoices';
import type { KivPublishResult } from '../../bridge/types';

function Reasons({ reasons }: { reasons: string[] }) {
  if (!reasons?.length) return null;
  return (
    <ul className="list-disc space-y-1 pl-5">
      {reasons.map((r, i) => (
        <li key={i}>{r}</li>
      ))}
    </ul>
  );
}

const CREDENTIAL: Record<KivPublishResult['credential'], string> = { apiKey: 'API key', session: 'session' };

export function publishedLine(r: KivPublishResult): string {
  return `${r.name} ${r.version}: ${r.state} (sent with your ${CREDENTIAL[r.credential] ?? r.credential})`;
}

export function PublishTemplateDialog({ id, onClose }: { id: string; onClose: () => void }) {
  const { setView } = useLauncher();
  const [version, setVersion] = useState('1.0.0');
  const [license, setLicense] = useState('MIT');
  const { busy, error, result, runForResult } = useBusyRun<KivPublishResult>();
  const running = busy !== null;
  const versionId = useId();
  const licenseId = useId();

  const publish = () => runForResult('Publishing', () => kivApi.templatePublish(id, version.trim(), license.trim()));

  const footer = result ? (
    <Button onClick={onClose}>Close</Button>
  ) : (
    <CancelAndConfirm
      busy={running}
      disabled={running || !version.trim() || !license.trim()}
      label="Publish"
      onCancel={onClose}
      onConfirm={() => void publish()}
    />
  );
  return (
    <Modal title="Publish template" busy={running} onClose={onClose} footer={footer}>
      <div className="space-y-3 text-sm">
        <p>
          {id} is built on its base into a template package and published to the Orvane registry under your account. Publishing needs an API key with
          the kiv_publish scope stored for kiv on this computer, or a staff session.{' '}
          <Button variant="link" disabled={running} onClick={() => setView('settings')}>
            Create a key in Settings, Creator
          </Button>
          .
        </p>
        {result ? (
          <div className="space-y-2">
            <p className="font-bold text-text">{publishedLine(result)}</p>
            <Reasons reasons={result.reasons} />
            <WarningsList warnings={result.warnings} />
          </div>
        ) : (
          <>
            <LabelledField id={versionId} label="Version" hint="Semver, for example 1.0.0">
              <Input look="dialog" id={versionId} value={version} onChange={(e) => setVersion(e.target.value)} />
            </LabelledField>
            <LabelledField id={licenseId} label="License" hint="SPDX identifier">
              <Input look="dialog" id={licenseId} value={license} onChange={(e) => setLicense(e.target.value)} />
            </LabelledField>
          </>
        )}
        <ErrorPanel error={error} title="Could not publish" />
      </div>
    </Modal>
  );
}

export interface LocalPackage {
  dir: string;
  name: string;
  displayName?: string | null;
  version: string;
}

export function PublishPackageDialog({ pkg, onClose }: { pkg: LocalPackage; onClose: () => void }) {
  const { busy, error, result, runForResult } = useBusyRun<KivPublishResult>();
  const running = busy !== null;
  const publish = () => runForResult('Publishing', () => kivApi.publishPackage(pkg.dir));

  const footer = result ? (
    <Button onClick={onClose}>Done</Button>
  ) : (
    <CancelAndConfirm busy={running} disabled={running} label={`Publish ${pkg.version}`} onCancel={onClose} onConfirm={() => void publish()} />
  );
  return (
    <Modal title={`Publish ${pkg.displayName || pkg.name}`} busy={running} onClose={onClose} footer={footer}>
      <div className="space-y-3 text-sm">
        <p>
          Packs {pkg.dir} into {pkg.name}_{pkg.version}.zip and publishes it to the Orvane registry. Versions are permanent: to fix one, publish a new
          version and yank the old.
        </p>
        <p>
          Publishing needs an API key with the kiv_publish scope stored for kiv on this computer (Settings, Creator, API keys), or a staff account.
        </p>
        {result && (
          <div className="space-y-2">
            <p className="font-bold text-text">
              {result.name} {result.version} is {result.state}.
            </p>
            {result.state === 'pending' && <p>The registry validates it in the background; it is listed once that passes.</p>}
            <Reasons reasons={result.reasons} />
            <WarningsList warnings={result.warnings} />
          </div>
        )}
        <ErrorPanel error={error} title="Publish failed" />
      </div>
    </Modal>
  );
}

export function SaveAsTemplateDialog({ path, onClose }: { path: string; onClose: () => void }) {
  const [id, setId] = useState('');
  const [displayName, setDisplayName] = useState('');
  const [description, setDescription] = useState('');
  const [base, setBase] = useState<string>(DEFAULT_TEMPLATE);
  const { busy, error, result: saved, runForResult } = useBusyRun<string>();
  const running = busy !== null;
  const ids = { id: useId(), name: useId(), description: useId(), base: useId() };

  const save = () =>
    runForResult('Saving', async () => {
      return (await kivApi.templateFromProject(path, id.trim(), displayName, description, base)).id;
    });

  const footer = saved ? (
    <Button onClick={onClose}>Done</Button>
  ) : (
    <CancelAndConfirm busy={running} disabled={running || !id.trim() || !base.trim()} label="Save" onCancel={onClose} onConfirm={() => void save()} />
  );
  const fields: [string, string, string, (v: string) => void, string?][] = [
    [ids.id, 'Id (reverse-DNS)', id, setId, 'com.example.my-avatar-setup'],
    [ids.name, 'Name', displayName, setDisplayName, 'My avatar setup'],
    [ids.description, 'Description', description, setDescription],
    [ids.base, 'Base template', base, setBase],
  ];
  return (
    <Modal title="Save as template" busy={running} onClose={onClose} footer={footer}>
      <div className="space-y-3 text-sm">
        {saved ? (
          <p>Saved {saved}. It is in Templates, and offered when you create a project.</p>
        ) : (
          <>
            <p>
              A template definition records the packages and repositories this project asks for, on top of a base template. Share it as a file or
              publish it from Templates.
            </p>
            {fields.map(([fid, label, value, onChange, placeholder]) => (
              <LabelledField key={fid} id={fid} label={label}>
                <Input look="dialog" id={fid} value={value} placeholder={placeholder} onChange={(e) => onChange(e.target.value)} />
              </LabelledField>
            ))}
          </>
        )}
        <ErrorPanel error={error} />
      </div>
    </Modal>
  );
}
