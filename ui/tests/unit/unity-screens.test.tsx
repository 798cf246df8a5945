import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AcceleratorPanel } from '../../src/create/accelerator/AcceleratorPanel';
import { AcceleratorSettingsCard } from '../../src/create/accelerator/AcceleratorSettingsCard';
import { AcceleratorProjectStrip } from '../../src/create/accelerator/ProjectStrip';
import { SetupWizard } from '../../src/create/accelerator/SetupWizard';
import { StoragePanel } from '../../src/create/accelerator/StoragePanel';
import type { AcceleratorView } from '../../src/bridge/types';
import { resetHubLinks } from '../../src/create/unity/hubLinks';
import { UnityNeedsBanner } from '../../src/create/unity/UnityNeedsBanner';
import { UnityTab } from '../../src/create/unity/UnityTab';
import { installFakeBridge, type FakeBridge } from '../fake-bridge.js';

let fake: FakeBridge;

const GiB = 1024 ** 3;
const running: AcceleratorView = {
  platform: 'linux',
  local: true,
  installed: true,
  running: true,
  version: '1.9.0+g7',
  endpoint: '127.0.0.1:10080',
  installDir: '/opt/unity-accelerator',
  dashboardUrl: 'http://127.0.0.1:80/dashboard',
  termsAccepted: true,
  linkedCount: 1,
  adminUsername: 'creator',
  adminPasswordStored: true,
  prefs: { enabled: true, importResultCaching: true, perProjectNamespaces: false, endpoint: null, storageDir: null, adminUsername: 'creator' },
  service: { state: 'running' },
  projects: [{ path: '/p/a', name: 'A', supported: true, linked: true, namespacePrefix: 'u6000', openInUnity: false, error: null }],
  storage: {
    cacheBytes: 2 * GiB,
    totalBytes: 3 * GiB,
    logBytes: 0,
    cacheDirs: [{ path: '/var/cache/accel/a', name: 'a', bytes: 2 * GiB, files: 12000 }],
    volume: { mount: '/', totalBytes: 100 * GiB, freeBytes: 40 * GiB },
    evictionFloorBytes: 10 * GiB,
    minFreePercent: 10,
    minFreeBytes: 2 * GiB,
    unreadable: 0,
  },
  metrics: { hits: 0, misses: 0, bytesOut: 0 },
};

beforeEach(() => {
  fake = installFakeBridge(window);
  resetHubLinks();
});
afterEach(() => vi.restoreAllMocks());

describe('storage panel', () => {
  it('draws the bar from the volume and shows no hit rate before any request', () => {
    render(<StoragePanel view={running} onChanged={() => {}} />);
    expect(screen.getByText('2.00 GiB cached in 1 folder')).toBeInTheDocument();
    expect(screen.getByText('40.0 GiB free on /')).toBeInTheDocument();
    expect(screen.getByRole('img', { name: '3.00 GiB used by the Accelerator, 57.0 GiB by everything else, 40.0 GiB free' })).toBeInTheDocument();
    expect(screen.getByText(/^Since it started: 0 served from cache, 0 missed, 0 B sent to Unity\.$/)).toBeInTheDocument();
    expect(screen.getByText(/less than 10.0 GiB free \(10% or 2.00 GiB, whichever is more\)/)).toBeInTheDocument();
  });

  it('without a known volume shows no bar, no free space and no legend', () => {
    const storage = { ...running.storage!, volume: null, evictionFloorBytes: null, unreadable: 3 };
    render(<StoragePanel view={{ ...running, storage, metrics: { hits: 3, misses: 1, bytesOut: 2048 } }} onChanged={() => {}} />);
    expect(screen.queryByRole('img')).toBeNull();
    expect(screen.queryByText(/free on/)).toBeNull();
    expect(screen.queryByText(/^Other files/)).toBeNull();
    expect(screen.getByText(/when the drive runs low\. 3 entries could not be read/)).toBeInTheDocument();
    expect(screen.getByText(/3 served from cache, 1 missed \(75% hit rate\), 2.00 KiB sent to Unity\./)).toBeInTheDocument();
  });
});

