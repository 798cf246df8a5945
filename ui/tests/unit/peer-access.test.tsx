import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../src/App';
import type { AccessGrant, AllowedProject, PeerAccessRequest, PeerAccessSnapshot } from '../../src/bridge/types';
import { unsignedNote } from '../../src/frame/AccessPrompt';
import { allowedExpiry, samePath } from '../../src/settings/peerAccessText';
import { installFakeBridge, type FakeBridge } from '../fake-bridge.js';

vi.mock('virtual:orvane-licenses', () => ({ LICENSES_JSON: '[]' }));

let fake: FakeBridge;
const settings = {
  default_install_dir: '/home/ada/Games',
  installed_apps: [],
  log_dir: '/home/ada/logs',
  notifications: { update_available: true, download_complete: true },
  log_level: 'warn',
  dev_mode: true,
  dev_api_base_url: null,
};
const channel = { enabled: true, address: '127.0.0.1:23100', error: null };

function request(id: number, over: Partial<PeerAccessRequest> = {}, identity: Partial<PeerAccessRequest['identity']> = {}): PeerAccessRequest {
  return {
    requestId: id,
    identity: { pid: 40 + id, startedAt: String(900 + id), imageName: 'Unity.exe', imagePath: 'C:/Unity/Unity.exe', signature: { state: 'verified', signer: 'Unity Technologies' }, ...identity },
    purpose: null,
    clientName: 'pellix-sdk',
    clientVersion: '3.1',
    projectPathClaimed: null,
    projectNameClaimed: null,
    canAlwaysAllow: false,
    receivedAt: 100,
    ...over,
  };
}
const snapshot = (over: Partial<PeerAccessSnapshot> = {}): PeerAccessSnapshot => ({ channel, pending: [], granted: [], allowedProjects: [], ...over });

