// The Create area, built, in headless Chromium against the fake bridge, with Playwright's clock
// for the search delays and the last check of a permanent deletion. Screenshots go to the
// tests' work folder.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { installFakeBridge } from '../fake-bridge.js';
import { callsOf, shot, useBrowser } from './suite.mjs';

const signedIn = { authenticated: true, user_handle: 'ada#7' };
const project = {
  path: '/home/ada/Unity/AvatarBase',
  name: 'AvatarBase',
  exists: true,
  unityVersion: '2022.3.22f1',
  managed: true,
  needsMigration: false,
  packageCount: 1,
  error: null,
};
const listing = (name, over = {}) => ({
  name,
  displayName: name,
  description: null,
  version: '1.0.0',
  versions: ['1.0.0', '0.9.0'],
  origin: 'official',
  repository: 'https://registry.test/index.json',
  repositoryName: 'Orvane registry',
  publisher: null,
  unity: null,
  isTemplate: false,
  ...over,
});

// One clock for the whole context, running in real time but where a test pauses it.
const suite = useBrowser({ ready: ({ browser }) => browser.context.clock.install() });

// Stops the page's time where it is; from then on only runFor moves it, until resume.
const pause = async (page) => page.clock.pauseAt(await page.evaluate(() => Date.now() + 500));

/** A page on Playwright's clock from its first script, signed in, with the Create area open. */
async function openCreate(responses = {}) {
  const page = await suite.browser.context.newPage();
  await page.clock.resume();
  const problems = [];
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  page.on('dialog', (d) => {
    problems.push(`a ${d.type()} dialog: ${d.message()}`);
    void d.dismiss();
  });
  const scenario = { responses: { current_session: signedIn, kiv_projects: { projectsDir: '/home/ada/Unity', projects: [project] }, ...responses } };
  await page.addInitScript({ content: `window.__FAKE__ = (${installFakeBridge})(window, ${JSON.stringify(scenario)});` });
  await page.goto(suite.app.url);
  await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Create' }).click();
  await page.getByRole('navigation', { name: 'Create sections' }).waitFor();
  return { page, problems };
}

