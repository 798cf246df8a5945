// The built interface in headless Chromium against the fake bridge.
import assert from 'node:assert/strict';
import { resolve } from 'node:path';
import { describe, test } from 'node:test';
import { openPage } from './browser.mjs';
import { focusEscapes, focused, shot, unidentifiedShiftTab, useBrowser, waitFor } from './suite.mjs';

const signedIn = { authenticated: true, user_handle: 'player#1' };
const noLogin = { api: { base_url: 'https://api.orvane.test' }, app_version: '0.6.37', require_login: false };

const suite = useBrowser({ harness: 'harness' });

describe('frame', () => {
  test('with sign-in required and no session the sign-in screen shows', async () => {
    const { page, problems } = await openPage(suite.browser.context, suite.app.url, {
      scenario: { missing: ['current_session'] },
    });
    await page.getByRole('heading', { name: 'Sign in to play' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Log in' }).isVisible(), true);
    assert.equal(await page.getByRole('navigation', { name: 'Main' }).count(), 0);
    assert.equal(await page.title(), 'Orvane Launcher');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('with sign-in not required the main frame shows, with its fonts', async () => {
    const { page, problems } = await openPage(suite.browser.context, suite.app.url, { scenario: { responses: { get_config: noLogin } } });
    const nav = page.getByRole('navigation', { name: 'Main' });
    await nav.waitFor();
    assert.equal(await page.getByTestId('view-title').textContent(), 'Library');
    assert.equal(await page.getByText('Sign in to see your library.').isVisible(), true);
    assert.equal(await nav.getByRole('button', { name: 'Friends & Chat' }).count(), 0);
    const fonts = await page.evaluate(async () => {
      await Promise.all([document.fonts.load('500 14px Figtree'), document.fonts.load('12px "JetBrains Mono"')]);
      return {
        figtree: document.fonts.check('500 14px Figtree'),
        mono: document.fonts.check('12px "JetBrains Mono"'),
        loaded: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/"/g, '')).sort(),
        body: getComputedStyle(document.body).fontFamily,
      };
    });
    assert.deepEqual(fonts.loaded, ['Figtree', 'JetBrains Mono']);
    assert.ok(fonts.figtree && fonts.mono, JSON.stringify(fonts));
    assert.match(fonts.body, /^Figtree/);
    // The loading screen's face is fetched with the page itself, and that one fetch is the one
    // the font uses (a preload the font load cannot use would show as a second entry).
    const faces = await page.evaluate(() =>
      performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/assets/figtree-latin-wght-normal.woff2')).map((e) => e.initiatorType),
    );
    assert.deepEqual(faces, ['link']);
    // The logos are files of the asset set, fetched as such, not data inlined in the script.
    const logo = await page.getByRole('img', { name: 'Orvane' }).first().getAttribute('src');
    assert.equal(logo, '/assets/wordmark-purple.svg');
    assert.ok(suite.app.requests.includes('/assets/wordmark-purple.svg') && suite.app.requests.includes('/assets/mark-purple.svg'), suite.app.requests.join(' '));
    await shot(page, 'frame-chromium');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('the loading screen needs only the page, its script, face and wordmark; Create and chat load when opened', async () => {
    const { page, problems } = await openPage(suite.browser.context, suite.app.url, { scenario: { responses: { current_session: signedIn } } });
    const fetched = [];
    page.on('request', (r) => fetched.push(new URL(r.url()).pathname));
    const nav = page.getByRole('navigation', { name: 'Main' });
    await nav.waitFor();
    // What the page's load waits for: no stylesheet, none of the interface's own script.
    const beforeLoad = await page.evaluate(() => {
      const load = performance.getEntriesByType('navigation')[0].loadEventStart;
      return performance.getEntriesByType('resource').filter((e) => e.startTime < load).map((e) => new URL(e.name).pathname).sort();
    });
    assert.deepEqual(beforeLoad, ['/assets/figtree-latin-wght-normal.woff2', '/assets/index.js', '/assets/wordmark-purple.svg']);
    assert.equal(await page.evaluate(() => document.querySelectorAll('head > style').length), 1);
    // Each area's script comes when the area is first shown.
    for (const [button, shown] of [
      ['Create', () => page.getByRole('navigation', { name: 'Create sections' })],
      [/Friends & Chat/, () => page.getByRole('complementary', { name: 'Messages' })],
    ]) {
      const scripts = fetched.filter((p) => p.endsWith('.js')).length;
      await nav.getByRole('button', { name: button }).click();
      await shown().waitFor();
      assert.ok(fetched.filter((p) => p.endsWith('.js')).length > scripts, `${button}: ${fetched.join(' ')}`);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  // The stops Tab makes from the top of the page until it reaches the ✕, by test id or name.
  const tabStops = async (page, closeName) => {
    const stops = [];
    for (let i = 0; i < 60; i++) {
      await page.keyboard.press('Tab');
      const stop = await page.evaluate(() => {
        const el = document.activeElement;
        return el?.dataset?.testid || el?.getAttribute('aria-label') || el?.textContent?.trim().slice(0, 30) || el?.tagName;
      });
      stops.push(stop);
      if (stop === closeName) break;
    }
    return stops;
  };

  for (const [screen, responses, first, close] of [
    ['the main frame', { current_session: signedIn, get_library: [{ id: 'nebula', display_name: 'Nebula Drift' }], check_for_updates: { kind: 'up_to_date', version: '1' }, get_tray_status: { usable: false } }, 'main-button', 'Quit Launcher'],
    ['the sign-in screen', { current_session: { authenticated: false, user_handle: null } }, 'Log in', 'Hide to system tray'],
  ]) {
    test(`on ${screen} Tab reaches the content before the window's own controls`, async () => {
      const { page, problems } = await openPage(suite.browser.context, suite.app.url, { scenario: { responses } });
      await (first === 'main-button' ? page.getByTestId('main-button').filter({ hasText: 'Launch' }) : page.getByRole('button', { name: first })).waitFor();
      await page.getByRole('button', { name: close }).waitFor();
      const stops = await tabStops(page, close);
      assert.notEqual(stops[0], close, 'Enter on the first stop must not close the window');
      assert.ok(stops.includes(first) && stops.indexOf(first) < stops.indexOf(close), stops.join(' > '));
      assert.deepEqual(problems, []);
      await page.close();
    });
  }

  const library = [
    { id: 'nebula', display_name: 'Nebula Drift' },
    { id: 'pellixV7qK2mZr8Xw3NtA', display_name: 'Pellix' },
    { id: 'custom-1', display_name: 'My Game', custom: true },
  ];
  const available = (installed, older = false) => ({ kind: 'available', installed_version: installed, available_version: '9', older });
  for (const [name, statuses, tooltip, dot] of [
    ['no update', { nebula: { kind: 'up_to_date', version: '1' }, pellixV7qK2mZr8Xw3NtA: { kind: 'up_to_date', version: '2' } }, 'Downloads', false],
    ['one update', { nebula: available('1'), pellixV7qK2mZr8Xw3NtA: { kind: 'up_to_date', version: '2' } }, 'Downloads (1 update available)', true],
    ['two updates', { nebula: available('1'), pellixV7qK2mZr8Xw3NtA: available('2') }, 'Downloads (2 updates available)', true],
    ['a roll-back and a first install, which do not count', { nebula: available('10', true), pellixV7qK2mZr8Xw3NtA: available(null) }, 'Downloads', false],
  ]) {
    test(`the Downloads entry counts updates: ${name}`, async () => {
      const { page, problems } = await openPage(suite.browser.context, suite.app.url, {
        scenario: { responses: { current_session: signedIn, get_library: library } },
        setup: (fake, data) => fake.handle('check_for_updates', (args) => data[args.gameId] ?? { kind: 'custom' }),
        data: statuses,
      });
      const downloads = page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: /^Downloads/ });
      await downloads.waitFor();
      await waitFor(page, (n) => window.__FAKE__.callsOf('check_for_updates').length >= n, library.length);
      // A tooltip only where it says more than the label: none that repeats it over the next row.
      if (tooltip === 'Downloads') await waitFor(page, (n) => window.__FAKE__.callsOf('list_apps').length >= n, 1);
      else await waitFor(page, (expected) => document.querySelector('nav button[title^="Downloads"]')?.title === expected, tooltip);
      assert.equal(await downloads.getAttribute('title'), tooltip === 'Downloads' ? null : tooltip);
      assert.equal(await page.getByTestId('updates-dot').count(), dot ? 1 : 0);
      assert.equal(await page.getByRole('button', { name: 'Friends & Chat' }).getAttribute('title'), null);
      assert.equal(await page.getByRole('list', { name: 'Library' }).getByRole('button', { name: 'Nebula Drift', pressed: true }).count(), 1);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

describe('listeners', () => {
  for (const [name, resolveFirst] of [
    ['released before listen resolves', false],
    ['released after listen resolved', true],
  ]) {
    test(`the package-link listener ${name} is released exactly once`, async () => {
      const { page, problems } = await openPage(suite.browser.context, suite.app.url, {
        scenario: { responses: { current_session: signedIn }, heldListens: ['kiv-deep-link'] },
      });
      await page.getByRole('navigation', { name: 'Main' }).waitFor();
      await waitFor(page, () => window.__FAKE__.listenersOf('kiv-deep-link').length === 1);
      if (resolveFirst) {
        await page.evaluate(() => window.__FAKE__.releaseListens('kiv-deep-link'));
        await waitFor(page, () => window.__FAKE__.listenersOf('kiv-deep-link')[0].active);
      }
      // The session ends elsewhere: the main frame, and its link intake with it, goes away.
      await page.evaluate(() =>
        window.__FAKE__.emit('session-changed', { session: { authenticated: false, user_handle: null }, reason: 'expired' }),
      );
      await page.getByRole('alertdialog', { name: 'Signed out elsewhere' }).waitFor();
      await page.evaluate(() => window.__FAKE__.releaseListens('kiv-deep-link'));
      await waitFor(page, () => window.__FAKE__.listenersOf('kiv-deep-link')[0].releases > 0);
      await page.waitForTimeout(100);
      const state = await page.evaluate(() => ({
        listeners: window.__FAKE__.listenersOf('kiv-deep-link'),
        unlistens: window.__FAKE__.callsOf('plugin:event|unlisten').filter((a) => a.event === 'kiv-deep-link'),
        delivered: window.__FAKE__.emit('kiv-deep-link'),
      }));
      assert.deepEqual(state.listeners, [{ id: state.listeners[0].id, active: false, releases: 1 }]);
      assert.equal(state.unlistens.length, 1);
      assert.equal(state.delivered, 0);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

describe('toasts', () => {
  test('a fifth toast pushes out the oldest, and one with a shown id replaces it in place', async () => {
    const { page, problems } = await openPage(suite.browser.context, suite.harness.url);
    const region = page.getByRole('region', { name: 'Notifications' });
    await region.waitFor({ state: 'attached' });
    const texts = () => region.locator('[data-toast-id] p').allTextContents();
    await page.evaluate(() => {
      for (const message of ['one', 'two', 'three', 'four']) window.harness.showToast({ kind: 'info', message, duration: 0 });
    });
    assert.deepEqual(await texts(), ['one', 'two', 'three', 'four']);
    await page.evaluate(() => window.harness.showToast({ kind: 'error', message: 'five <b>bold</b>', duration: 0 }));
    assert.deepEqual(await texts(), ['two', 'three', 'four', 'five <b>bold</b>']);
    assert.equal(await region.locator('b').count(), 0);
    await page.evaluate(() => window.harness.showToast({ id: 'toast-3', kind: 'ok', message: 'three, done', duration: 0 }));
    assert.deepEqual(await texts(), ['two', 'three, done', 'four', 'five <b>bold</b>']);
    await region.getByRole('alert').getByRole('button', { name: 'Dismiss' }).click();
    assert.deepEqual(await texts(), ['two', 'three, done', 'four']);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('long paths', () => {
  // Where each line of the element's text but the last ends: the two characters around it.
  const lineEnds = (page, selector) =>
    page.evaluate((sel) => {
      const element = document.querySelector(sel);
      const text = element.textContent;
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      const range = document.createRange();
      const ends = [];
      let offset = 0;
      let top = null;
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        for (let i = 0; i < node.length; i++) {
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          const rect = range.getClientRects()[0];
          if (rect && rect.width > 0) {
            if (top !== null && rect.top > top + 1) ends.push({ at: offset + i, around: text.slice(offset + i - 1, offset + i + 1) });
            top = rect.top;
          }
        }
        offset += node.length;
      }
      return ends;
    }, selector);

  test("a toast's folder path wraps between its folders, never inside a name", async () => {
    const { page, problems } = await openPage(suite.browser.context, suite.harness.url);
    await page.getByRole('region', { name: 'Notifications' }).waitFor({ state: 'attached' });
    const path = '/home/adalovelace/.local/share/OrvaneLibrary/nebuladrift';
    const message = `Install failed: Not enough disk space to install into ${path}: the install needs 7.00 MiB more and 3.00 MiB is free. Free some space, then try again.`;
    await page.evaluate((m) => window.harness.showToast({ kind: 'error', message: m, duration: 0 }), message);
    await page.getByRole('alert').filter({ hasText: 'OrvaneLibrary' }).waitFor();
    const ends = await lineEnds(page, '[data-toast-id] p');
    const start = message.indexOf(path);
    const inPath = ends.filter((e) => e.at > start && e.at < start + path.length);
    assert.ok(inPath.length > 0, `the path is wider than the toast: ${JSON.stringify(ends)}`);
    for (const e of ends) assert.match(e.around, /^[ /]/, `a line ends inside "${message.slice(e.at - 8, e.at + 8)}"`);
    assert.equal(await page.locator('[data-toast-id] p').textContent(), message, 'the text itself is unchanged');
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('templates', () => {
  test('a project from a local template: the template asks once, its packages are settled, the summary says what came', async () => {
    const item = { name: 'com.ada.tools', origin: 'third-party', who: 'https://ada.test/index.json', key: 'repo:https://ada.test/index.json' };
    const definition = { kivTemplate: 1, id: 'com.pellix.template.world', displayName: 'My world', base: 'com.pellix.template.world', kivDependencies: { 'com.ada.tools': '^1' }, repositories: [] };
    const { page, problems } = await openPage(suite.browser.context, `${suite.harness.url}#templates`, {
      scenario: {
        responses: {
          kiv_templates: {
            packages: [{ name: 'com.pellix.template.world', displayName: 'Pellix world', version: '2.0.0', origin: 'official', unity: '6000.5', description: 'A <b>world</b>' }],
            definitions: [{ id: 'com.pellix.template.world', path: '/home/ada/.kiv/templates/com.pellix.template.world', definition, error: null }],
            warnings: [],
          },
          kiv_project_change: { status: 'applied', installed: [['com.ada.tools', '1.4.0']], removed: [], unchanged: 0, upmSet: [], upmRemoved: [], legacyRemoved: [], warnings: [] },
        },
      },
      setup: (fake, item) => {
        fake.handle('kiv_create_project', (a) => ({
          status: 'created', path: `/home/ada/Unity/${a.request.name}`, template: a.request.template, templateVersion: '0.0.0-local', imports: [], warnings: [],
          editor: { version: '6000.5.9f1', revision: null, installed: '/opt/unity/6000.5.9f1', hubInstallUrl: null },
          resolve: { status: 'needsApproval', items: [item] },
        }));
      },
      data: item,
    });
    await page.getByText('com.pellix.template.world on com.pellix.template.world . 1 package').waitFor();
    assert.equal(await page.locator('b').count(), 0, 'a description is text');
    const mine = page.getByText('My world', { exact: true }).locator('xpath=../..');
    await mine.getByRole('button', { name: 'New project' }).click();

    const dialog = page.getByRole('dialog', { name: 'New project' });
    const radios = dialog.getByRole('radio');
    await waitFor(page, () => document.querySelectorAll('[role=dialog] input[type=radio]').length === 3);
    // The listed package and the local template share the id; the one asked for is the listed one first.
    assert.deepEqual(await radios.evaluateAll((rs) => rs.map((r) => r.checked)), [true, false, false]);
    const name = dialog.getByRole('textbox', { name: 'Project name' });
    assert.equal(await name.evaluate((el) => el === document.activeElement), true, 'the name starts focused');
    await dialog.getByText('your template, on com.pellix.template.world').click();
    assert.deepEqual(await radios.evaluateAll((rs) => rs.map((r) => r.checked)), [false, false, true]);
    await name.fill('Island');
    await dialog.getByText('/home/ada/Unity/Island', { exact: true }).waitFor();
    await shot(page, 'new-project');
    await dialog.getByRole('button', { name: 'Create' }).click();

    const done = page.getByRole('dialog', { name: 'Project created' });
    // Named as it was picked: the local template, not the listed package of the same id.
    await done.getByText('Created from My world 0.0.0-local at').waitFor();
    await done.getByText('Installed com.ada.tools 1.4.0.').waitFor();
    await done.getByText('Unity 6000.5.9f1 is installed.').waitFor();
    await shot(page, 'new-project-created');
    const calls = await page.evaluate(() => [window.__FAKE__.callsOf('kiv_create_project'), window.__FAKE__.callsOf('kiv_project_change'), window.harness.prompts]);
    assert.deepEqual(calls, [
      [{ request: { template: 'com.pellix.template.world', parentDir: '/home/ada/Unity/', name: 'Island', unity: null, approve: [] } }],
      [{ path: '/home/ada/Unity/Island', op: { kind: 'resolve' }, approve: [item.key] }],
      [[item]],
    ]);
    await done.getByRole('button', { name: 'Open project' }).click();
    assert.deepEqual(await page.evaluate(() => window.harness.created), ['/home/ada/Unity/Island']);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('dialogs', () => {
  const request = (signed) => ({
    requestId: signed ? 7 : 8,
    identity: {
      pid: 4242, startedAt: 1, imagePath: '/opt/unity/Unity', imageName: 'Unity', commandLine: '', projectPathFromCommandLine: null,
      sameLogonSession: true, sameUser: true,
      signature: signed ? { state: 'verified', signer: 'Unity Technologies' } : { state: 'unsigned', reason: 'it carries no signature' },
    },
    purpose: null, clientName: 'pellix-sdk', clientVersion: '1.0', projectPathClaimed: null, projectNameClaimed: null, canAlwaysAllow: true, receivedAt: 1,
  });

  // Each dialog: how it opens, the control that takes the focus then (when it names one), and
  // how it is closed. Tab stays inside, also Shift+Tab as WebKitGTK on X sends it. Dialogs
  // opened from a button give the focus back to it; the prompts that open by themselves give it
  // back to the field that had it.
  const dialogs = [
    ['Game options', null, 'Escape'],
    ['Add a game', 'Executable', 'Escape'],
    ['Confirmation', 'Cancel', 'Escape'],
    ['Add repository', null, 'Escape'],
    ['Add package', 'Search packages', 'Escape'],
    ['Install package', null, 'Escape'],
    ['Migrate project', null, 'Escape'],
    ['Delete project', null, 'Escape'],
    ['Add exporter', null, 'Escape'],
    ['New project', null, 'Escape'],
    ['Template editor', null, 'Escape'],
    ['Publish template', null, 'Escape'],
    ['Publish package', null, 'Escape'],
    ['Save as template', null, 'Escape'],
    ['Set up Unity Accelerator', null, 'Escape'],
    ['Clear the Accelerator cache', null, 'Escape'],
    ['signed access request', 'Allow once', 'Refuse'],
    ['unsigned access request', 'Refuse', 'Refuse'],
    ['ended session', 'Sign in', 'Sign in'],
  ];
  for (const [name, first, closer] of dialogs) {
    test(`${name}: takes the focus, keeps Tab inside and gives the focus back`, async () => {
      const { page, problems } = await openPage(suite.browser.context, `${suite.harness.url}#dialogs`);
      const prompt = name.endsWith('request') || name === 'ended session';
      const opener = prompt ? page.getByRole('textbox', { name: 'Behind' }) : page.getByRole('button', { name: `Open ${name}` });
      await opener.waitFor();
      if (!prompt) {
        await opener.click();
      } else {
        await opener.focus();
        if (name === 'ended session') {
          await page.evaluate(() => window.__FAKE__.emit('session-changed', { session: { authenticated: false, user_handle: null }, reason: 'expired' }));
        } else {
          await page.evaluate((r) => window.__FAKE__.emit('peer-access-request', r), request(name.startsWith('signed')));
        }
      }
      await page.locator('[aria-modal="true"]').waitFor();
      await waitFor(page, () => {
        const el = document.activeElement;
        const dialog = document.querySelector('[aria-modal="true"]');
        return !!dialog && dialog.contains(el) && el !== dialog;
      });
      if (first) assert.equal((await focused(page)).name, first, 'the control that takes the focus');
      assert.equal(await focusEscapes(page), null, name);
      assert.equal(await unidentifiedShiftTab(page), null, `${name}: Shift+Tab without its key name`);
      if (closer === 'Escape') await page.keyboard.press('Escape');
      else await page.locator('[aria-modal="true"]').getByRole('button', { name: closer, exact: true }).click();
      await page.locator('[aria-modal="true"]').waitFor({ state: 'detached' });
      await waitFor(page, (p) => (p ? document.activeElement?.getAttribute('aria-label') === 'Behind' : document.activeElement?.tagName === 'BUTTON'), prompt);
      if (!prompt) assert.equal(await opener.evaluate((el) => el === document.activeElement), true, 'the focus is back on the opener');
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});