describe('Accelerator settings card', () => {
  it('checks the address, and sends the trimmed text', async () => {
    fake.respond('accelerator_status', running);
    fake.handle('accelerator_set_prefs', (a) => ({ ...running, prefs: { ...running.prefs, ...a.update } }));
    render(<AcceleratorSettingsCard />);
    const field = await screen.findByRole('textbox', { name: 'Accelerator address' });
    const save = screen.getByRole('button', { name: 'Save' });
    await waitFor(() => expect(save).toBeDisabled());
    await userEvent.type(field, 'accel.local');
    expect(screen.getByText('Use host:port, such as 192.168.1.20:10080.')).toBeInTheDocument();
    expect(field).toHaveAttribute('aria-invalid', 'true');
    expect(save).toBeDisabled();
    await userEvent.type(field, ':10080 ');
    expect(save).toBeEnabled();
    await userEvent.click(save);
    await waitFor(() => expect(fake.callsOf('accelerator_set_prefs')).toEqual([{ update: { endpoint: 'accel.local:10080' } }]));
  });

  it('copies a hidden password without showing it, and shows it on request', async () => {
    fake.respond('accelerator_status', running);
    fake.respond('accelerator_admin_password', 'Kx7pQ2mZr8Xw3NtAbCde');
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(<AcceleratorSettingsCard />);
    await userEvent.click(await screen.findByRole('button', { name: 'Copy' }));
    await screen.findByRole('button', { name: 'Copied' });
    expect(writeText).toHaveBeenCalledWith('Kx7pQ2mZr8Xw3NtAbCde');
    expect(screen.queryByRole('textbox', { name: 'Dashboard password' })).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Show password' }));
    expect(screen.getByRole('textbox', { name: 'Dashboard password' })).toHaveValue('Kx7pQ2mZr8Xw3NtAbCde');
    await userEvent.click(screen.getByRole('button', { name: 'Hide' }));
    expect(screen.queryByRole('textbox', { name: 'Dashboard password' })).toBeNull();
    expect(fake.callsOf('accelerator_admin_password')).toHaveLength(1);
    expect(screen.getByText('Sign in as creator.')).toBeInTheDocument();
  });

  it('follows accelerator-changed, and a remote endpoint offers no set-up', async () => {
    fake.respond('accelerator_status', { ...running, installed: false, local: false, endpoint: '10.0.0.2:10080', storage: null });
    render(<AcceleratorSettingsCard />);
    expect(await screen.findByText('Using 10.0.0.2:10080')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Set up' })).toBeNull();
    expect(screen.getByRole('switch', { name: 'Use it for my projects' })).toBeEnabled();
    fake.respond('accelerator_status', { ...running, installed: false, running: false, endpoint: null, storage: null });
    fake.emit('accelerator-changed');
    expect(await screen.findByRole('button', { name: 'Set up' })).toBeInTheDocument();
    expect(screen.getByRole('switch', { name: 'Use it for my projects' })).toBeDisabled();
  });
});

describe('Unity tab and banner', () => {
  const tools = {
    hub: { installed: true, location: '/opt/unityhub/unityhub', downloadUrl: 'https://unity.test/hub' },
    editors: [
      { version: '6000.5.9f1', path: '/home/ada/Unity/Hub/Editor/6000.5.9f1', modules: ['windows-il2cpp', 'linux-mono'] },
      { version: '2022.3.22f1', path: '/home/ada/Unity/Hub/Editor/2022.3.22f1', modules: [] },
    ],
  };

  it('lists the editors with their module short forms and each template with its state', async () => {
    fake.respond('kiv_unity', tools);
    fake.handle('kiv_required_editor', (a) => (a.template.endsWith('avatar') ? '6000.5' : null));
    fake.respond('kiv_required_modules', ['windows-il2cpp', 'mac-mono']);
    render(<UnityTab />);
    const installed = await screen.findByRole('list', { name: 'Installed editors' });
    expect(within(installed).getByText('Windows IL2CPP · Linux Mono')).toHaveAttribute('title', 'Build support installed');
    expect(await screen.findByText('installed (6000.5.9f1), missing build support')).toBeInTheDocument();
    expect(screen.getByText('not in the cached listing yet')).toBeInTheDocument();
    const card = screen.getByRole('region', { name: 'Unity 6000.5.9f1 build support' });
    expect(within(card).getAllByRole('listitem').map((li) => li.textContent)).toEqual(['Mac Build Support (Mono)']);
  });

  it('a failed tools read shows its error on the tab and hides the banner', async () => {
    fake.fail('kiv_unity', 'Unity Hub could not be read.');
    const { container } = render(<UnityNeedsBanner />);
    render(<UnityTab />);
    expect(await screen.findByText('Unity Hub could not be read.')).toBeInTheDocument();
    expect(container).toBeEmptyDOMElement();
  });

  it('the banner names the first version without an editor and shows a card for a version that lacks modules', async () => {
    fake.respond('kiv_unity', tools);
    fake.handle('kiv_required_editor', (a) => (a.template.endsWith('avatar') ? '6000.6.1f1' : '2022.3.22f1'));
    fake.handle('kiv_required_modules', (a) => (a.template.endsWith('avatar') ? ['windows-il2cpp'] : ['linux-il2cpp']));
    render(<UnityNeedsBanner />);
    expect(await screen.findByText("Unity 6000.6.1f1 isn't installed")).toBeInTheDocument();
    expect(screen.getByText(/When Unity Hub asks which modules to add, tick Windows Build Support \(IL2CPP\)\./)).toBeInTheDocument();
    await userEvent.click(await screen.findByRole('button', { name: 'Install Unity 6000.6.1f1 in Unity Hub' }));
    expect(fake.callsOf('plugin:opener|open_url')).toEqual([{ url: 'unityhub://6000.6.1f1/abcdef' }]);
    expect(screen.getByRole('region', { name: 'Unity 2022.3.22f1 build support' })).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('region', { name: 'Unity needs' })).toBeNull();
  });
});

