import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Approve } from '../../src/create/changeFlow';
import { NewProjectDialog } from '../../src/create/templates/NewProjectDialog';
import { PublishPackageDialog, PublishTemplateDialog, SaveAsTemplateDialog } from '../../src/create/templates/PublishDialogs';
import { AskApprovalContext } from '../../src/create/templates/seams';
import { TemplatesTab } from '../../src/create/templates/TemplatesTab';
import { LauncherProvider } from '../../src/store/LauncherProvider';
import { installFakeBridge, type FakeBridge } from '../fake-bridge.js';

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge(window);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const withApproval = (approve: Approve, node: ReactNode) => <AskApprovalContext.Provider value={approve}>{node}</AskApprovalContext.Provider>;
const dialog = () => within(screen.getByRole('dialog'));

const item = { name: 'com.ada.pkg', origin: 'community', who: 'ada', key: 'publisher:ada' };
const created = (resolve: unknown) => ({
  status: 'created', path: '/home/ada/Unity/Avatar', template: 'com.pellix.template.avatar', templateVersion: '1.2.0',
  imports: ['a.unitypackage', 'b.unitypackage'], warnings: ['created warning'],
  editor: { version: '6000.5.9f1', revision: 'abc', installed: null, hubInstallUrl: 'unityhub://6000.5.9f1/abc' }, resolve,
});