beforeEach(() => {
  fake = installFakeBridge(window);
  fake.respond('current_session', { authenticated: true, user_handle: 'ada#7' });
  fake.respond('get_settings', settings);
  fake.respond('get_session_channel', channel);
  fake.respond('list_peer_access', snapshot());
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const prompt = () => screen.findByRole('alertdialog');

describe('access prompt', () => {
  it('names a known client and shows what the program says as plain text', async () => {
    fake.respond('list_peer_access', snapshot({ pending: [request(0, { purpose: '<img src=x onerror=alert(1)>', projectPathClaimed: 'D:\\Work\\Cave' })] }));
    render(<App />);
    const dialog = await prompt();
    expect(dialog).toHaveAccessibleName('Pellix SDK (Unity) wants to use your Orvane account');
    await waitFor(() =>
      expect(dialog).toHaveAccessibleDescription('It will act as player to upload and manage content until it closes or you revoke it in Settings.'),
    );
    // Nothing but the verdict the launcher gave: no platform is named as having checked it.
    expect(within(dialog).getByText('Program').nextElementSibling).toHaveTextContent(/^Unity, signed by Unity Technologies$/);
    expect(within(dialog).getByText('As reported by the program, not verified.')).toBeInTheDocument();
    expect(within(dialog).getByText('Cave')).toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole('button', { name: 'Details' }));
    expect(within(dialog).getByText('<img src=x onerror=alert(1)>')).toBeInTheDocument();
    expect(dialog.querySelector('img')).toBeNull();
    expect(within(dialog).getByText('pellix-sdk 3.1')).toBeInTheDocument();
    // Without canAlwaysAllow there are two answers only, and the details speak of one.
    expect(within(dialog).getAllByRole('button').map((b) => b.textContent)).toEqual(['Hide details', 'Refuse', 'Allow once']);
    expect(within(dialog).getByText('If allowed').nextElementSibling).toHaveTextContent(/^Once: until this program closes\.$/);
  });

  it('warns about an unsigned program that has no image name', async () => {
    const unsigned = request(0, { clientName: null, canAlwaysAllow: false }, { imageName: null, imagePath: null, pid: 4242, signature: { state: 'unsigned', reason: 'Signatures are not checked here' } });
    fake.respond('list_peer_access', snapshot({ pending: [unsigned] }));
    render(<App />);
    const dialog = await prompt();
    expect(dialog).toHaveAccessibleName('process 4242 wants to use your Orvane account');
    expect(within(dialog).getByText('process 4242 is not signed')).toBeInTheDocument();
    expect(
      within(dialog).getByText('Signatures are not checked here. Shown only because developer mode is on. Refuse unless you built it yourself.'),
    ).toBeInTheDocument();
    expect(unsignedNote('unchecked', 'Not checked')).toBe('Not checked. Refuse unless you know this program.');
  });

  it("names the account by the profile's user name, not the placeholder session's handle, and starts the reason as a sentence", async () => {
    fake.respond('current_session', { authenticated: true, user_handle: 'dev' });
    fake.respond('fetch_profile', { id: 'user-1', username: 'ada', name: 'Ada L.', picture: null, badges: [], tags: [], staff: false });
    const unchecked = request(0, {}, { imageName: 'fake-game', signature: { state: 'unchecked', reason: 'this platform does not check code signatures' } });
    fake.respond('list_peer_access', snapshot({ pending: [unchecked] }));
    render(<App />);
    const dialog = await prompt();
    await waitFor(() =>
      expect(dialog).toHaveAccessibleDescription('It will act as ada to upload and manage content until it closes or you revoke it in Settings.'),
    );
    expect(within(dialog).getByText('This platform does not check code signatures. Refuse unless you know this program.')).toBeInTheDocument();
  });

  it('answers the oldest request and moves on to the next', async () => {
    const waiting = [
      request(3, { canAlwaysAllow: true, projectNameClaimed: 'Cave' }, { projectPathFromCommandLine: '/home/ada/Cave' }),
      request(7),
      request(9),
    ];
    fake.respond('list_peer_access', snapshot({ pending: waiting }));
    fake.respond('respond_peer_access', snapshot({ pending: waiting.slice(1) }));
    render(<App />);
    const dialog = await prompt();
    expect(within(dialog).getByText('2 more requests waiting.')).toBeInTheDocument();
    expect(within(dialog).getByText('Read from how Unity was started.')).toBeInTheDocument();
    expect(within(dialog).getByRole('button', { name: 'Always allow this project' })).toHaveAttribute(
      'title',
      'Remember Cave and let it in without asking next time',
    );
    await waitFor(() => expect(within(dialog).getByRole('button', { name: 'Allow once' })).toHaveFocus());
    await userEvent.click(within(dialog).getByRole('button', { name: 'Details' }));
    expect(within(dialog).getByText('If allowed').nextElementSibling).toHaveTextContent(
      /^Once: until this program closes\. Always: this project for 30 days, then you are asked again\.$/,
    );
    await userEvent.click(within(dialog).getByRole('button', { name: 'Always allow this project' }));
    expect(fake.callsOf('respond_peer_access')).toEqual([{ requestId: 3, decision: 'always' }]);
    await waitFor(() => expect(screen.getByText('1 more request waiting.')).toBeInTheDocument());
    // A withdrawn request leaves the prompt.
    act(() => void fake.emit('peer-access-withdrawn', { requestId: 7, reason: 'exited' }));
    await waitFor(() => expect(screen.queryByText('1 more request waiting.')).toBeNull());
    expect(screen.getByRole('alertdialog')).toBeInTheDocument();
  });
});

const grant = (over: Partial<AccessGrant> = {}, identity: Partial<AccessGrant['identity']> = {}): AccessGrant => ({
  identity: { pid: 51, startedAt: '77', imageName: 'Unity.exe', imagePath: '/opt/Unity/Unity', signature: { state: 'unchecked', reason: 'Not checked' }, ...identity },
  grantedAt: 1_700_000_000,
  purpose: null,
  clientName: 'pellix-sdk',
  projectPath: null,
  projectPathVerified: false,
  standing: false,
  expiresAt: null,
  connected: true,
  ...over,
});
const allowed: AllowedProject = { projectPath: 'C:\\Work\\Cave\\', projectName: null, signer: 'Unity Technologies', imageName: 'Unity.exe', addedAt: 1_700_000_000 };

async function openConnectedApps() {
  render(<App />);
  const nav = await screen.findByRole('navigation', { name: 'Main' });
  await userEvent.click(within(nav).getByRole('button', { name: 'Settings' }));
  const tabs = await screen.findByRole('navigation', { name: 'Settings sections' });
  await userEvent.click(within(tabs).getByRole('button', { name: 'Connected apps' }));
  return screen.findByRole('region', { name: 'Connected apps' });
}

describe('connected apps', () => {
  it('lists an always-allowed project with its running program, and a program allowed once', async () => {
    fake.respond(
      'list_peer_access',
      snapshot({
        granted: [
          grant({ standing: true, projectPath: 'c:/work/cave', projectPathVerified: true }, { pid: 60, startedAt: '5' }),
          grant({ clientName: null, projectPath: '/home/ada/Other' }, { imageName: null }),
        ],
        allowedProjects: [allowed],
      }),
    );
    fake.respond('revoke_peer_access', snapshot({ allowedProjects: [allowed] }));
    fake.fail('remove_allowed_project', 'could not write settings.json');
    const section = await openConnectedApps();
    const rows = await within(section).findAllByRole('group');
    expect(rows).toHaveLength(2);
    expect(within(rows[0]).getByText('Cave')).toBeInTheDocument();
    expect(within(rows[0]).getByText('Connected')).toBeInTheDocument();
    expect(within(rows[0]).getByText('Known project')).toBeInTheDocument();
    expect(rows[0].textContent).toContain('Pellix SDK (Unity)');
    await userEvent.click(within(rows[0]).getByRole('button', { name: 'Details' }));
    expect(within(rows[0]).getByText('Not yet')).toBeInTheDocument();
    expect(within(rows[0]).getByText('60')).toBeInTheDocument();

    expect(within(rows[1]).getByText('Program')).toBeInTheDocument();
    expect(rows[1].textContent).toContain('Other · ');
    expect(rows[1].textContent).toContain('Not signed');
    expect(rows[1].textContent).toContain('Expires when it closes');

    await userEvent.click(within(rows[0]).getByRole('button', { name: 'Forget' }));
    expect(fake.callsOf('remove_allowed_project')).toEqual([{ projectPath: 'C:\\Work\\Cave\\' }]);
    expect(await within(section).findByText('could not write settings.json')).toBeInTheDocument();
    await userEvent.click(within(rows[1]).getByRole('button', { name: 'Revoke' }));
    expect(fake.callsOf('revoke_peer_access')).toEqual([{ pid: 51, startedAt: '77' }]);
    await waitFor(() => expect(within(section).getAllByRole('group')).toHaveLength(1));
    expect(within(section).getByText('Not connected')).toBeInTheDocument();
  });

  it.each([
    ['names de_DE', 'de-DE', 'Allowed 17.12.26, 14:32 · Expires when it closes'],
    ['names none', null, 'Allowed 2026-12-17 14:32 · Expires when it closes'],
  ])("writes the time a program was allowed in the form of the locale the launcher reads, where it %s", async (_names, locale, text) => {
    const config = (await window.__ORVANE__!.invoke('get_config')) as object;
    fake.respond('get_config', { ...config, date_locale: locale });
    const grantedAt = new Date(2026, 11, 17, 14, 32).getTime() / 1000;
    fake.respond('list_peer_access', snapshot({ granted: [grant({ grantedAt })] }));
    const section = await openConnectedApps();
    const row = await within(section).findByRole('group');
    expect(row.textContent?.replace(/\s/g, ' ')).toContain(`Not signed · ${text}`);
  });

  it('reloads on peers-changed and tells when the channel is off and nothing is allowed', async () => {
    fake.respond('list_peer_access', snapshot({ channel: { enabled: false, address: null, error: null } }));
    const section = await openConnectedApps();
    expect(await within(section).findByText('The session channel is switched off in the Developer section, so nothing can ask.')).toBeInTheDocument();
    expect(within(section).getByText('No programs are allowed right now.')).toBeInTheDocument();
    const before = fake.callsOf('list_peer_access').length;
    fake.respond('list_peer_access', snapshot({ channel: { enabled: true, address: null, error: 'could not listen on 127.0.0.1:23100: Address already in use' } }));
    act(() => void fake.emit('peers-changed', null));
    expect(await within(section).findByText('The session channel is not available')).toBeInTheDocument();
    expect(fake.callsOf('list_peer_access').length).toBe(before + 1);
    expect(within(section).queryByText('No programs are allowed right now.')).toBeNull();
  });

  it('reloads once at a time, and once more after, however many programs come and go', async () => {
    const section = await openConnectedApps();
    await waitFor(() => expect(fake.listenersOf('peers-changed').some((l) => l.active)).toBe(true));
    expect(within(section).getByText('No programs are allowed right now.')).toBeInTheDocument();
    const before = fake.callsOf('list_peer_access').length;
    fake.hold('list_peer_access');
    act(() => {
      for (let i = 0; i < 200; i++) fake.emit('peers-changed', null);
    });
    await waitFor(() => expect(fake.callsOf('list_peer_access').length).toBe(before + 1));
    fake.release('list_peer_access');
    await waitFor(() => expect(fake.callsOf('list_peer_access').length).toBe(before + 2));
  });

  it('matches project paths and dates the way the list shows them', () => {
    expect(samePath('C:\\Work\\Cave\\', 'c:/work/cave')).toBe(true);
    expect(samePath('/a/b', '/a/bc')).toBe(false);
    expect(allowedExpiry({ ...allowed, expiresAt: undefined })).toBe(1_700_000_000 + 2592000);
    expect(allowedExpiry({ ...allowed, expiresAt: 5 })).toBe(5);
  });
});

describe('session channel switch', () => {
  it('shows the address, and after a failed change the state the launcher reports', async () => {
    fake.fail('set_session_channel', 'could not listen on 127.0.0.1:23100: Address already in use');
    render(<App />);
    const nav = await screen.findByRole('navigation', { name: 'Main' });
    await userEvent.click(within(nav).getByRole('button', { name: 'Settings' }));
    const tabs = await screen.findByRole('navigation', { name: 'Settings sections' });
    await userEvent.click(within(tabs).getByRole('button', { name: 'Developer' }));
    const sw = await screen.findByRole('switch', { name: 'Session channel over TCP' });
    await waitFor(() => expect(sw).toBeEnabled());
    expect(screen.getByText(/on this PC ask to use your session \(127\.0\.0\.1:23100\)\. Every program/)).toBeInTheDocument();
    fake.respond('get_session_channel', { enabled: false, address: null, error: null });
    await userEvent.click(sw);
    await waitFor(() => expect(sw).not.toBeChecked());
    expect(screen.getByText('could not listen on 127.0.0.1:23100: Address already in use')).toBeInTheDocument();
    expect(fake.callsOf('set_session_channel')).toEqual([{ enabled: false }]);
  });
});
