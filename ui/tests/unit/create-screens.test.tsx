import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../src/App';
import type { ProjectSummary } from '../../src/bridge/types';
import { PackageProgress } from '../../src/create/PackageProgress';
import { installFakeBridge, type FakeBridge } from '../fake-bridge.js';

let fake: FakeBridge;
const signedIn = { authenticated: true, user_handle: 'ada#7' };

const project = (over: Partial<ProjectSummary> = {}): ProjectSummary => ({
  path: '/home/ada/Unity/AvatarBase',
  name: 'AvatarBase',
  exists: true,
  unityVersion: '2022.3.22f1',
  managed: true,
  needsMigration: false,
  packageCount: 2,
  error: null,
  ...over,
});
const applied = (over = {}) => ({
  status: 'applied',
  installed: [],
  removed: [],
  unchanged: 3,
  upmSet: [],
  upmRemoved: [],
  legacyRemoved: [],
  warnings: [],
  ...over,
});

beforeEach(() => {
  fake = installFakeBridge(window);
  fake.respond('current_session', signedIn);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

async function openCreate() {
  render(<App />);
  const nav = await screen.findByRole('navigation', { name: 'Main' });
  await userEvent.click(within(nav).getByRole('button', { name: 'Create' }));
  return screen.findByRole('navigation', { name: 'Create sections' });
}

async function openTab(name: string) {
  const tabs = await openCreate();
  await userEvent.click(within(tabs).getByRole('button', { name }));
}

describe('the Create frame', () => {
  it.each(['Skip setup', 'Finish'])('shows the first-run setup until it is finished, and "%s" finishes it', async (button) => {
    fake.respond('kiv_prefs', { ...(await prefs()), setupComplete: false });
    render(<App />);
    const nav = await screen.findByRole('navigation', { name: 'Main' });
    await userEvent.click(within(nav).getByRole('button', { name: 'Create' }));
    const setup = await screen.findByRole('region', { name: 'Set up for creating' });
    if (button === 'Finish') {
      await userEvent.click(within(screen.getByRole('navigation', { name: 'Setup steps' })).getByRole('button', { name: 'First project' }));
      await userEvent.click(within(setup).getByRole('button', { name: 'Create project' }));
    }
    await userEvent.click(await within(setup).findByRole('button', { name: button }));
    expect(await screen.findByRole('navigation', { name: 'Create sections' })).toBeInTheDocument();
    expect(screen.queryByRole('region', { name: 'Set up for creating' })).toBeNull();
    expect(fake.callsOf('kiv_set_prefs')).toEqual([{ update: { setupComplete: true } }]);
  });

  it("names a missing editor where projects are made from the templates, not on every tab, and a dismissal holds across them", async () => {
    fake.respond('kiv_required_editor', '2022.3.22f1');
    const tabs = await openCreate();
    const banner = () => screen.queryByRole('region', { name: 'Unity needs' });
    await waitFor(() => expect(banner()).toHaveTextContent("Unity 2022.3.22f1 isn't installed"));
    const shown: Record<string, boolean> = {};
    for (const name of ['Packages', 'Repositories', 'Unity', 'Templates']) {
      await userEvent.click(within(tabs).getByRole('button', { name }));
      // The banner waits for its reads; the tab's own heading or list comes first.
      if (name === 'Templates') await waitFor(() => expect(banner()).not.toBeNull());
      shown[name] = banner() !== null;
    }
    expect(shown).toEqual({ Packages: false, Repositories: false, Unity: false, Templates: true });
    await userEvent.click(within(banner()!).getByRole('button', { name: 'Dismiss' }));
    await userEvent.click(within(tabs).getByRole('button', { name: 'Projects' }));
    await screen.findByRole('button', { name: /New project/ });
    expect(banner()).toBeNull();
  });

  it("the setup's sign-in step asks for creator access in words, without the account's internal tag names", async () => {
    fake.respond('kiv_prefs', { ...(await prefs()), setupComplete: false });
    render(<App />);
    const nav = await screen.findByRole('navigation', { name: 'Main' });
    await userEvent.click(within(nav).getByRole('button', { name: 'Create' }));
    const setup = await screen.findByRole('region', { name: 'Set up for creating' });
    expect(
      within(setup).getByText('Packages come from the Orvane registry, which knows you by your launcher sign-in. Your account needs creator access to see the SDK.'),
    ).toBeInTheDocument();
    expect(setup).not.toHaveTextContent(/pz:|studio|member/);
  });

  it('a failed kiv_prefs shows why and no body', async () => {
    fake.fail('kiv_prefs', 'config.json is not valid JSON');
    render(<App />);
    const nav = await screen.findByRole('navigation', { name: 'Main' });
    await userEvent.click(within(nav).getByRole('button', { name: 'Create' }));
    expect(await screen.findByText('Could not read the KIV settings')).toBeInTheDocument();
    expect(screen.getByText('config.json is not valid JSON')).toBeInTheDocument();
    expect(screen.queryByText('Loading...')).toBeNull();
  });
});

async function prefs() {
  const { kivApi } = await import('../../src/bridge/commands');
  return kivApi.prefs();
}

describe('links', () => {
  it('an install link while the library is shown opens Create with the package filled in', async () => {
    fake.respond('kiv_projects', { projectsDir: '/home/ada/Unity', projects: [project({ path: '/p/vcc', name: 'Old', needsMigration: true, managed: false }), project()] });
    render(<App />);
    await screen.findByRole('navigation', { name: 'Main' });
    fake.respond('kiv_take_link', { kind: 'install', name: 'com.pellix.sdk', version: '3.1.0', repo: null });
    act(() => void fake.emit('kiv-deep-link'));
    const dialog = await screen.findByRole('dialog', { name: 'Add a package to a project' });
    expect(dialog).toHaveTextContent('com.pellix.sdk');
    expect(dialog).toHaveTextContent('Version 3.1.0');
    // The first project that needs no migration is chosen.
    expect(await within(dialog).findByRole('button', { name: /AvatarBase/, pressed: true })).toBeInTheDocument();
    expect(screen.getByTestId('view-title')).toHaveTextContent('Create');
  });

  it('an addRepo link opens "Add a repository" with the address read-only and a warning', async () => {
    fake.respond('kiv_take_link', { kind: 'addRepo', url: 'https://pkgs.example.test/index.json', headerNames: ['X-Token'] });
    render(<App />);
    const dialog = await screen.findByRole('dialog', { name: 'Add a repository' });
    const url = within(dialog).getByDisplayValue('https://pkgs.example.test/index.json');
    expect(url).toHaveAttribute('readonly');
    expect(dialog).toHaveTextContent('This link came from a web page; check the address before you add it.');
    expect(within(dialog).getByRole('textbox', { name: 'Header name' })).toHaveAttribute('readonly');
    expect(within(dialog).queryByRole('button', { name: 'Remove header' })).toBeNull();
    expect(within(dialog).getByLabelText('Value')).toHaveFocus();
    // The section bar can come after the dialog: the Create frame reads its settings first.
    expect(await screen.findByRole('button', { name: 'Repositories', current: 'page' })).toBeInTheDocument();
  });

  it('an invalid link shows its reason until dismissed', async () => {
    fake.respond('kiv_take_link', { kind: 'invalid', reason: 'The link names no package.' });
    render(<App />);
    expect(await screen.findByText('That KIV link could not be used')).toBeInTheDocument();
    expect(screen.getByText('The link names no package.')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByText('That KIV link could not be used')).toBeNull();
  });
});

describe('the Projects tab', () => {
  it('offers Migrate for a VCC project, keeps a missing folder closed but removable, and says why Unity did not open', async () => {
    fake.respond('kiv_projects', {
      projectsDir: '/home/ada/Unity',
      projects: [project(), project({ path: '/p/Old', name: 'Old', needsMigration: true, managed: false }), project({ path: '/p/Gone', name: 'Gone', exists: false })],
    });
    fake.respond('kiv_open_in_unity', { version: '2022.3.22f1', revision: null, installed: null, hubInstallUrl: null });
    await openCreate();
    const rows = await screen.findAllByTestId('project-row');
    expect(within(rows[0]).getByText('2 packages')).toBeInTheDocument();
    expect(within(rows[1]).getByRole('button', { name: 'Migrate' })).toBeInTheDocument();
    expect(within(rows[1]).queryByRole('button', { name: 'Open in Unity' })).toBeNull();
    expect(within(rows[2]).getByRole('button', { name: 'Open in Unity' })).toBeDisabled();
    expect(within(rows[2]).getByRole('button', { name: /Gone/ })).toBeDisabled();
    await userEvent.click(within(rows[2]).getByRole('button', { name: 'More' }));
    expect(screen.getByRole('menuitem', { name: 'Show in folder' })).toBeDisabled();
    expect(screen.getByRole('menuitem', { name: 'Delete project' })).toBeDisabled();
    await userEvent.click(screen.getByRole('menuitem', { name: 'Remove from list' }));
    await waitFor(() => expect(fake.callsOf('kiv_project_forget')).toEqual([{ path: '/p/Gone' }]));
    await userEvent.click(within(rows[0]).getByRole('button', { name: 'Open in Unity' }));
    expect(await screen.findByText('Unity 2022.3.22f1 is not installed. Open the project to install it with Unity Hub.')).toBeInTheDocument();
  });

  it('a migration ends on "Open project", which opens the page', async () => {
    const old = project({ path: '/p/Old', name: 'Old', needsMigration: true, managed: false });
    fake.respond('kiv_projects', { projectsDir: '/u', projects: [old] });
    fake.respond('kiv_migrate_project', { moved: ['com.a', 'com.b'], keptInVpm: ['com.vrchat.base'], resolve: applied({ installed: [['com.a', '1.0.0']] }) });
    await openCreate();
    await userEvent.click(await screen.findByRole('button', { name: 'Migrate' }));
    const dialog = screen.getByRole('dialog', { name: 'Migrate Old' });
    await userEvent.click(within(dialog).getByRole('button', { name: 'Migrate' }));
    expect(await within(dialog).findByText('Moved to KIV: com.a, com.b')).toBeInTheDocument();
    expect(dialog).toHaveTextContent('Left for VCC: com.vrchat.base');
    expect(dialog).toHaveTextContent('Installed com.a 1.0.0');
    expect(within(dialog).getAllByRole('button').map((b) => b.textContent || b.getAttribute('aria-label'))).toEqual(['Close', 'Open project']);
    await userEvent.click(within(dialog).getByRole('button', { name: 'Open project' }));
    expect(await screen.findByRole('button', { name: 'Back' })).toBeInTheDocument();
    expect(fake.callsOf('kiv_project').at(-1)).toEqual({ path: '/p/Old' });
  });
});

describe('the Delete project dialog', () => {
  async function openDelete(preview = {}) {
    fake.respond('kiv_projects', { projectsDir: '/u', projects: [project()] });
    fake.handle('kiv_project_delete_preview', (a: { path: string }) => ({
      path: a.path,
      name: 'AvatarBase',
      bytes: 3 * 1024 * 1024,
      files: 1200,
      unreadable: 0,
      trash: 'Trash',
      trashProblem: null,
      ...preview,
    }));
    await openCreate();
    await userEvent.click(await screen.findByRole('button', { name: 'More' }));
    await userEvent.click(screen.getByRole('menuitem', { name: 'Delete project' }));
    const dialog = await screen.findByRole('dialog');
    await within(dialog).findByLabelText('Project folder name');
    return dialog;
  }

  it.each([['avatarbase'], ['AvatarBase '], [' AvatarBase'], ['AvatarBas']])('"%s" keeps the buttons disabled', async (typed) => {
    const dialog = await openDelete();
    await userEvent.type(within(dialog).getByLabelText('Project folder name'), typed);
    expect(within(dialog).getByRole('button', { name: 'Move to Trash' })).toBeDisabled();
  });

  it('moves the project to the Trash once the name is typed exactly, and the list says so', async () => {
    const dialog = await openDelete({ unreadable: 2 });
    expect(dialog).toHaveTextContent('3.00 MiB in 1,200 files (at least: 2 entries could not be read)');
    fake.respond('kiv_projects', { projectsDir: '/u', projects: [] });
    await userEvent.type(within(dialog).getByLabelText('Project folder name'), 'AvatarBase{Enter}');
    expect(await screen.findByText('AvatarBase was moved to the Trash.')).toBeInTheDocument();
    expect(fake.callsOf('kiv_project_delete')).toEqual([{ path: '/home/ada/Unity/AvatarBase', confirmName: 'AvatarBase', permanent: false }]);
    expect(await screen.findByText('No projects yet')).toBeInTheDocument();
  });

  it('a trashProblem starts in permanent mode and never offers the trash', async () => {
    const dialog = await openDelete({ trashProblem: 'It is on another drive with no Trash of its own.' });
    expect(screen.getByRole('dialog', { name: 'Delete project permanently' })).toBe(dialog);
    expect(dialog).toHaveTextContent('The Trash cannot take it: It is on another drive with no Trash of its own.');
    expect(within(dialog).queryByRole('button', { name: 'Move to Trash' })).toBeNull();
    expect(within(dialog).getByRole('button', { name: 'Continue' })).toBeDisabled();
  });

  it('a needsPermanent answer switches to permanent mode, whose last check focuses Back', async () => {
    const dialog = await openDelete();
    fake.handle('kiv_project_delete', (a: { path: string; permanent: boolean }) => ({
      path: a.path,
      trash: 'Trash',
      permanent: a.permanent,
      needsPermanent: a.permanent ? null : 'The Trash cannot be written.',
      listError: null,
    }));
    await userEvent.type(within(dialog).getByLabelText('Project folder name'), 'AvatarBase');
    await userEvent.click(within(dialog).getByRole('button', { name: 'Move to Trash' }));
    expect(await within(dialog).findByText('The Trash cannot take it: The Trash cannot be written.')).toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole('button', { name: 'Continue' }));
    expect(within(dialog).getByRole('button', { name: 'Back' })).toHaveFocus();
    expect(dialog).toHaveTextContent('Last check: AvatarBase and everything in it (3.00 MiB) will be gone for good.');
    const final = within(dialog).getByRole('button', { name: 'Delete permanently' });
    expect(final).toBeDisabled();
    await waitFor(() => expect(final).toBeEnabled(), { timeout: 3000 });
    await userEvent.click(final);
    expect(await screen.findByText('AvatarBase was deleted permanently.')).toBeInTheDocument();
    expect(fake.callsOf('kiv_project_delete').map((a) => a.permanent)).toEqual([false, true]);
  });

  it('a failed preview leaves only Cancel', async () => {
    fake.respond('kiv_projects', { projectsDir: '/u', projects: [project()] });
    fake.fail('kiv_project_delete_preview', 'This is the top of a drive or share, which is never deleted.');
    await openCreate();
    await userEvent.click(await screen.findByRole('button', { name: 'More' }));
    await userEvent.click(screen.getByRole('menuitem', { name: 'Delete project' }));
    const dialog = await screen.findByRole('dialog');
    expect(await within(dialog).findByText('This project cannot be deleted')).toBeInTheDocument();
    expect(within(dialog).getAllByRole('button').map((b) => b.textContent)).toEqual(['', 'Cancel']);
  });
});

describe('the project page', () => {
  const detail = {
    summary: project(),
    editor: { version: '2022.3.22f1', revision: null, installed: '/opt/unity', hubInstallUrl: null },
    packages: [
      { name: 'com.pellix.sdk', displayName: 'Pellix SDK', requested: '^3.0.0', locked: '3.0.0', installed: '3.0.0', repository: null },
      { name: 'com.pellix.core', displayName: null, requested: null, locked: '1.1.0', installed: '1.0.0', repository: 'https://r.test/index.json' },
    ],
    localPackages: [],
    updates: [],
    repositories: [],
    problems: [],
    warnings: [],
  };

  async function openPage(over = {}) {
    fake.respond('kiv_projects', { projectsDir: '/u', projects: [project()] });
    fake.respond('kiv_project', { ...detail, ...over });
    await openCreate();
    await userEvent.click(await screen.findByRole('button', { name: /AvatarBase/ }));
    return screen.findByRole('table');
  }

  it('lists requested packages and dependencies, with updates and their targets', async () => {
    const table = await openPage({ updates: [{ name: 'com.pellix.sdk', installed: '3.0.0', wanted: '3.2.0', latest: '4.0.0' }] });
    const rows = within(table).getAllByRole('row').slice(1);
    expect(rows[0]).toHaveTextContent('Pellix SDK');
    expect(within(rows[0]).getByRole('button', { name: '3.2.0' })).toHaveAttribute('title', '3.2.0 fits the range; 4.0.0 is the newest');
    expect(within(rows[0]).getByRole('button', { name: 'Remove com.pellix.sdk' })).toBeInTheDocument();
    expect(rows[1]).toHaveTextContent('com.pellix.core from https://r.test/index.json');
    expect(rows[1]).toHaveTextContent('dependency');
    expect(rows[1]).toHaveTextContent('1.0.0 (lock 1.1.0)');
    expect(within(rows[1]).queryByRole('button', { name: /Remove/ })).toBeNull();
    expect(screen.getByRole('button', { name: 'Upgrade all (1)' })).toBeEnabled();
    fake.respond('kiv_project_change', applied({ installed: [['com.pellix.sdk', '3.2.0']] }));
    await userEvent.click(within(rows[0]).getByRole('button', { name: '3.2.0' }));
    expect(await screen.findByText('Installed com.pellix.sdk 3.2.0')).toBeInTheDocument();
    expect(fake.callsOf('kiv_project_change')).toEqual([{ path: '/home/ada/Unity/AvatarBase', op: { kind: 'upgrade', name: 'com.pellix.sdk' }, approve: [] }]);
  });

  it('"Upgrade all" without updates and "Repair" without locks are disabled', async () => {
    await openPage({ packages: [{ ...detail.packages[0], locked: null, installed: null }] });
    expect(screen.getByRole('button', { name: 'Upgrade all' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Repair' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Resolve' })).toBeEnabled();
  });

  it('a change that needs approval asks once, and a declined prompt changes nothing', async () => {
    await openPage();
    fake.handle('kiv_project_change', (a: { approve: string[] }) =>
      a.approve.length
        ? applied()
        : {
            status: 'needsApproval',
            items: [
              { name: 'com.x.tool', origin: 'third-party', who: 'https://r.test/index.json', key: 'repo:https://r.test/index.json' },
              { name: 'com.y.lib', origin: 'community', who: 'yan (p-9)', key: 'publisher:p-9' },
            ],
            install: [],
          },
    );
    await userEvent.click(screen.getByRole('button', { name: 'Resolve' }));
    const prompt = await screen.findByRole('dialog', { name: 'Allow packages from a new source?' });
    expect(prompt).toHaveTextContent('Every package from the repository https://r.test/index.json');
    expect(prompt).toHaveTextContent('Every community package from the publisher yan (p-9)');
    await userEvent.click(within(prompt).getByRole('button', { name: 'Allow and continue' }));
    expect(await screen.findByText('Up to date (3 packages)')).toBeInTheDocument();
    expect(fake.callsOf('kiv_project_change').map((a) => a.approve)).toEqual([[], ['repo:https://r.test/index.json', 'publisher:p-9']]);
    await userEvent.click(screen.getByRole('button', { name: 'Resolve' }));
    await userEvent.click(within(await screen.findByRole('dialog', { name: 'Allow packages from a new source?' })).getByRole('button', { name: 'Cancel' }));
    expect(await screen.findByText('Nothing changed: the source was not allowed.')).toBeInTheDocument();
  });

  it('an editor that is not installed is said once, the note points up at its notice, and a Hub that does not open says so until the next press', async () => {
    // The templates need the same editor, which the area's banner would name as well.
    fake.respond('kiv_required_editor', '6000.5.9f1');
    const editor = { version: '6000.5.9f1', revision: null, installed: null, hubInstallUrl: 'unityhub://6000.5.9f1/abcdef' };
    fake.respond('kiv_open_in_unity', editor);
    await openPage({ editor });
    await userEvent.click(screen.getByRole('button', { name: 'Open in Unity' }));
    const note = await screen.findByText('Unity 6000.5.9f1 is needed to open this project: install it with Unity Hub above.');
    const install = screen.getByRole('button', { name: 'Install with Unity Hub' });
    expect(install.compareDocumentPosition(note) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(document.body.textContent!.match(/not installed|isn't installed/g)).toHaveLength(1);

    fake.fail('plugin:opener|open_url', 'no program opens unityhub links');
    await userEvent.click(install);
    expect(
      await screen.findByText(
        "Unity Hub did not open (no program opens unityhub links). Get Unity Hub from Unity's website if this computer does not have it, then try again.",
      ),
    ).toBeInTheDocument();
    expect(fake.callsOf('plugin:opener|open_url')).toEqual([{ url: 'unityhub://6000.5.9f1/abcdef' }]);
    await userEvent.click(screen.getByRole('button', { name: 'Open in Unity' }));
    expect(screen.queryByText(/^Unity Hub did not open/)).toBeNull();
  });

  it('a first read that fails keeps the placeholders and the actions off', async () => {
    fake.respond('kiv_projects', { projectsDir: '/u', projects: [project()] });
    fake.fail('kiv_project', 'Packages/kiv-manifest.json: not valid JSON');
    await openCreate();
    await userEvent.click(await screen.findByRole('button', { name: /AvatarBase/ }));
    expect(await screen.findByText('Packages/kiv-manifest.json: not valid JSON')).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: '...' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Add package' })).toBeDisabled();
    expect(screen.queryByRole('table')).toBeNull();
  });
});

describe('the Packages tab', () => {
  const row = (name: string, over = {}) => ({
    name,
    displayName: name,
    description: null,
    version: '1.0.0',
    versions: ['1.0.0'],
    origin: 'official',
    repository: 'https://registry.test/index.json',
    repositoryName: 'Orvane registry',
    publisher: null,
    unity: null,
    isTemplate: false,
    ...over,
  });

  it('keeps the later search when two answers arrive in reverse order', async () => {
    const pending = new Map<string, () => void>();
    fake.handle(
      'kiv_browse',
      (a: { search: string }) =>
        new Promise((resolve) => {
          const answer = () => resolve({ packages: [row(`result.${a.search || 'all'}`)], repositories: [], warnings: [] });
          if (a.search) pending.set(a.search, answer);
          else answer();
        }),
    );
    await openTab('Packages');
    await screen.findAllByText('result.all');
    const field = screen.getByRole('searchbox', { name: 'Search packages' });
    await userEvent.type(field, 'a');
    await waitFor(() => expect(pending.has('a')).toBe(true));
    await userEvent.type(field, 'b');
    await waitFor(() => expect(pending.has('ab')).toBe(true));
    pending.get('ab')!();
    expect(await screen.findAllByText('result.ab')).toHaveLength(2);
    pending.get('a')!();
    await new Promise((r) => setTimeout(r, 50));
    expect(screen.getAllByText('result.ab')).toHaveLength(2);
    expect(screen.queryAllByText('result.a')).toHaveLength(0);
  });

  it('shows markup from a third-party repository as text, and "Add to project" opens the install dialog', async () => {
    const markup = '<img src=x onerror=alert(1)>';
    fake.respond('kiv_browse', {
      packages: [row('com.evil.pkg', { displayName: markup, description: markup, origin: 'third-party', repository: 'https://evil.test/index.json', repositoryName: null })],
      repositories: [{ url: 'https://evil.test/index.json', name: null, fromCache: true }],
      warnings: [],
    });
    await openTab('Packages');
    const card = await screen.findByTestId('package-card');
    expect(within(card).getAllByText(markup)).toHaveLength(2);
    expect(within(card).getByText('Third-party')).toHaveAttribute('title', 'From a repository Orvane does not run');
    expect(document.querySelector('img[src="x"]')).toBeNull();
    expect(screen.getByText('Some repositories are shown from cache because they could not be reached. Refresh to try again.')).toBeInTheDocument();
    await userEvent.click(within(card).getByRole('button', { name: 'Add to project' }));
    const dialog = await screen.findByRole('dialog', { name: 'Add a package to a project' });
    // The repository is not among the added ones.
    expect(await within(dialog).findByText('This package comes from a repository you have not added yet.')).toBeInTheDocument();
    expect(within(dialog).getByRole('button', { name: 'Install' })).toBeDisabled();
  });
});

describe('package progress', () => {
  const progress = (name: string, done: number) => ({ name, done, total: 2048 });

  it("shows an operation's first event however slowly listeners register, and nothing from before it", async () => {
    const { rerender } = render(<PackageProgress label="Installing" active={false} />);
    await waitFor(() => expect(fake.listenersOf('kiv-progress').some((l) => l.active)).toBe(true));
    act(() => void fake.emit('kiv-progress', progress('com.before', 1024)));
    expect(screen.queryByRole('status')).toBeNull();
    // From here a new registration would never complete: the operation must not need one.
    fake.holdListens('kiv-progress');
    rerender(<PackageProgress label="Installing" active />);
    expect(screen.getByRole('status')).toHaveTextContent(/^Installing$/);
    act(() => void fake.emit('kiv-progress', progress('com.first', 0)));
    expect(screen.getByRole('status')).toHaveTextContent(/^Downloading com\.first 0/);
    rerender(<PackageProgress label="Installing" active={false} />);
    expect(screen.queryByRole('status')).toBeNull();
    rerender(<PackageProgress label="Adding" active />);
    expect(screen.getByRole('status')).toHaveTextContent(/^Adding$/);
  });
});

describe('the Repositories tab', () => {
  const repo = (over = {}) => ({
    url: 'https://pkgs.test/index.json',
    name: 'Friends',
    id: null,
    builtIn: false,
    approved: false,
    fromCache: false,
    packageCount: 1,
    headers: [{ name: 'X-Token', stored: false }],
    ...over,
  });

  it('asks before trusting, not before withdrawing, and marks a header without a value', async () => {
    fake.respond('kiv_repositories', [repo({ url: 'https://registry.test/index.json', name: 'Orvane registry', builtIn: true, headers: [], packageCount: null }), repo()]);
    await openTab('Repositories');
    const rows = await screen.findAllByTestId('repository-row');
    expect(rows[0]).toHaveTextContent('Built in');
    expect(rows[0]).toHaveTextContent('Not reachable yet');
    expect(within(rows[0]).queryByRole('button')).toBeNull();
    expect(within(rows[1]).getByText('X-Token (missing)')).toHaveAttribute('title', 'No value stored');
    expect(rows[1]).toHaveTextContent('1 package');
    await userEvent.click(within(rows[1]).getByRole('button', { name: 'Trust' }));
    const confirm = screen.getByRole('dialog', { name: 'Trust this repository?' });
    expect(fake.callsOf('kiv_set_repository_approved')).toEqual([]);
    fake.respond('kiv_repositories', [repo({ approved: true })]);
    await userEvent.click(within(confirm).getByRole('button', { name: 'Trust repository' }));
    await waitFor(() => expect(fake.callsOf('kiv_set_repository_approved')).toEqual([{ url: 'https://pkgs.test/index.json', approved: true }]));
    await userEvent.click(await screen.findByRole('button', { name: 'Withdraw trust' }));
    await waitFor(() => expect(fake.callsOf('kiv_set_repository_approved').at(-1)).toEqual({ url: 'https://pkgs.test/index.json', approved: false }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('"Add repository" waits for the trust box and for header values, and shows a warning once added', async () => {
    await openTab('Repositories');
    await userEvent.click(screen.getByRole('button', { name: 'Add repository' }));
    const dialog = screen.getByRole('dialog', { name: 'Add a repository' });
    const add = within(dialog).getByRole('button', { name: 'Add repository' });
    await userEvent.type(within(dialog).getByRole('textbox'), 'https://pkgs.test/index.json');
    expect(add).toBeDisabled();
    await userEvent.click(within(dialog).getByRole('checkbox', { name: /I trust packages from this repository/ }));
    expect(add).toBeEnabled();
    await userEvent.click(within(dialog).getByRole('button', { name: 'Add a header' }));
    await userEvent.type(within(dialog).getByRole('textbox', { name: 'Header name' }), 'X-Token');
    expect(add).toBeDisabled();
    await userEvent.type(within(dialog).getByLabelText('Value'), 's3cret');
    fake.respond('kiv_add_repository', { ...repo(), warning: 'no OS keyring; storing the header value in the KIV home config' });
    await userEvent.click(add);
    const done = await screen.findByRole('dialog', { name: 'Repository added' });
    expect(done).toHaveTextContent('Friends was added.');
    expect(done).toHaveTextContent('no OS keyring; storing the header value in the KIV home config');
    expect(fake.callsOf('kiv_add_repository')).toEqual([{ url: 'https://pkgs.test/index.json', headers: [['X-Token', 's3cret']], approve: true }]);
    await userEvent.click(within(done).getByRole('button', { name: 'Done' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a disabled "Add repository" says what the form still needs', async () => {
    await openTab('Repositories');
    await userEvent.click(screen.getByRole('button', { name: 'Add repository' }));
    const dialog = screen.getByRole('dialog', { name: 'Add a repository' });
    const add = within(dialog).getByRole('button', { name: 'Add repository' });
    expect(add).toHaveAccessibleDescription("Enter the listing's http or https address.");
    await userEvent.type(within(dialog).getByRole('textbox'), 'https://pkgs.test/index.json');
    expect(add).toHaveAccessibleDescription('Tick “I trust packages from this repository” to add it.');
    expect(within(dialog).getByText('Tick “I trust packages from this repository” to add it.')).toBeVisible();
    await userEvent.click(within(dialog).getByRole('checkbox', { name: /I trust packages from this repository/ }));
    await userEvent.click(within(dialog).getByRole('button', { name: 'Add a header' }));
    await userEvent.type(within(dialog).getByRole('textbox', { name: 'Header name' }), 'X-Token');
    expect(add).toBeDisabled();
    expect(add).toHaveAccessibleDescription('Give each named header a value, or remove it.');
    await userEvent.type(within(dialog).getByLabelText('Value'), 's3cret');
    expect(add).toBeEnabled();
    expect(add).not.toHaveAccessibleDescription();
  });
});