describe('New project dialog', () => {
  async function fillAndCreate(location: string) {
    const name = await screen.findByRole('textbox', { name: 'Project name' });
    const folder = screen.getByRole('textbox', { name: 'Location' });
    await userEvent.clear(folder);
    await userEvent.type(folder, location);
    await userEvent.type(name, ' Avatar ');
    expect(screen.getByText('/home/ada/Unity/Avatar')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Create' }));
  }

  it('asks once for an unapproved template, sends its key, and summarises the created project', async () => {
    fake.handle('kiv_create_project', (a: { request: { approve: string[] } }) =>
      a.request.approve.length
        ? created({ status: 'applied', installed: [['com.ada.pkg', '1.0.0'], ['com.b', '2.0.0']], removed: [], unchanged: 0, warnings: ['resolve warning'] })
        : { status: 'needsApproval', items: [item] },
    );
    const approve = vi.fn(async () => true);
    const onCreated = vi.fn();
    render(withApproval(approve, <NewProjectDialog projectsDir="/home/ada/Unity" onClose={() => {}} onCreated={onCreated} />));
    expect(await screen.findByRole('textbox', { name: 'Project name' })).toHaveFocus();
    await fillAndCreate('/home/ada/Unity/');

    expect(await screen.findByRole('dialog', { name: 'Project created' })).toBeInTheDocument();
    expect(approve).toHaveBeenCalledTimes(1);
    expect(fake.callsOf('kiv_create_project').map((a) => a.request)).toEqual([
      { template: 'com.pellix.template.avatar', parentDir: '/home/ada/Unity/', name: 'Avatar', unity: null, approve: [] },
      { template: 'com.pellix.template.avatar', parentDir: '/home/ada/Unity/', name: 'Avatar', unity: null, approve: ['publisher:ada'] },
    ]);
    expect(dialog().getByText('Installed com.ada.pkg 1.0.0, com.b 2.0.0.')).toBeInTheDocument();
    expect(dialog().getByText('2 Unity package(s) are queued in KivImport for import on first open.')).toBeInTheDocument();
    expect(dialog().getByText('2 warnings')).toBeInTheDocument();
    expect(dialog().getByText('Unity 6000.5.9f1 is not installed yet.')).toBeInTheDocument();
    await userEvent.click(dialog().getByRole('button', { name: 'Install with Unity Hub' }));
    expect(fake.callsOf('plugin:opener|open_url')).toEqual([{ url: 'unityhub://6000.5.9f1/abc' }]);
    await userEvent.click(dialog().getByRole('button', { name: 'Open project' }));
    expect(onCreated).toHaveBeenCalledWith('/home/ada/Unity/Avatar');
  });

  it("declining the template's packages still creates the project and says so", async () => {
    fake.respond('kiv_create_project', created({ status: 'needsApproval', items: [item] }));
    const approve = vi.fn(async () => false);
    render(withApproval(approve, <NewProjectDialog projectsDir="/home/ada/Unity" onClose={() => {}} onCreated={() => {}} />));
    await fillAndCreate('/home/ada/Unity');
    expect(await screen.findByRole('dialog', { name: 'Project created' })).toBeInTheDocument();
    expect(
      screen.getByText(
        "The template's packages were not installed because their source was not allowed. Open the project and choose Resolve to install them.",
      ),
    ).toBeInTheDocument();
    expect(approve).toHaveBeenCalledWith([item]);
    expect(fake.callsOf('kiv_project_change')).toEqual([]);
  });

  it('a declined template leaves the dialog as it was; a failure shows under its title', async () => {
    fake.respond('kiv_create_project', { status: 'needsApproval', items: [item] });
    render(withApproval(async () => false, <NewProjectDialog initialTemplate="com.pellix.template.world" projectsDir="/home/ada/Unity" onClose={() => {}} onCreated={() => {}} />));
    expect(await screen.findByRole('radio', { name: /Pellix world/ })).toBeChecked();
    await fillAndCreate('/home/ada/Unity');
    await waitFor(() => expect(screen.getByRole('button', { name: 'Create' })).toBeEnabled());
    expect(screen.getByRole('dialog', { name: 'New project' })).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();

    fake.fail('kiv_create_project', 'choose a project name without slashes or special characters');
    await userEvent.click(screen.getByRole('button', { name: 'Create' }));
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent('The project could not be created');
    expect(alert).toHaveTextContent('choose a project name without slashes or special characters');
    expect(screen.getByRole('textbox', { name: 'Project name' })).toHaveValue(' Avatar ');
  });

  it("a registry that cannot be reached is said in the launcher's words, the transfer's own text as the tooltip", async () => {
    const raw =
      "http://127.0.0.1:51943/archives/com.pellix.template.avatar-1.0.0.zip: Failed to connect to 127.0.0.1 port 51943 after 10 ms: Couldn't connect to server";
    fake.fail('kiv_create_project', raw);
    // The launcher's own registry on loopback, as the sandbox serves it: named, not its address.
    fake.respond('get_config', { api: { base_url: 'http://127.0.0.1:40111' }, kiv: { registry_url: 'http://127.0.0.1:51943' }, app_version: '0.6.37' });
    render(
      <LauncherProvider>
        {withApproval(async () => true, <NewProjectDialog projectsDir="/home/ada/Unity" onClose={() => {}} onCreated={() => {}} />)}
      </LauncherProvider>,
    );
    await fillAndCreate('/home/ada/Unity');
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent('The project could not be created');
    const said = await within(alert).findByText("Can't reach the package registry. Check your connection, then try again.");
    expect(said).toHaveAttribute('title', raw);
    expect(alert).not.toHaveTextContent('Failed to connect');
  });
});

describe('Templates tab', () => {
  const view = {
    packages: [{ name: 'com.pellix.template.world', displayName: 'Pellix world', version: '1.0.0', origin: 'official', unity: '6000.5', description: 'A world' }],
    definitions: [
      {
        id: 'com.ada.mine', path: '/k/templates/com.ada.mine', error: null,
        definition: { kivTemplate: 1, id: 'com.ada.mine', displayName: 'Mine', base: 'com.pellix.template.avatar', kivDependencies: { 'com.a': '^1' }, repositories: [], extra: 7 },
      },
      { id: 'com.ada.broken', path: '/k/templates/com.ada.broken', definition: null, error: 'template.kivtemplate: expected value' },
    ],
    warnings: [],
  };
  const row = (text: string) => within(screen.getByText(text).closest('div.flex') as HTMLElement);

  it('lists both sections; an unreadable template shows its error and can only be deleted', async () => {
    fake.respond('kiv_templates', view);
    const onCreateFrom = vi.fn();
    render(<TemplatesTab onCreateFrom={onCreateFrom} />);
    expect(await screen.findByText('com.ada.mine on com.pellix.template.avatar . 1 package')).toBeInTheDocument();
    const broken = row('com.ada.broken');
    expect(broken.getByText('template.kivtemplate: expected value')).toBeInTheDocument();
    for (const name of ['New project', 'Edit', 'Export', 'Publish to the registry']) expect(broken.getByRole('button', { name })).toBeDisabled();
    expect(broken.getByRole('button', { name: 'Delete' })).toBeEnabled();

    await userEvent.click(row('Pellix world').getByRole('button', { name: 'New project' }));
    await userEvent.click(row('Mine').getByRole('button', { name: 'New project' }));
    expect(onCreateFrom.mock.calls).toEqual([['com.pellix.template.world'], ['com.ada.mine']]);
    expect(fake.callsOf('kiv_templates')).toEqual([{ refresh: false }]);
  });

  it("a template of a verified publisher says the badge is the registry's word about its publisher", async () => {
    fake.respond('kiv_templates', { ...view, packages: [{ ...view.packages[0], origin: 'verified' }] });
    render(<TemplatesTab onCreateFrom={() => {}} />);
    const badge = await screen.findByText('Verified');
    expect(badge.closest('[title]')).toHaveAttribute('title', 'From a publisher the Orvane registry lists as verified');
  });

  it('edits a template, keeping what the editor does not show, and reloads after saving', async () => {
    fake.respond('kiv_templates', view);
    render(<TemplatesTab onCreateFrom={() => {}} />);
    await userEvent.click(within((await screen.findByText('Mine')).closest('div.flex') as HTMLElement).getByRole('button', { name: 'Edit' }));
    const editor = within(screen.getByRole('dialog', { name: 'Edit template' }));
    const unity = editor.getByRole('textbox', { name: 'Unity' });
    await userEvent.type(unity, '6000');
    expect(unity).toHaveAttribute('aria-invalid', 'true');
    expect(editor.getByRole('button', { name: 'Save' })).toBeDisabled();
    await userEvent.type(unity, '.5');
    await userEvent.click(editor.getByRole('button', { name: 'Add package' }));
    await userEvent.type(editor.getAllByRole('textbox', { name: 'Package name' })[1], 'com.b');
    await userEvent.click(editor.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(fake.callsOf('kiv_template_save')).toEqual([
      {
        definition: { kivTemplate: 1, id: 'com.ada.mine', displayName: 'Mine', base: 'com.pellix.template.avatar', unity: '6000.5', kivDependencies: { 'com.a': '^1', 'com.b': '*' }, repositories: [], extra: 7 },
        originalId: 'com.ada.mine',
      },
    ]);
    expect(fake.callsOf('kiv_templates')).toHaveLength(2);
  });

  it('imports, exports and deletes one at a time with their messages', async () => {
    fake.respond('kiv_templates', view);
    fake.handle('plugin:dialog|open', (a: { options: { directory?: boolean } }) => (a.options.directory ? '/home/ada/out' : '/home/ada/t.zip'));
    fake.respond('kiv_template_import', { id: 'com.ada.shared' });
    render(<TemplatesTab onCreateFrom={() => {}} />);
    await screen.findByText('Mine');
    await userEvent.click(screen.getByRole('button', { name: 'Import' }));
    expect(await screen.findByText('Imported com.ada.shared')).toBeInTheDocument();
    expect(fake.callsOf('plugin:dialog|open')[0].options).toEqual({
      title: 'Import a template', multiple: false, filters: [{ name: 'Templates', extensions: ['kivtemplate', 'zip'] }],
    });
    await userEvent.click(row('Mine').getByRole('button', { name: 'Export' }));
    expect(await screen.findByText('Exported to /home/ada/out/com.ada.mine.kivtemplate')).toBeInTheDocument();

    fake.fail('kiv_template_delete', '`com.ada.broken` is not a template id');
    await userEvent.click(row('com.ada.broken').getByRole('button', { name: 'Delete' }));
    expect(dialog().getByText(/com.ada.broken and the files in its folder are deleted/)).toBeInTheDocument();
    await userEvent.click(dialog().getByRole('button', { name: 'Delete' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('`com.ada.broken` is not a template id');
    expect(screen.queryByText('Exported to /home/ada/out/com.ada.mine.kivtemplate')).toBeNull();
    expect(fake.callsOf('kiv_templates')).toHaveLength(4);
  });
});

describe('publishing', () => {
  const published = { name: 'com.ada.mine', version: '1.0.1', state: 'rejected', reasons: ['name: not your namespace'], warnings: [], credential: 'apiKey' };

  it.each([
    ['apiKey', 'com.ada.mine 1.0.1: rejected (sent with your API key)'],
    ['session', 'com.ada.mine 1.0.1: rejected (sent with your session)'],
  ])('a template published with the %s names it', async (credential, line) => {
    fake.respond('kiv_template_publish', { ...published, credential });
    render(
      <LauncherProvider>
        <PublishTemplateDialog id="com.ada.mine" onClose={() => {}} />
      </LauncherProvider>,
    );
    const version = screen.getByRole('textbox', { name: 'Version' });
    await userEvent.clear(version);
    expect(screen.getByRole('button', { name: 'Publish' })).toBeDisabled();
    await userEvent.type(version, ' 1.0.1 ');
    await userEvent.click(screen.getByRole('button', { name: 'Publish' }));
    expect(await screen.findByText(line)).toBeInTheDocument();
    expect(screen.getByText('name: not your namespace')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Publish' })).toBeNull();
    expect(screen.getAllByRole('button', { name: 'Close' })).toHaveLength(2);
    expect(fake.callsOf('kiv_template_publish')).toEqual([{ id: 'com.ada.mine', version: '1.0.1', license: 'MIT' }]);
  });

  it('a package publishes from its folder and says a pending one is checked in the background', async () => {
    fake.respond('kiv_publish_package', { ...published, name: 'com.ada.tool', version: '0.3.0', state: 'pending', reasons: [] });
    render(<PublishPackageDialog pkg={{ dir: '/p/Packages/com.ada.tool', name: 'com.ada.tool', displayName: 'Ada tool', version: '0.3.0' }} onClose={() => {}} />);
    expect(screen.getByRole('dialog', { name: 'Publish Ada tool' })).toHaveTextContent('Packs /p/Packages/com.ada.tool into com.ada.tool_0.3.0.zip');
    await userEvent.click(screen.getByRole('button', { name: 'Publish 0.3.0' }));
    expect(await screen.findByText('com.ada.tool 0.3.0 is pending.')).toBeInTheDocument();
    expect(screen.getByText('The registry validates it in the background; it is listed once that passes.')).toBeInTheDocument();
    expect(fake.callsOf('kiv_publish_package')).toEqual([{ dir: '/p/Packages/com.ada.tool' }]);
  });

  it('saves a project as a template with the trimmed id and the rest as typed', async () => {
    render(<SaveAsTemplateDialog path="/p" onClose={() => {}} />);
    const save = screen.getByRole('button', { name: 'Save' });
    expect(save).toBeDisabled();
    await userEvent.type(screen.getByRole('textbox', { name: 'Id (reverse-DNS)' }), ' com.ada.p ');
    await userEvent.type(screen.getByRole('textbox', { name: 'Name' }), 'Mine ');
    await userEvent.click(save);
    expect(await screen.findByText('Saved com.ada.p. It is in Templates, and offered when you create a project.')).toBeInTheDocument();
    expect(fake.callsOf('kiv_template_from_project')).toEqual([
      { path: '/p', id: 'com.ada.p', displayName: 'Mine ', description: '', base: 'com.pellix.template.avatar' },
    ]);
  });
});
