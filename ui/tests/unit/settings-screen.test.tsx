import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../src/App';
import { NO_NOTIFICATION_SERVICE, resetNotificationPermission } from '../../src/lib/notify';
import { installFakeBridge, type FakeBridge } from '../fake-bridge.js';

// The licence module as the build makes it, with data the test chooses.
const licences = vi.hoisted(() => ({ json: '' }));
vi.mock('virtual:orvane-licenses', () => ({
  get LICENSES_JSON() {
    return licences.json;
  },
}));

let fake: FakeBridge;
const signedIn = { authenticated: true, user_handle: 'ada#7' };
const base = {
  default_install_dir: '/home/ada/Games',
  installed_apps: [],
  log_dir: '/home/ada/.config/Orvane/logs',
  notifications: { update_available: true, download_complete: true },
  log_level: 'warn',
  dev_mode: false,
  dev_api_base_url: null as string | null,
};

beforeEach(() => {
  fake = installFakeBridge(window);
  resetNotificationPermission();
  fake.respond('current_session', signedIn);
  fake.respond('get_settings', base);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

async function openSettings(section?: string) {
  render(<App />);
  const nav = await screen.findByRole('navigation', { name: 'Main' });
  await userEvent.click(within(nav).getByRole('button', { name: 'Settings' }));
  const tabs = await screen.findByRole('navigation', { name: 'Settings sections' });
  if (section) await userEvent.click(within(tabs).getByRole('button', { name: section }));
  return tabs;
}

const switchNamed = (name: string) => screen.getByRole('switch', { name });

describe('settings frame', () => {
  it('marks the current tab and hides Developer without developer mode', async () => {
    const tabs = await openSettings();
    expect(within(tabs).getByRole('button', { name: 'General' })).toHaveAttribute('aria-current', 'page');
    expect(within(tabs).queryByRole('button', { name: 'Developer' })).toBeNull();
    await userEvent.click(within(tabs).getByRole('button', { name: 'Creator' }));
    expect(within(tabs).getByRole('button', { name: 'Creator' })).toHaveAttribute('aria-current', 'page');
    expect(screen.getByRole('region', { name: 'API keys' })).toBeInTheDocument();
  });

  it('shows a failed read, with the controls waiting', async () => {
    fake.fail('get_settings', 'settings are locked');
    await openSettings();
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent('Could not load settings');
    expect(alert).toHaveTextContent('settings are locked');
    expect(switchNamed('New version available')).toBeDisabled();
    expect(screen.getByRole('combobox', { name: 'Log level' })).toBeDisabled();
  });
});

describe('General', () => {
  it('the log level reads Info until the settings arrive, then changes at once', async () => {
    fake.hold('get_settings');
    await openSettings();
    const level = screen.getByRole('combobox', { name: 'Log level' });
    expect(level).toHaveDisplayValue('Info');
    act(() => fake.release('get_settings'));
    await waitFor(() => expect(level).toHaveDisplayValue('Warn'));
    await userEvent.selectOptions(level, 'trace');
    await waitFor(() => expect(level).toHaveDisplayValue('Trace'));
    expect(fake.callsOf('set_log_level')).toEqual([{ level: 'trace' }]);
  });

  it('a notification switch sends both values, the toggled one inverted', async () => {
    fake.handle('set_notification_settings', (a) => ({ ...base, notifications: { update_available: a.updateAvailable, download_complete: a.downloadComplete } }));
    await openSettings();
    await waitFor(() => expect(switchNamed('Download/patch complete')).toBeEnabled());
    await userEvent.click(switchNamed('Download/patch complete'));
    await waitFor(() => expect(switchNamed('Download/patch complete')).toHaveAttribute('aria-checked', 'false'));
    await userEvent.click(switchNamed('New version available'));
    await waitFor(() => expect(switchNamed('New version available')).toHaveAttribute('aria-checked', 'false'));
    expect(fake.callsOf('set_notification_settings')).toEqual([
      { updateAvailable: true, downloadComplete: false },
      { updateAvailable: false, downloadComplete: false },
    ]);
  });

  it('a failing switch keeps its state and shows the failure at the top', async () => {
    fake.fail('set_notification_settings', 'Could not save /home/ada/settings.json: the folder is read-only');
    await openSettings();
    await waitFor(() => expect(switchNamed('New version available')).toBeEnabled());
    await userEvent.click(switchNamed('New version available'));
    expect(await screen.findByRole('alert')).toHaveTextContent('Could not save /home/ada/settings.json: the folder is read-only');
    expect(switchNamed('New version available')).toHaveAttribute('aria-checked', 'true');
  });

  it('sends a test notification whatever the switches say', async () => {
    fake.respond('get_settings', { ...base, notifications: { update_available: false, download_complete: false } });
    await openSettings();
    await userEvent.click(screen.getByRole('button', { name: 'Send test notification' }));
    await waitFor(() =>
      expect(fake.callsOf('plugin:notification|notify')).toEqual([{ options: { body: 'Notifications are working.', title: 'Orvane Launcher' } }]),
    );
    expect(screen.queryByText(NO_NOTIFICATION_SERVICE)).toBeNull();
  });

  it.each([
    ['refuses the permission', 'plugin:notification|request_permission'],
    ['cannot show it', 'plugin:notification|notify'],
  ])('says so when the desktop %s for want of a notification service', async (_how, command) => {
    fake.respond('plugin:notification|is_permission_granted', command === 'plugin:notification|notify');
    fake.respond('plugin:notification|request_permission', 'denied');
    fake.fail('plugin:notification|notify', 'GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.Notifications was not provided by any .service files');
    await openSettings();
    await userEvent.click(screen.getByRole('button', { name: 'Send test notification' }));
    expect(await screen.findByText(NO_NOTIFICATION_SERVICE)).toBeInTheDocument();
  });

  it('Start on Boot follows the outcome of each change', async () => {
    fake.fail('plugin:autostart|disable', 'Permission denied (os error 13)');
    await openSettings();
    const boot = switchNamed('Start on Boot');
    expect(screen.getByText('Starts the launcher when you sign in to your desktop.')).toBeInTheDocument();
    await waitFor(() => expect(boot).toBeEnabled());
    expect(boot).toHaveAttribute('aria-checked', 'false');
    await userEvent.click(boot);
    await waitFor(() => expect(boot).toHaveAttribute('aria-checked', 'true'));
    await userEvent.click(boot);
    expect(await screen.findByText('Permission denied (os error 13)')).toBeInTheDocument();
    expect(boot).toHaveAttribute('aria-checked', 'true');
    expect(fake.calls.filter((c) => c.command.startsWith('plugin:autostart')).map((c) => c.command)).toEqual([
      'plugin:autostart|is_enabled',
      'plugin:autostart|enable',
      'plugin:autostart|disable',
    ]);
  });

  it('the Startup card says what this Linux launcher does, and nothing of Windows', async () => {
    await openSettings();
    const startup = screen.getByRole('region', { name: 'Startup' });
    expect(startup).not.toHaveTextContent(/Windows|installer/);
    expect(within(startup).getByText('On Linux the launcher puts no shortcut on your desktop: this switch is only saved with your settings.')).toBeInTheDocument();
    expect(
      within(startup).getByText('On Linux the launcher adds nothing to your applications menu: this switch is only saved with your settings.'),
    ).toBeInTheDocument();
  });

  it('opens the log folder, and says when it cannot', async () => {
    await openSettings();
    await waitFor(() => expect(screen.getByRole('button', { name: 'Open logs' })).toBeEnabled());
    await userEvent.click(screen.getByRole('button', { name: 'Open logs' }));
    expect(fake.callsOf('plugin:opener|open_path')).toEqual([{ path: '/home/ada/.config/Orvane/logs' }]);
    fake.fail('plugin:opener|open_path', 'no file manager is installed');
    await userEvent.click(screen.getByRole('button', { name: 'Open logs' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Could not open the log folder: no file manager is installed');
  });
});

describe('About and the developer unlock', () => {
  it('five clicks on the version turn developer mode on; further clicks do nothing', async () => {
    fake.handle('set_dev_mode', (a) => ({ ...base, dev_mode: a.enabled }));
    const tabs = await openSettings('About');
    const version = screen.getByTestId('about-version');
    await waitFor(() => expect(version).toHaveTextContent('v0.6.37'));
    const shown: string[] = [];
    for (let i = 0; i < 4; i++) {
      await userEvent.click(version);
      shown.push(version.parentElement!.textContent!);
    }
    expect(shown).toEqual(['v0.6.37', 'v0.6.37 3 more…', 'v0.6.37 2 more…', 'v0.6.37 1 more…']);
    expect(fake.callsOf('set_dev_mode')).toEqual([]);
    await userEvent.click(version);
    expect(await within(tabs).findByRole('button', { name: 'Developer' })).toBeInTheDocument();
    expect(fake.callsOf('set_dev_mode')).toEqual([{ enabled: true }]);
    for (let i = 0; i < 5; i++) await userEvent.click(version);
    expect(fake.callsOf('set_dev_mode')).toHaveLength(1);
    expect(version.parentElement).toHaveTextContent(/^v0\.6\.37$/);
  });

  it('shows the build and offers an available update', async () => {
    const cause = "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server";
    fake.respond('check_self_update', { available: false, error: cause });
    await openSettings('About');
    expect(screen.getByText('c0ffee1')).toBeInTheDocument();
    expect(screen.getByText('2026-01-01')).toBeInTheDocument();
    // A failed check in the launcher's words, as the sign-in screen's menu says it; the transfer's
    // own text only as the tooltip.
    const updates = screen.getByText('Updates').nextElementSibling!;
    await waitFor(() => expect(updates).toHaveTextContent(/^Couldn't check for updates$/));
    expect(within(updates as HTMLElement).getByText("Couldn't check for updates")).toHaveAttribute('title', cause);
    expect(document.body.textContent).not.toContain('Failed to connect');
    fake.respond('check_self_update', { available: true, latest_version: '0.7.0', ready: true });
    await userEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    const update = await screen.findByRole('button', { name: 'Update to 0.7.0' });
    expect(update).toHaveAttribute('title', 'Restarts the launcher');
    expect(screen.getByText('0.7.0 available')).toBeInTheDocument();
  });

  it('offers no update that the launcher cannot install, and says where to get it', async () => {
    const cannot =
      'This launcher was not started from an AppImage and does not know how it was installed, so it cannot update itself. Install the new version from the Orvane website.';
    fake.respond('check_self_update', { available: true, latest_version: '0.7.0', ready: false, cannot_install: cannot });
    await openSettings('About');
    // In About, with why; the title bar has its short line as well.
    await waitFor(() => expect(screen.getAllByRole('link', { name: 'the Orvane website' })).toHaveLength(2));
    const site = screen
      .getAllByRole('link', { name: 'the Orvane website' })
      .find((l) => l.closest('p')?.textContent === `Launcher 0.7.0 is available. ${cannot}`)!;
    expect(site).toBeDefined();
    expect(screen.queryByRole('button', { name: 'Update to 0.7.0' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Check for updates' })).toBeEnabled();
    await userEvent.click(site);
    await waitFor(() => expect(fake.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://orvane.com' }]));
    expect(fake.callsOf('apply_self_update')).toHaveLength(0);
    expect(fake.callsOf('download_self_update')).toHaveLength(0);
  });

  it('claims nothing about updates while the launcher cannot check for them', async () => {
    fake.fail('check_self_update', 'Command check_self_update not found');
    await openSettings('About');
    await userEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    await waitFor(() => expect(fake.callsOf('check_self_update')).toHaveLength(2));
    const updates = screen.getByText('Updates').nextElementSibling!;
    await waitFor(() => expect(updates).toHaveTextContent(/^-$/));
    expect(screen.queryByText(/Up to date/)).toBeNull();
  });
});

describe('Developer', () => {
  const dev = { ...base, dev_mode: true, dev_api_base_url: 'https://dev.example.test' };

  it('turning developer mode off on its tab shows General', async () => {
    fake.respond('get_settings', dev);
    fake.handle('set_dev_mode', (a) => ({ ...dev, dev_mode: a.enabled }));
    const tabs = await openSettings('Developer');
    await userEvent.click(screen.getByRole('button', { name: 'Show' }));
    expect(await screen.findByDisplayValue('child-token')).toBeInTheDocument();
    await userEvent.click(switchNamed('Developer mode'));
    await waitFor(() => expect(within(tabs).queryByRole('button', { name: 'Developer' })).toBeNull());
    expect(within(tabs).getByRole('button', { name: 'General' })).toHaveAttribute('aria-current', 'page');
    expect(screen.getByRole('heading', { name: 'Startup' })).toBeInTheDocument();
    expect(screen.queryByDisplayValue('child-token')).toBeNull();
  });

  it('reveals, hides and copies the developer token, each copy read afresh', async () => {
    const user = userEvent.setup();
    fake.respond('get_settings', dev);
    await openSettings('Developer');
    const field = screen.getByLabelText('Developer session token');
    expect(field).toHaveAttribute('type', 'password');
    expect(field).toHaveAttribute('placeholder', 'Hidden - click Show');
    await user.click(screen.getByRole('button', { name: 'Show' }));
    await waitFor(() => expect(field).toHaveValue('child-token'));
    expect(field).toHaveAttribute('type', 'text');
    await user.click(screen.getByRole('button', { name: 'Hide' }));
    expect(field).toHaveValue('');
    fake.respond('reveal_credential', 'fresh-token');
    await user.click(screen.getByRole('button', { name: 'Copy' }));
    expect(await screen.findByRole('button', { name: 'Copied' })).toBeInTheDocument();
    expect(await navigator.clipboard.readText()).toBe('fresh-token');
    expect(fake.callsOf('reveal_credential')).toHaveLength(2);
    fake.fail('reveal_credential', 'Developer mode is off');
    await user.click(screen.getByRole('button', { name: 'Show' }));
    expect(await screen.findByText('Could not read the credential: Developer mode is off')).toBeInTheDocument();
  });

  it('offers no token while signed out', async () => {
    fake.respond('current_session', { authenticated: false, user_handle: null });
    fake.respond('get_config', { api: { base_url: 'https://api.orvane.test' }, app_version: '0.6.37', require_login: false });
    fake.respond('get_settings', dev);
    await openSettings('Developer');
    expect(screen.getByLabelText('Developer session token')).toHaveAttribute('placeholder', 'Not signed in');
    expect(screen.getByRole('button', { name: 'Show' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Copy' })).toBeDisabled();
  });

  it('applies an endpoint after asking, then restarts', async () => {
    fake.respond('get_settings', dev);
    fake.fail('set_dev_endpoint', 'Endpoint must be an http:// or https:// URL');
    await openSettings('Developer');
    expect(await screen.findByText(/instead of default \(from environment\) \(https:\/\/api\.orvane\.test\)\./)).toBeInTheDocument();
    expect(screen.getByText("The saved override isn't active yet - restart the launcher to apply it.")).toBeInTheDocument();
    const url = screen.getByRole('textbox', { name: 'Custom API endpoint URL' });
    const apply = screen.getByRole('button', { name: 'Apply & restart' });
    expect(url).toHaveValue('https://dev.example.test');
    expect(apply).toBeDisabled();
    await userEvent.clear(url);
    expect(apply).toBeDisabled();
    await userEvent.type(url, 'ftp://files.example.test');
    await userEvent.click(apply);
    expect(await screen.findByText('Endpoint must be an http:// or https:// URL')).toBeInTheDocument();
    expect(fake.callsOf('plugin:dialog|message')[0]).toMatchObject({
      title: 'Switch API endpoint',
      kind: 'warning',
      message: 'Point this launcher at ftp://files.example.test?\n\nThe launcher will restart. Each endpoint keeps its own sign-in.',
    });
    expect(fake.callsOf('restart_app')).toEqual([]);
    expect(apply).toBeEnabled();

    // Switched off with an override saved: back to the default endpoint.
    fake.respond('set_dev_endpoint', { ...dev, dev_api_base_url: null });
    await userEvent.click(switchNamed('Use a custom endpoint'));
    expect(screen.queryByRole('textbox', { name: 'Custom API endpoint URL' })).toBeNull();
    await userEvent.click(apply);
    await waitFor(() => expect(fake.callsOf('restart_app')).toHaveLength(1));
    expect(fake.callsOf('plugin:dialog|message')[1].message).toMatch(/^Return this launcher to its default endpoint\?/);
    expect(fake.callsOf('set_dev_endpoint').at(-1)).toEqual({ baseUrl: null });
    expect(screen.getByRole('button', { name: 'Restarting…' })).toBeDisabled();
  });

  it('does nothing when the question is declined', async () => {
    fake.respond('get_settings', dev);
    fake.respond('plugin:dialog|message', false);
    await openSettings('Developer');
    await userEvent.click(switchNamed('Use a custom endpoint'));
    await userEvent.click(screen.getByRole('button', { name: 'Apply & restart' }));
    await waitFor(() => expect(fake.callsOf('plugin:dialog|message')).toHaveLength(1));
    expect(fake.callsOf('set_dev_endpoint')).toEqual([]);
    expect(screen.getByRole('button', { name: 'Apply & restart' })).toBeEnabled();
  });
});

// An entry's accessible name: its name and version, which a DOM that lays the entry's parts out
// as blocks (as the page's flex row does) joins with a space.
const spaced = (text: string) => ({ name: (name: string) => name.replaceAll(' ', '') === text });

describe('Acknowledgements', () => {
  const doc = {
    texts: ['MIT License\n\nPermission is hereby granted…', '=== LICENSE-APACHE ===\nApache\n\n=== LICENSE-MIT ===\nMIT\n'],
    native: [
      { name: 'libfoo1', version: '1.0-1', license: 'LGPL-2.1+', repository: null, authors: [], textId: -1 },
      { name: 'libmit0', version: '2.0-1', license: 'Expat', repository: 'https://example.test/libmit', authors: ['Ada', 'Bob'], textId: 0 },
    ],
    interface: [
      { name: 'react', version: '19.0.0', license: 'MIT', repository: null, authors: [], textId: 0 },
      { name: 'react', version: '19.1.0', license: 'MIT', repository: null, authors: [], textId: 0 },
      { name: 'tool', version: '1.0.0', license: 'MIT OR Apache-2.0', repository: null, authors: [], textId: 1 },
    ],
  };

  const openDialog = async () => {
    await userEvent.click(screen.getByRole('button', { name: 'View' }));
    return screen.findByRole('dialog', { name: 'Acknowledgements' });
  };

  it('filters and chooses, keeps its choices while the settings stay open, and closes', async () => {
    licences.json = JSON.stringify(doc);
    await openSettings('About');
    let dialog = await openDialog();
    expect(await within(dialog).findByText('5 bundled dependencies')).toBeInTheDocument();
    const list = within(dialog).getByRole('list', { name: 'Dependencies' });
    expect(within(list).getAllByRole('button').map((b) => b.textContent)).toEqual([
      'libfoo11.0-1',
      'libmit02.0-1',
      'react19.0.0',
      'react19.1.0',
      'tool1.0.0',
    ]);
    // The first entry has no text of its own.
    expect(within(dialog).getByText(/No license text was bundled for this package\. It is distributed under/)).toHaveTextContent(
      'distributed under LGPL-2.1+.',
    );
    expect(within(dialog).queryByRole('button', { name: /example\.test/ })).toBeNull();

    await userEvent.type(within(dialog).getByRole('searchbox', { name: 'Filter by name or license' }), 'MIT');
    expect(within(list).getAllByRole('button').map((b) => b.textContent)).toEqual(['libmit02.0-1', 'react19.0.0', 'react19.1.0', 'tool1.0.0']);
    expect(within(dialog).getByText('Ada, Bob')).toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole('button', { name: /https:\/\/example\.test\/libmit/ }));
    expect(fake.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://example.test/libmit' }]);

    await userEvent.click(within(list).getByRole('button', spaced('react19.1.0')));
    expect(within(list).getByRole('button', spaced('react19.1.0'))).toHaveAttribute('aria-current', 'true');
    expect(within(list).getByRole('button', spaced('react19.0.0'))).not.toHaveAttribute('aria-current');
    await userEvent.click(within(list).getByRole('button', spaced('tool1.0.0')));
    expect(within(dialog).getByTestId('license-text')).toHaveTextContent('=== LICENSE-APACHE === Apache === LICENSE-MIT === MIT');

    await userEvent.click(within(dialog).getByRole('button', { name: 'Native app', pressed: false }));
    expect(within(list).getAllByRole('button').map((b) => b.textContent)).toEqual(['libmit02.0-1']);
    expect(within(dialog).getByRole('heading', { name: 'libmit0' })).toBeInTheDocument();
    await userEvent.clear(within(dialog).getByRole('searchbox'));
    await userEvent.type(within(dialog).getByRole('searchbox'), 'react');
    expect(within(dialog).getByText('No matches.')).toBeInTheDocument();
    expect(within(dialog).getByText('Select a dependency to view its license.')).toBeInTheDocument();

    // A click inside keeps it; Escape closes it, and it opens again as it was.
    await userEvent.click(within(dialog).getByRole('heading', { name: 'Acknowledgements' }));
    await userEvent.click(dialog);
    expect(screen.getByRole('dialog', { name: 'Acknowledgements' })).toBeInTheDocument();
    await userEvent.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    dialog = await openDialog();
    expect(within(dialog).getByRole('searchbox')).toHaveValue('react');
    expect(within(dialog).getByRole('button', { name: 'Native app' })).toHaveAttribute('aria-pressed', 'true');
    // The backdrop closes it.
    await userEvent.click(dialog.parentElement!);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('says when the notices cannot be read', async () => {
    licences.json = '{"texts": "broken"}';
    await openSettings('About');
    const dialog = await openDialog();
    expect(await within(dialog).findByText('Could not load license data: the license texts are missing')).toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('Library: a move of an installed app', () => {
  const app = (id: string, name: string) => ({ app_id: id, display_name: name, install_dir: `/home/ada/Games/${id}`, installed_version: '1.0.0', exists: true, size_bytes: 1024 });

  it("is shown in its own app's row, above the next one, and only on the Library tab", async () => {
    fake.respond('get_settings', { ...base, installed_apps: [app('nebula', 'Nebula Drift'), app('comet', 'Comet')] });
    fake.respond('plugin:dialog|open', '/mnt/games');
    fake.hold('relocate_installed_app');
    const tabs = await openSettings('Library');
    const apps = await screen.findByRole('region', { name: 'Installed apps' });
    await within(apps).findByText('Comet');
    await userEvent.click(within(apps).getAllByRole('button', { name: 'Change location…' })[0]);
    const move = await within(apps).findByRole('region', { name: 'Move' });
    act(() => void fake.emit('relocate-progress', { stage: 'copying', app_id: 'nebula', bytes_done: 512, total_bytes: 1024, files_done: 1, total_files: 2, current_file: 'bin/x' }));
    await within(move).findByText('Copying bin/x');
    // Between the row it is about and the next: it lies over neither.
    const before = (a: Node, b: Node) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
    expect(before(within(apps).getByText('Nebula Drift'), move)).toBe(true);
    expect(before(move, within(apps).getByText('Comet'))).toBe(true);
    expect(move.className).not.toMatch(/\b(sticky|fixed|absolute)\b/);

    // Another tab is about something else; the move is followed meanwhile and shown again on return.
    await userEvent.click(within(tabs).getByRole('button', { name: 'General' }));
    expect(screen.queryByRole('region', { name: 'Move' })).toBeNull();
    act(() => void fake.emit('relocate-progress', { stage: 'done', app_id: 'nebula', new_install_dir: '/mnt/games/nebula' }));
    await userEvent.click(within(tabs).getByRole('button', { name: 'Library' }));
    expect(await screen.findByText('Nebula Drift moved')).toBeInTheDocument();
    expect(screen.getByRole('region', { name: 'Move' })).toHaveTextContent('Moved to /mnt/games/nebula');
  });
});