describe('the search delays', () => {
  test('the Packages tab sends one kiv_browse 250 ms after a burst of typing', async () => {
    const { page, problems } = await openCreate({ kiv_browse: { packages: [listing('com.pellix.sdk')], repositories: [], warnings: [] } });
    await page.getByRole('navigation', { name: 'Create sections' }).getByRole('button', { name: 'Packages' }).click();
    await page.getByTestId('package-card').first().waitFor();
    const before = (await callsOf(page, 'kiv_browse')).length;
    const field = page.getByRole('searchbox', { name: 'Search packages' });
    await pause(page);
    for (const ch of 'pellix') {
      await field.press(ch);
      await page.clock.runFor(100);
    }
    assert.equal((await callsOf(page, 'kiv_browse')).length, before, 'nothing while typing');
    await page.clock.runFor(149);
    assert.equal((await callsOf(page, 'kiv_browse')).length, before, 'nothing before 250 ms');
    await page.clock.runFor(2);
    // React renders the settled search in tasks of its own; the paused clock keeps every timer still meanwhile.
    await page.waitForFunction((n) => window.__FAKE__.callsOf('kiv_browse').length > n, before);
    assert.deepEqual((await callsOf(page, 'kiv_browse')).slice(before), [{ repository: null, search: 'pellix', refresh: false }]);
    await page.clock.resume();
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('the Add a package dialog searches 200 ms after the last key and leaves templates out', async () => {
    const { page, problems } = await openCreate({
      kiv_browse: { packages: [listing('com.pellix.sdk'), listing('com.pellix.template.world', { isTemplate: true })], repositories: [], warnings: [] },
      kiv_project: {
        summary: project,
        editor: { version: '2022.3.22f1', revision: null, installed: null, hubInstallUrl: null },
        packages: [],
        localPackages: [],
        updates: [],
        repositories: [],
        problems: [],
        warnings: [],
      },
    });
    await page.getByRole('button', { name: /AvatarBase/ }).first().click();
    await page.getByRole('button', { name: 'Add package' }).click();
    const dialog = page.getByRole('dialog', { name: 'Add a package' });
    await dialog.getByRole('button', { name: /com\.pellix\.sdk/ }).waitFor();
    assert.equal(await dialog.getByText('com.pellix.template.world').count(), 0);
    const before = (await callsOf(page, 'kiv_browse')).length;
    const field = dialog.getByRole('searchbox', { name: 'Search packages' });
    await pause(page);
    for (const ch of 'sdk') {
      await field.press(ch);
      await page.clock.runFor(150);
    }
    await page.clock.runFor(49);
    assert.equal((await callsOf(page, 'kiv_browse')).length, before, 'nothing before 200 ms');
    await page.clock.runFor(2);
    await page.waitForFunction((n) => window.__FAKE__.callsOf('kiv_browse').length > n, before);
    assert.deepEqual((await callsOf(page, 'kiv_browse')).slice(before), [{ repository: null, search: 'sdk', refresh: false }]);
    await page.clock.resume();
    await dialog.getByRole('button', { name: /com\.pellix\.sdk/ }).click();
    await dialog.getByRole('combobox').selectOption('0.9.0');
    await dialog.getByRole('button', { name: 'Add com.pellix.sdk' }).click();
    await page.waitForFunction(() => window.__FAKE__.callsOf('kiv_project_change').length === 1);
    assert.deepEqual((await callsOf(page, 'kiv_project_change'))[0].op, { kind: 'add', name: 'com.pellix.sdk', range: '0.9.0' });
    assert.deepEqual(problems, []);
    await page.close();
  });
});

test('"Delete permanently" stays disabled for the first second of the last check', async () => {
  const { page, problems } = await openCreate({
    kiv_project_delete_preview: { path: project.path, name: 'AvatarBase', bytes: 4096, files: 3, unreadable: 0, trash: 'Trash', trashProblem: 'It is on another drive with no Trash of its own.' },
  });
  await page.getByRole('button', { name: 'More' }).click();
  await page.getByRole('menuitem', { name: 'Delete project' }).click();
  const dialog = page.getByRole('dialog', { name: 'Delete project permanently' });
  await dialog.getByLabel('Project folder name').fill('AvatarBase');
  await pause(page);
  await dialog.getByRole('button', { name: 'Continue' }).click();
  const final = dialog.getByRole('button', { name: 'Delete permanently' });
  await final.waitFor();
  assert.equal(await final.isDisabled(), true);
  await page.clock.runFor(999);
  assert.equal(await final.isDisabled(), true, 'still disabled at 999 ms');
  await shot(page, 'create-delete-last-check');
  await page.clock.runFor(2);
  await page.waitForFunction(() => [...document.querySelectorAll('[role=dialog] button')].some((b) => b.textContent === 'Delete permanently' && !b.disabled));
  await page.clock.resume();
  await final.click();
  await page.getByText('AvatarBase was deleted permanently.').waitFor();
  assert.deepEqual(await callsOf(page, 'kiv_project_delete'), [{ path: project.path, confirmName: 'AvatarBase', permanent: true }]);
  assert.deepEqual(problems, []);
  await page.close();
});

test('markup in a third-party listing stays text: no image, no script dialog', async () => {
  const markup = '<img src=x onerror=alert(1)>';
  const { page, problems } = await openCreate({
    kiv_browse: {
      packages: [listing('com.evil.pkg', { displayName: markup, description: markup, origin: 'third-party', repository: 'http://127.0.0.1:9/index.json' })],
      repositories: [{ url: 'http://127.0.0.1:9/index.json', name: null, fromCache: false }],
      warnings: [],
    },
  });
  await page.getByRole('navigation', { name: 'Create sections' }).getByRole('button', { name: 'Packages' }).click();
  const card = page.getByTestId('package-card');
  await card.waitFor();
  await page.clock.runFor(1000);
  assert.equal(await card.getByText(markup, { exact: true }).count(), 2);
  assert.equal(await page.locator('img[src="x"]').count(), 0);
  await shot(page, 'create-packages-third-party');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a project whose editor is missing says so once, points up at the Hub button, and a Hub that does not open says so', async () => {
  const editor = { version: '6000.5.9f1', revision: null, installed: null, hubInstallUrl: 'unityhub://6000.5.9f1/abcdef' };
  const { page, problems } = await openCreate({
    kiv_project: { summary: project, editor, packages: [], localPackages: [], updates: [], repositories: [], problems: [], warnings: [] },
    kiv_open_in_unity: editor,
    kiv_required_editor: '6000.5.9f1',
  });
  await page.getByRole('button', { name: /AvatarBase/ }).first().click();
  await page.getByText('Unity 6000.5.9f1 is not installed yet.').waitFor();
  await page.getByRole('button', { name: 'Open in Unity' }).click();
  await page.getByText('Unity 6000.5.9f1 is needed to open this project: install it with Unity Hub above.').waitFor();
  await page.evaluate(() => window.__FAKE__.fail('plugin:opener|open_url', 'no program opens unityhub links'));
  await page.getByRole('button', { name: 'Install with Unity Hub' }).click();
  await page.getByText(/^Unity Hub did not open \(no program opens unityhub links\)\./).waitFor();
  assert.equal((await page.locator('main').innerText()).match(/not installed|isn't installed/g).length, 1);
  await shot(page, 'create-project-editor-missing');
  assert.deepEqual(problems, []);
  await page.close();
});

test('"Add repository" says beside itself why it cannot be pressed yet', async () => {
  const { page, problems } = await openCreate();
  await page.getByRole('navigation', { name: 'Create sections' }).getByRole('button', { name: 'Repositories' }).click();
  await page.getByRole('button', { name: 'Add repository' }).click();
  const dialog = page.getByRole('dialog', { name: 'Add a repository' });
  await dialog.getByRole('textbox').fill('https://pkgs.test/index.json');
  const hint = dialog.getByText('Tick “I trust packages from this repository” to add it.');
  await hint.waitFor();
  assert.equal(await dialog.getByRole('button', { name: 'Add repository' }).isDisabled(), true);
  await shot(page, 'create-add-repository-hint');
  await dialog.getByRole('checkbox', { name: /I trust packages/ }).check();
  await hint.waitFor({ state: 'detached' });
  assert.equal(await dialog.getByRole('button', { name: 'Add repository' }).isDisabled(), false);
  assert.deepEqual(problems, []);
  await page.close();
});
