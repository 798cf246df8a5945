// The Unity and Accelerator screens in Debian's Chromium over the fake bridge, each on the
// harness page of its own: the missing-modules card's answers and its single install slot, the
// Accelerator setup wizard and the cache-clearing dialog.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { before, describe, test } from 'node:test';
import { openPage } from './browser.mjs';
import { callsOf, useBrowser, work } from './suite.mjs';

const shots = process.env.ORVANE_UI_SCREENSHOTS ?? work;

const suite = useBrowser({ app: false, harness: 'unity-harness' });

before(async () => {
  await mkdir(shots, { recursive: true });
});

const open = (hash, scenario) => openPage(suite.browser.context, `${suite.harness.url}#${hash}`, { scenario });
const shot = (page, name) => page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });

const ACCELERATOR = {
  platform: 'windows',
  canInstallHere: true,
  local: true,
  installed: false,
  running: false,
  termsAccepted: true,
  installerPath: 'C:\\Users\\ada\\AppData\\Local\\Orvane\\accelerator.exe',
  release: { version: 'v1.9.0+g1', date: '2026-05-01', url: 'https://unity.test/accelerator.exe', fileName: 'unity-accelerator-installer.exe' },
  prefs: { enabled: false, importResultCaching: true, perProjectNamespaces: false, endpoint: null, storageDir: null, adminUsername: null },
  projects: [],
  linkedCount: 0,
};