describe('Accelerator panel', () => {
  it.each([
    ['not installed here', { installed: false, running: false, storage: null }, ['Set up Unity Accelerator'], ['Stop', 'Start', 'Use it for my projects']],
    ['running on Linux', {}, ['Dashboard', 'Options'], ['Stop', 'Start', 'Set up Unity Accelerator']],
    ['running on Windows', { platform: 'windows' }, ['Stop', 'Dashboard'], ['Set up Unity Accelerator']],
    ['stopped on Windows', { platform: 'windows', running: false, service: { state: 'stopped' } }, ['Start'], ['Stop']],
  ])('%s', async (_name, over, shown, hidden) => {
    fake.respond('accelerator_status', { ...running, ...over });
    render(<AcceleratorPanel />);
    await screen.findByText(/Running|Not installed|Installed, not running/);
    for (const name of shown) expect(screen.getByRole('button', { name })).toBeInTheDocument();
    for (const name of hidden) expect(screen.queryByRole('button', { name })).toBeNull();
    expect(fake.callsOf('accelerator_status')).toEqual([{ light: false }]);
  });

  it.each([
    ['where the launcher cannot run the installer', { canInstallHere: false }, 'gives you the command that runs it unchanged.', 'shows you the command that runs it as Unity ships it.'],
    ['where it can', { platform: 'windows', canInstallHere: true }, 'runs it unchanged.', 'runs it as Unity ships it.'],
  ])('the panel and the terms say what setup does %s', async (_name, over, panelText, termsText) => {
    fake.respond('accelerator_status', { ...running, installed: false, running: false, storage: null, termsAccepted: false, ...over });
    render(<AcceleratorPanel />);
    await userEvent.click(await screen.findByRole('button', { name: 'Set up Unity Accelerator' }));
    const panel = screen.getByRole('region', { name: 'Unity Accelerator' });
    expect(panel).toHaveTextContent(`Setup shows you those terms, then downloads Unity's own installer from Unity and ${panelText}`);
    const wizard = await screen.findByRole('dialog', { name: 'Set up Unity Accelerator' });
    expect(wizard).toHaveTextContent(`it downloads Unity's own installer from Unity's download server when you ask, and ${termsText}`);
  });

  it('stop runs the service command under its busy label and takes the answer', async () => {
    fake.respond('accelerator_status', { ...running, platform: 'windows' });
    fake.hold('accelerator_service');
    fake.respond('accelerator_service', { ...running, platform: 'windows', running: false, service: { state: 'stopped' } });
    render(<AcceleratorPanel />);
    await userEvent.click(await screen.findByRole('button', { name: 'Stop' }));
    expect(await screen.findByRole('button', { name: 'Stopping' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Refresh' })).toBeDisabled();
    fake.release('accelerator_service');
    expect(await screen.findByRole('button', { name: 'Start' })).toBeInTheDocument();
    expect(fake.callsOf('accelerator_service')).toEqual([{ action: 'stop' }]);
  });
});

describe('setup wizard', () => {
  const fresh: AcceleratorView = { ...running, installed: false, running: false, storage: null, termsAccepted: false, installerPath: null };
  const stepButton = (name: string) => within(screen.getByRole('navigation', { name: 'Setup steps' })).getByRole('button', { name });

  it.each([
    ['nothing installed', fresh, ["Unity's terms"], ['Download', 'Install', 'Connect projects']],
    ['an Accelerator installed without the terms', { ...running, termsAccepted: false }, ["Unity's terms", 'Install', 'Connect projects'], ['Download']],
    ['the terms accepted', { ...fresh, termsAccepted: true }, ["Unity's terms", 'Download', 'Install', 'Connect projects'], []],
  ])('with %s, a step that needs the terms cannot be reached before them', async (_name, view, open, closed) => {
    render(<SetupWizard view={view} onClose={() => {}} onChanged={() => {}} />);
    for (const name of open) expect(stepButton(name)).toBeEnabled();
    for (const name of closed) {
      expect(stepButton(name)).toBeDisabled();
      expect(stepButton(name)).toHaveAttribute('title', "Accept Unity's terms first");
      await userEvent.click(stepButton(name));
    }
    expect(screen.queryByRole('button', { name: 'Download from Unity' }) !== null).toBe(view.termsAccepted && !view.installed);
    expect(screen.queryByText('The download did not finish')).toBeNull();
    expect(fake.callsOf('accelerator_download')).toEqual([]);
  });

  it('the download step asks for the terms first when they were dropped meanwhile, and downloads nothing', async () => {
    fake.respond('accelerator_status', fresh);
    render(<SetupWizard view={{ ...fresh, termsAccepted: true }} onClose={() => {}} onChanged={() => {}} />);
    await userEvent.click(screen.getByRole('button', { name: 'Check again' }));
    expect(await screen.findByText(/^Accept Unity's terms first/)).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Download from Unity' })).toBeNull();
    expect(stepButton('Download')).toBeDisabled();
    await userEvent.click(screen.getByRole('button', { name: "Back to Unity's terms" }));
    expect(await screen.findByRole('button', { name: 'Accept and continue' })).toBeDisabled();
    expect(fake.callsOf('accelerator_download')).toEqual([]);
  });
});

describe('project strip', () => {
  const strip = (project: Partial<AcceleratorView['projects'][number]>) => ({
    ...running,
    projects: [{ path: '/p/a', name: 'A', supported: true, linked: false, namespacePrefix: null, openInUnity: false, error: null, ...project }],
  });

  it.each([
    [{ linked: true, namespacePrefix: 'u6000' }, 'Unity Accelerator: connected as u6000', 'Disconnect', true],
    [{ linked: true, namespacePrefix: 'u6000', openInUnity: true }, 'Unity Accelerator: connected as u6000 (applies when Unity reopens it)', 'Disconnect', false],
    [{ openInUnity: true }, 'Unity Accelerator: connects when this project is closed in Unity', 'Connect', false],
    [{}, 'Unity Accelerator: not connected', 'Connect', true],
  ])('%o reads %j', async (project, text, button, enabled) => {
    fake.respond('accelerator_status', strip(project));
    render(<AcceleratorProjectStrip path="/p/a" />);
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: button }).hasAttribute('disabled')).toBe(!enabled);
    expect(fake.callsOf('accelerator_status')).toEqual([{ light: true }]);
  });

  it('says so when the project turned out to be open in Unity', async () => {
    fake.respond('accelerator_status', strip({}));
    fake.respond('accelerator_link', { view: strip({ openInUnity: true }), skipped: ['/p/a'], errors: [] });
    render(<AcceleratorProjectStrip path="/p/a" />);
    await userEvent.click(await screen.findByRole('button', { name: 'Connect' }));
    expect(await screen.findByText('This project is open in Unity. Close it, then try again.')).toBeInTheDocument();
    expect(fake.callsOf('accelerator_link')).toEqual([{ path: '/p/a' }]);
  });

  it.each([
    ['no endpoint', { endpoint: null }],
    ['a project that is too old', { projects: [{ ...running.projects[0], path: '/p/a', supported: false }] }],
  ])('shows nothing with %s', async (_name, over) => {
    fake.respond('accelerator_status', { ...running, ...over });
    const { container } = render(<AcceleratorProjectStrip path="/p/a" />);
    await waitFor(() => expect(fake.callsOf('accelerator_status')).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 20));
    expect(container).toBeEmptyDOMElement();
  });
});