describe('missing-modules card', () => {
  test('each answer of Unity Hub gives its text, and the card reloads after each', async () => {
    const { page, problems } = await open('modules');
    const card = page.getByRole('region', { name: 'Unity 6000.5.9f1 build support' });
    await card.getByText('Windows Build Support (IL2CPP)').waitFor();
    const answers = [
      [{ status: 'missing', missing: ['mac-mono'] }, "Unity Hub didn't add Mac Build Support (Mono)."],
      [{ status: 'hubOpen' }, /^Unity Hub is open, and the launcher won't start a second copy of it beside the first\./],
      [{ status: 'busy' }, 'The launcher is already adding modules. Wait for that to finish.'],
      [{ status: 'stuck' }, /^Unity Hub was waiting on an earlier install that never finished, so the launcher stopped it\./],
      [{ status: 'timedOut' }, "Unity Hub hadn't finished after an hour, so the launcher stopped it."],
      [{ status: 'done', missing: [] }, null],
    ];
    for (const [index, [answer, text]] of answers.entries()) {
      await page.evaluate((a) => window.__FAKE__.respond('kiv_install_unity_modules', a), answer);
      await card.getByRole('button', { name: 'Install missing modules' }).click();
      await page.waitForFunction((n) => window.screens.changed === n, index + 1);
      const alert = card.getByRole('alert');
      if (text === null) {
        assert.equal(await alert.count(), 0, 'done leaves no message');
      } else {
        const shown = (await alert.textContent()).trim();
        if (text instanceof RegExp) assert.match(shown, text);
        else assert.ok(shown.startsWith(text), shown);
        assert.match(shown, /In Unity Hub, open Installs, choose the gear \(or ⋯\) next to Unity 6000\.5\.9f1/);
      }
    }
    assert.deepEqual((await callsOf(page, 'kiv_install_unity_modules'))[0], { version: '6000.5.9f1', modules: ['windows-il2cpp', 'mac-mono'] });
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('one install runs at a time: the other card names the version being completed', async () => {
    const { page, problems } = await open('modules', { held: ['kiv_install_unity_modules'] });
    const first = page.getByRole('region', { name: 'Unity 6000.5.9f1 build support' });
    const second = page.getByRole('region', { name: 'Unity 2022.3.22f1 build support' });
    await first.getByRole('button', { name: 'Install missing modules' }).click();
    const running = first.getByRole('button', { name: 'Installing in Unity Hub…' });
    const other = second.getByRole('button', { name: 'Installing modules for Unity 6000.5.9f1…' });
    await other.waitFor();
    assert.equal(await running.isDisabled(), true);
    assert.equal(await other.isDisabled(), true);
    assert.equal(await second.getByRole('button', { name: 'Open Unity Hub' }).isDisabled(), true);
    assert.equal(await second.getByText('This downloads several gigabytes and can take a while.').isVisible(), true);
    await shot(page, 'unity-modules-slot');
    await page.evaluate(() => window.__FAKE__.release('kiv_install_unity_modules'));
    await second.getByRole('button', { name: 'Install missing modules' }).waitFor();
    assert.equal((await callsOf(page, 'kiv_install_unity_modules')).length, 1);
    await second.getByRole('button', { name: 'Open Unity Hub' }).click();
    assert.deepEqual(await callsOf(page, 'plugin:opener|open_url'), [{ url: 'unityhub://' }]);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('Accelerator setup wizard', () => {
  test('a quick install needs a user name and a password of 8 characters; New draws 20 of the alphabet', async () => {
    const { page, problems } = await open('wizard', { responses: { accelerator_status: ACCELERATOR } });
    const wizard = page.getByRole('dialog', { name: 'Set up Unity Accelerator' });
    await wizard.getByRole('heading', { name: "Download Unity's installer" }).waitFor();
    await wizard.getByRole('button', { name: 'Continue' }).click();
    const password = wizard.getByLabel('Dashboard password', { exact: true });
    assert.match(await password.inputValue(), /^[A-HJ-NP-Za-km-z2-9]{20}$/);
    const install = wizard.getByRole('button', { name: 'Install', exact: true }).last();
    await password.fill('1234567');
    assert.equal(await install.isDisabled(), true);
    await password.fill('12345678');
    assert.equal(await install.isDisabled(), false);
    await wizard.getByRole('button', { name: 'New' }).click();
    const fresh = await password.inputValue();
    assert.match(fresh, /^[A-HJ-NP-Za-km-z2-9]{20}$/);
    await wizard.getByRole('button', { name: 'Show password' }).click();
    assert.equal(await password.getAttribute('type'), 'text');
    await install.click();
    await wizard.getByText('The installer is not downloaded yet. Go back a step.').waitFor();
    assert.deepEqual(await callsOf(page, 'accelerator_install'), [
      { request: { mode: 'unattended', storageDir: null, adminUsername: 'creator', adminPassword: fresh, usageStatistics: true } },
    ]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("on Linux Unity's terms say that the launcher shows the command that runs the installer", async () => {
    const linux = { ...ACCELERATOR, platform: 'linux', canInstallHere: false, installerPath: null, termsAccepted: false };
    const { page, problems } = await open('wizard', { responses: { accelerator_status: linux } });
    const wizard = page.getByRole('dialog', { name: 'Set up Unity Accelerator' });
    await wizard.getByRole('heading', { name: 'What Unity Accelerator does' }).waitFor();
    await wizard.getByText(/from Unity's download server when you ask, and shows you the command that runs it as Unity ships it\.$/).waitFor();
    await shot(page, 'accelerator-terms-linux');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('on Linux the install step shows the command to run once downloaded, with its full path, a Copy button and the digest', async () => {
    const linux = { ...ACCELERATOR, platform: 'linux', canInstallHere: false, installerPath: null };
    const download = {
      path: '/home/ada/.cache/orvane/accelerator.run',
      bytes: 1048576,
      sha256: 'ab'.repeat(32),
      signature: { state: 'unchecked', signer: null, reason: 'Linux installers are not signed.', unity: false },
    };
    const { page, problems } = await open('wizard', {
      responses: { accelerator_status: linux, accelerator_download: download },
      held: ['accelerator_download'],
    });
    const wizard = page.getByRole('dialog', { name: 'Set up Unity Accelerator' });
    // Before the download there is no file to run: the step says so and shows no command.
    const steps = wizard.getByRole('navigation', { name: 'Setup steps' });
    await steps.getByRole('button', { name: 'Install' }).click();
    await wizard.getByText('The installer is not downloaded yet. Go back a step.').waitFor();
    assert.equal(await wizard.getByLabel('Install command').count(), 0);
    assert.equal(await wizard.getByRole('button', { name: 'Copy' }).count(), 0);
    await steps.getByRole('button', { name: 'Download' }).click();
    await wizard.getByRole('button', { name: 'Download from Unity' }).click();
    await wizard.getByText('Connecting to Unity').waitFor();
    await page.evaluate(() => window.__FAKE__.emit('accelerator-progress', { done: 524288, total: 1048576 }));
    await wizard.getByRole('progressbar', { name: 'Installer download' }).and(page.locator('[aria-valuenow="50"]')).waitFor({ state: 'attached' });
    await wizard.getByText('512.0 KiB of 1.00 MiB').waitFor();
    await page.evaluate((v) => window.__FAKE__.respond('accelerator_status', { ...v, installerPath: '/home/ada/.cache/orvane/accelerator.run' }), linux);
    await page.evaluate(() => window.__FAKE__.release('accelerator_download'));
    await wizard.getByText('Downloaded (1.00 MiB). Linux installers are not signed.').waitFor();
    await wizard.getByRole('button', { name: 'Continue' }).click();
    await wizard.getByRole('heading', { name: "Run Unity's installer" }).waitFor();
    const command = 'sudo "/home/ada/.cache/orvane/accelerator.run" --mode text';
    assert.equal(await wizard.getByLabel('Install command').textContent(), command);
    assert.equal(await wizard.getByText(`SHA-256 ${'ab'.repeat(32)}`).isVisible(), true);
    await page.evaluate(() => {
      window.__copied = [];
      Object.defineProperty(navigator, 'clipboard', { value: { writeText: async (t) => void window.__copied.push(t) }, configurable: true });
    });
    await wizard.getByRole('button', { name: 'Copy' }).click();
    await wizard.getByRole('button', { name: 'Copied' }).waitFor();
    assert.deepEqual(await page.evaluate(() => window.__copied), [command]);
    await shot(page, 'accelerator-wizard-linux');
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('cache-clearing dialog', () => {
  const project = (name, prefix) => ({ path: `/p/${name}`, name, supported: true, linked: true, namespacePrefix: prefix, openInUnity: false, error: null });
  const running = {
    ...ACCELERATOR,
    platform: 'linux',
    installed: true,
    running: true,
    projects: [project('Avatar', 'u6000'), project('World', 'u6000-world'), project('Old', 'u2022'), project('Twin', 'u6000')],
  };
  const cleared = { namespaces: ['u6000', 'u2022'], deletedDirs: [], output: 'deleted 2 namespaces', view: running };

  for (const [name, untick, prefixes] of [
    ['unticking one of three names sends the other two', 'u6000-world', ['u6000', 'u2022']],
    ['with every name ticked it sends null', null, null],
  ]) {
    test(name, async () => {
      const { page, problems } = await open('clear', { responses: { accelerator_status: running, accelerator_clear: cleared } });
      const dialog = page.getByRole('dialog', { name: 'Clear the Accelerator cache' });
      await dialog.getByText('Which projects').waitFor();
      assert.equal(await dialog.getByRole('checkbox').count(), 3);
      assert.equal(await dialog.getByText('Avatar, Twin').isVisible(), true);
      if (untick) await dialog.getByRole('checkbox', { name: new RegExp(`^${untick} `) }).uncheck();
      await dialog.getByRole('button', { name: 'Clear compiled shaders' }).click();
      await dialog.getByText('Cleared 2 namespaces. Unity rebuilds what it needs the next time a project imports or compiles.').waitFor();
      assert.deepEqual(await callsOf(page, 'accelerator_clear'), [{ request: { scope: 'shaders', prefixes } }]);
      await dialog.getByRole('button', { name: 'Done' }).click();
      assert.equal(await page.evaluate(() => window.screens.closed), 1);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }

  test('no name ticked, or a stopped Accelerator, keeps the button disabled', async () => {
    const { page, problems } = await open('clear', { responses: { accelerator_status: { ...running, running: false } } });
    const dialog = page.getByRole('dialog', { name: 'Clear the Accelerator cache' });
    await dialog.getByText('The Accelerator has to be running to clear its cache this way. Start it first.').waitFor();
    assert.equal(await dialog.getByRole('button', { name: 'Clear compiled shaders' }).isDisabled(), true);
    await dialog.getByRole('radio', { name: /^Everything/ }).check();
    assert.equal(await dialog.getByRole('button', { name: 'Clear everything' }).isDisabled(), true, 'Linux clears everything through the running Accelerator too');
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('first-run setup', () => {
  const scenario = {
    responses: {
      current_session: { authenticated: true, user_handle: 'ada#7' },
      fetch_profile: { id: 'user-1', username: 'ada', name: 'Ada', picture: null, badges: [], tags: ['pz:creator'], staff: false },
      kiv_unity: {
        hub: { installed: true, location: '/opt/unityhub/unityhub', downloadUrl: 'https://unity.test/hub' },
        editors: [{ version: '6000.5.9f1', path: '/home/ada/Unity/Hub/Editor/6000.5.9f1', modules: ['windows-il2cpp'] }],
      },
      kiv_required_editor: '6000.5',
      kiv_required_modules: ['windows-il2cpp', 'linux-mono'],
    },
  };

  test('the six steps lead to a created project, and Finish hands its path back', async () => {
    const { page, problems } = await open('setup', scenario);
    const setup = page.getByRole('region', { name: 'Set up for creating' });
    const steps = [
      ['Step 1 of 6', 'Signed in as ada'],
      ['Step 2 of 6', 'Unity Hub is installed'],
      ['Step 3 of 6', 'Unity 6000.5.9f1 needs build support'],
      ['Step 4 of 6', 'Speed up imports with Unity Accelerator (optional)'],
      ['Step 5 of 6', 'Pick a template'],
      ['Step 6 of 6', 'Create your first project'],
    ];
    for (const [index, [counter, title]] of steps.entries()) {
      await setup.getByRole('heading', { name: title }).waitFor();
      assert.equal(await setup.getByText(counter).isVisible(), true);
      assert.equal(await setup.getByRole('navigation', { name: 'Setup steps' }).locator('[aria-current="step"]').textContent(), ['Sign in', 'Unity Hub', 'Unity editor', 'Accelerator', 'Template', 'First project'][index]);
      if (index === 0) {
        // Creator access in words: the account's tag names are internal.
        assert.equal(await setup.getByText('Your account needs creator access to see the SDK.', { exact: false }).isVisible(), true);
        assert.doesNotMatch(await setup.innerText(), /pz:|studio|member/);
        await shot(page, 'unity-setup-sign-in');
      }
      if (index === 1) assert.equal(await setup.getByText('Found at /opt/unityhub/unityhub.').isVisible(), true);
      if (index === 2) {
        assert.equal(await setup.getByText('Linux Build Support (Mono)').isVisible(), true);
        assert.equal(await setup.getByText('Installed', { exact: true }).isVisible(), true);
        await shot(page, 'unity-setup-editor');
      }
      if (index === 4) assert.equal(await setup.getByRole('radio', { name: /Pellix avatar/ }).isChecked(), true);
      if (index < steps.length - 1) await setup.getByRole('button', { name: 'Continue' }).click();
    }
    assert.equal(await setup.getByText('From the Pellix avatar template.').isVisible(), true);
    assert.equal(await setup.getByLabel('Location').inputValue(), '/home/ada/Unity');
    await setup.getByRole('button', { name: 'Create project' }).click();
    await setup.getByRole('heading', { name: 'Your project is ready' }).waitFor();
    assert.deepEqual(await callsOf(page, 'kiv_create_project'), [
      { request: { template: 'com.pellix.template.avatar', parentDir: '/home/ada/Unity', name: 'My first project', unity: null, approve: [] } },
    ]);
    // The result names the template as it was picked, and the project's editor is not installed:
    // "Open in Unity" waits for the Hub install on the same card, and says so.
    assert.equal(await setup.getByText('Created from Pellix avatar 1.0.0 at').isVisible(), true);
    await setup.getByText('Unity 6000.5.9f1 is not installed yet.').waitFor();
    const openInUnity = setup.getByRole('button', { name: 'Open in Unity' });
    assert.equal(await openInUnity.isDisabled(), true);
    assert.equal(await openInUnity.getAttribute('title'), 'Unity 6000.5.9f1 is needed to open this project: install it with Unity Hub above.');
    await shot(page, 'unity-setup-created');
    assert.deepEqual(await callsOf(page, 'kiv_open_in_unity'), []);
    assert.equal(await setup.getByRole('button', { name: 'Skip setup' }).count(), 0, 'with the project made, Finish ends the setup');
    await setup.getByRole('button', { name: 'Finish' }).click();
    assert.deepEqual(await page.evaluate(() => window.screens.finished), ['/home/ada/Unity/My first project']);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('Skip setup on any step finishes with no project', async () => {
    const { page, problems } = await open('setup', scenario);
    const setup = page.getByRole('region', { name: 'Set up for creating' });
    await setup.getByRole('navigation', { name: 'Setup steps' }).getByRole('button', { name: 'Accelerator' }).click();
    await setup.getByRole('heading', { name: 'Speed up imports with Unity Accelerator (optional)' }).waitFor();
    await setup.getByRole('button', { name: 'Skip setup' }).click();
    assert.deepEqual(await page.evaluate(() => window.screens.finished), [null]);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
