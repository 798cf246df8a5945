// The library, game page and downloads, built, in headless Chromium against the fake bridge.
// Screenshots go to the tests' work folder.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { describe, test } from 'node:test';
import { openPage } from './browser.mjs';
import { callsOf, focusEscapes, focused, shot, useBrowser, waitFor, work } from './suite.mjs';

const signedIn = { authenticated: true, user_handle: 'ada#7' };
const noLogin = { api: { base_url: 'https://api.orvane.test' }, content: { branch: 'main' }, app_version: '0.6.37', require_login: false };
const library = [{ id: 'nebula', display_name: 'Nebula Drift' }];
const available = (installed, extra = {}) => ({
  kind: 'available',
  installed_version: installed,
  available_version: '2.0.0',
  install_size_bytes: 40960,
  download_size_bytes: 20480,
  ...extra,
});

// One file of five chunks: the first downloaded, the second already correct, three to come.
const twoChunksIn = [
  { kind: 'plan', files: [{ path: 'data.pak', size: 20480, chunks: 5, chunk_size: 4096, expected_changed: true }], removed: [] },
  { kind: 'stage', stage: 'Downloading', total_files: 1, total_bytes: 20480, total_chunks: 5 },
  { kind: 'file_started', path: 'data.pak', file_size: 20480, chunk_count: 5 },
  { kind: 'chunk', path: 'data.pak', bytes: 4096, bytes_done: 4096, source: 'downloaded' },
  { kind: 'chunk', path: 'data.pak', bytes: 4096, bytes_done: 8192, source: 'reused' },
];

const suite = useBrowser();

const emit = (page, events) => page.evaluate((list) => list.forEach((e) => window.__FAKE__.emit('update-progress', e)), events);

async function openGame(responses = {}, { setup = null, data = null } = {}) {
  const opened = await openPage(suite.browser.context, suite.app.url, {
    scenario: { responses: { current_session: signedIn, get_library: library, ...responses }, held: ['install_updates'] },
    setup,
    data,
  });
  return opened;
}

describe('the game page', () => {
  const mainButton = (page) => page.getByTestId('main-button');

  // The check's answer, what else is going on, and the main button that results.
  const rows = [
    ['an update', available('1.0.0'), {}, 'Update', false],
    ['a roll-back', available('3.0.0', { older: true }), {}, 'Roll back', false],
    ['a first install', available(null), {}, 'Install', false],
    ['an unfinished first install', available(null, { files_present: true }), {}, 'Resume install', false],
    ['a failed check', { kind: 'error', message: 'The store is unreachable.' }, {}, 'Retry', false],
    ['a check without a session', { kind: 'not_signed_in' }, {}, 'Checking…', true],
    ['an up-to-date game', { kind: 'up_to_date', version: '2.0.0' }, {}, 'Launch', false],
    ['an added game', { kind: 'custom' }, {}, 'Launch', false],
    ['a running game', { kind: 'up_to_date', version: '2.0.0' }, { running_games: ['nebula'] }, 'Running', true],
    ['an update of a running game', available('1.0.0'), { running_games: ['nebula'] }, 'Running', true],
  ];
  for (const [name, status, responses, label, disabled] of rows) {
    test(`main button for ${name}: "${label}"`, async () => {
      const { page, problems } = await openGame({ check_for_updates: status, ...responses });
      await waitFor(page, (text) => document.querySelector('[data-testid="main-button"]')?.textContent === text, label);
      assert.equal(await mainButton(page).isDisabled(), disabled);
      if (label === 'Running') assert.equal(await mainButton(page).getAttribute('title'), 'Close Nebula Drift to update, repair or launch it again');
      assert.deepEqual(problems, []);
      await page.close();
    });
  }

  test("an up-to-date game shows its channel and version; an added game neither", async () => {
    const { page, problems } = await openGame({
      get_library: [...library, { id: 'custom-1', display_name: 'My Game', custom: true }],
      check_for_updates: { kind: 'up_to_date', version: '2.0.0' },
      get_selected_branch: 'beta',
    });
    await page.getByTestId('status-text').filter({ hasText: 'Up to date' }).waitFor();
    // Held at the window's foot over the cards that scroll under it, the bar lets none of them show through.
    assert.equal(await page.getByTestId('status-bar').evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(0, 0, 0)');
    const figures = page.locator('p.type-field-label');
    await waitFor(page, () => [...document.querySelectorAll('p.type-mono')].some((p) => p.textContent === 'beta'));
    assert.deepEqual(await figures.allTextContents(), ['Channel', 'Version']);
    assert.deepEqual(await callsOf(page, 'get_selected_branch'), [{ appId: 'nebula' }]);
    assert.equal(await page.getByRole('region', { name: 'Latest update' }).getByText('2.0.0').count(), 1);
    await page.evaluate(() => window.__FAKE__.respond('check_for_updates', { kind: 'custom' }));
    await page.getByRole('list', { name: 'Library' }).getByRole('button', { name: 'My Game' }).click();
    await page.getByRole('heading', { name: 'My Game', level: 1 }).waitFor();
    await page.getByRole('region', { name: 'Latest update' }).waitFor({ state: 'detached' });
    assert.equal(await page.getByText('Channel').count(), 0, 'an added game has no channel');
    assert.equal(await page.getByTestId('status-bar').count(), 0, 'nor a status to tell');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('signed out, the page offers to sign in', async () => {
    const { page, problems } = await openPage(suite.browser.context, suite.app.url, { scenario: { responses: { get_config: noLogin } } });
    await page.getByText('Sign in to see your library.').waitFor();
    const signIn = page.getByRole('main').getByRole('button', { name: 'Sign in' });
    await signIn.click();
    await waitFor(page, () => window.__FAKE__.callsOf('begin_login').length === 1);
    // The sign-in dialog over the frame keeps the focus, and gives it back when closed.
    await page.getByRole('dialog', { name: 'Finish in your browser' }).waitFor();
    assert.equal((await focused(page)).inside, true, 'the dialog takes the focus');
    assert.equal(await focusEscapes(page, { presses: 6 }), null);
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    assert.equal(await signIn.evaluate((b) => b === document.activeElement), true, 'the focus is back on Sign in');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('"Retry" checks again, fresh', async () => {
    const { page, problems } = await openGame({ check_for_updates: { kind: 'error', message: 'The store is unreachable.' } });
    await page.getByText('Update check failed: The store is unreachable.').waitFor();
    await page.evaluate((s) => window.__FAKE__.respond('check_for_updates', s), available('1.0.0'));
    await mainButton(page).click();
    await waitFor(page, () => document.querySelector('[data-testid="main-button"]')?.textContent === 'Update');
    // The library's own re-check of the shown game follows, not fresh.
    assert.deepEqual((await callsOf(page, 'check_for_updates')).filter((c) => c.fresh), [{ gameId: 'nebula', fresh: true }]);
    assert.equal(await page.getByTestId('status-text').textContent(), 'Update available: 1.0.0 → 2.0.0 (20.0 KiB download)');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('at 800x600 nothing lies over the buttons of the download details', async () => {
    const { page, problems } = await openGame({ check_for_updates: available('1.0.0') });
    await page.setViewportSize({ width: 800, height: 600 });
    await mainButton(page).filter({ hasText: 'Update' }).click();
    await emit(page, twoChunksIn);
    await page.getByRole('button', { name: 'Pause' }).waitFor();
    const uncovered = await page.evaluate(() =>
      ['Pause', 'Cancel'].map((name) => {
        const button = [...document.querySelectorAll('button')].find((b) => b.textContent === name);
        const r = button.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.bottom - 2);
        return `${name}: ${r.bottom <= innerHeight && button.contains(hit) ? 'in view' : `under ${hit?.closest('[data-testid]')?.getAttribute('data-testid') ?? hit?.tagName}`}`;
      }),
    );
    assert.deepEqual(uncovered, ['Pause: in view', 'Cancel: in view']);
    assert.equal(await page.evaluate(() => document.querySelector('main').scrollTop), 0, 'without scrolling');
    await shot(page, 'game-updating-small');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a status line longer than the window wraps and is read whole', async () => {
    const message = `An update check is already in progress in ${'/home/ada/.local/share/Orvane Launcher/library/nebula/'.repeat(3)}; try again once it has finished.`;
    const { page, problems } = await openGame({ check_for_updates: { kind: 'error', message } });
    await page.setViewportSize({ width: 800, height: 600 });
    const line = page.getByTestId('status-text');
    await line.filter({ hasText: 'try again once it has finished.' }).waitFor();
    const shown = await line.evaluate((e) => ({ cut: e.scrollWidth > e.clientWidth || getComputedStyle(e).textOverflow === 'ellipsis', lines: Math.round(e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight)) }));
    assert.deepEqual({ cut: shown.cut, wraps: shown.lines > 1 }, { cut: false, wraps: true });
    await shot(page, 'game-long-status');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a game not installed yet says so in its status line, with the version it would install', async () => {
    const { page, problems } = await openGame({ check_for_updates: available(null) });
    await waitFor(page, () => document.querySelector('[data-testid="main-button"]')?.textContent === 'Install');
    assert.equal(await page.getByTestId('status-text').textContent(), 'Not installed: 2.0.0 available (20.0 KiB download)');
    await shot(page, 'game-not-installed');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a repair started from the game options says what it fixed on the game page', async () => {
    const { page, problems } = await openGame({ check_for_updates: { kind: 'up_to_date', version: '2.0.0' } });
    await page.getByRole('button', { name: 'Game options' }).click();
    const dialog = page.getByRole('dialog', { name: 'Game options - Nebula Drift' });
    await dialog.getByRole('navigation', { name: 'Options sections' }).getByRole('button', { name: 'Manage install' }).click();
    await dialog.getByRole('button', { name: 'Repair files' }).click();
    await waitFor(page, () => window.__FAKE__.callsOf('install_updates').length === 1);
    await emit(page, [
      { kind: 'stage', stage: 'Downloading', total_files: 2, total_bytes: 8192, total_chunks: 2 },
      { kind: 'file_skipped', path: 'a.pak', reason: 'up_to_date', bytes: 4096, bytes_done: 4096 },
      { kind: 'chunk', path: 'b.pak', bytes: 4096, bytes_done: 8192, source: 'downloaded' },
      { kind: 'file_completed', path: 'b.pak' },
      { kind: 'network', bytes_received: 4096 },
    ]);
    await page.evaluate(() => {
      window.__FAKE__.respond('install_updates', { version: '2.0.0', up_to_date_before: true, paused: false, discarded: false });
      window.__FAKE__.release('install_updates');
    });
    const card = page.getByRole('region', { name: 'Finished' });
    await card.getByText('Repaired 1 file').waitFor();
    assert.match(await card.textContent(), /1 of 2 files already correct, 1 repaired/);
    assert.equal(await page.getByTestId('status-text').textContent(), 'Up to date');
    await shot(page, 'game-repaired');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('while an install runs the button shows its mode and percent, and "Resume install" checks afresh first', async () => {
    const { page, problems } = await openGame({ check_for_updates: available(null, { files_present: true }) });
    await waitFor(page, () => document.querySelector('[data-testid="main-button"]')?.textContent === 'Resume install');
    await mainButton(page).click();
    await waitFor(page, () => window.__FAKE__.callsOf('install_updates').length === 1);
    assert.deepEqual((await callsOf(page, 'check_for_updates')).filter((c) => c.fresh), [{ gameId: 'nebula', fresh: true }], 'verification asks afresh first');
    assert.equal(await mainButton(page).textContent(), 'Installing…');
    assert.equal(await mainButton(page).isDisabled(), true);
    await emit(page, [...twoChunksIn, { kind: 'network', bytes_received: 4096 }]);
    await waitFor(page, () => document.querySelector('[data-testid="main-button"]')?.textContent === 'Installing… 40%');
    const panel = page.getByRole('region', { name: 'Download' });
    await panel.waitFor();
    assert.match(await panel.getByTestId('download-figures').textContent(), /4\.00 KiB downloaded.*8\.00 KiB \/ 20\.0 KiB ready.*0 \/ 1 files/);
    // A first install, in the map's words too: nothing is being updated.
    const map = page.getByRole('region', { name: 'Chunk map install progress' });
    await map.getByTestId('chunk-map-line').filter({ hasText: '5 chunks' }).waitFor();
    await waitFor(page, () => document.querySelector('[data-testid="chunk-map-status"]')?.textContent === 'Installing, 40% processed. 0 / 1 files ready.');
    await shot(page, 'game-installing');
    // Inspection: the pointer over the first block, then the keyboard one block on.
    const canvas = map.getByRole('img', { name: /^Chunk map\. Installing\. Page 1 of 1\.$/ });
    await canvas.hover({ position: { x: 5, y: 5 } });
    await map.getByTestId('chunk-map-line').filter({ hasText: 'data.pak, chunk 1 / 5, Downloaded' }).waitFor();
    await canvas.focus();
    await page.keyboard.press('ArrowDown');
    await waitFor(page, () => document.querySelector('[data-testid="chunk-map-status"]')?.textContent === 'data.pak, chunk 2 / 5, Unchanged');
    await page.keyboard.press('End');
    await map.getByTestId('chunk-map-line').filter({ hasText: 'data.pak, chunk 5 / 5, Waiting' }).waitFor();
    await canvas.blur();
    await map.getByTestId('chunk-map-line').filter({ hasText: '5 chunks' }).waitFor();
    await page.getByRole('button', { name: 'Hide download details' }).click();
    await panel.waitFor({ state: 'detached' });
    assert.match(await page.getByTestId('status-text').textContent(), /^Installing Nebula Drift$/);
    await page.getByRole('button', { name: 'Show download details' }).click();
    await panel.waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('after a session ends', () => {
  test("a library answer that arrives late leaves the signed-out screen empty", async () => {
    const { page, problems } = await openPage(suite.browser.context, suite.app.url, {
      scenario: {
        responses: { get_config: noLogin, current_session: signedIn, get_library: library, check_for_updates: available('1.0.0') },
        held: ['get_library', 'fetch_profile'],
      },
    });
    await waitFor(page, () => window.__FAKE__.callsOf('get_library').length === 1);
    await page.evaluate(() =>
      window.__FAKE__.emit('session-changed', { session: { authenticated: false, user_handle: null }, reason: 'expired' }),
    );
    await page.getByRole('alertdialog', { name: 'Signed out elsewhere' }).waitFor();
    await page.evaluate(() => {
      window.__FAKE__.release('get_library');
      window.__FAKE__.release('fetch_profile');
    });
    await waitFor(page, () => document.readyState === 'complete');
    await page.waitForTimeout(300);
    const nav = page.getByRole('navigation', { name: 'Main' });
    assert.equal(await nav.getByRole('list', { name: 'Library' }).getByRole('button').count(), 0);
    await nav.getByText('Sign in to see your games').waitFor();
    assert.equal(await page.getByText('Nebula Drift').count(), 0);
    assert.deepEqual(await callsOf(page, 'check_for_updates'), [], "nobody's games are checked");
    assert.equal(await nav.getByRole('button', { name: 'Sign in' }).count(), 1, 'the profile button offers to sign in');
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('one install at a time', () => {
  test('a double click on "Resume install" starts one install, and the page keeps showing it with "Pause"', async () => {
    const { page, problems } = await openPage(suite.browser.context, suite.app.url, {
      scenario: { responses: { current_session: signedIn, get_library: library, check_for_updates: available(null, { files_present: true }) } },
      // The launcher refuses a second install while one runs; the first never answers here.
      setup: (fake) => {
        let running = false;
        fake.handle('install_updates', () => {
          if (running) return Promise.reject('An install is already running.');
          running = true;
          return new Promise(() => {});
        });
      },
    });
    const button = page.getByTestId('main-button');
    await button.filter({ hasText: 'Resume install' }).waitFor();
    // The resume checks afresh first; the second click lands while that check is still out.
    await page.evaluate(() => window.__FAKE__.hold('check_for_updates'));
    await button.dblclick();
    assert.equal(await button.isDisabled(), true, 'disabled from the click');
    await page.evaluate(() => window.__FAKE__.release('check_for_updates'));
    await waitFor(page, () => window.__FAKE__.callsOf('install_updates').length >= 1);
    const panel = page.getByRole('region', { name: 'Download' });
    await panel.getByRole('button', { name: 'Pause' }).waitFor();
    await page.waitForTimeout(300);
    assert.equal((await callsOf(page, 'install_updates')).length, 1);
    assert.equal((await callsOf(page, 'check_for_updates')).filter((c) => c.fresh).length, 1, 'one fresh check before the one install');
    assert.equal(await panel.getByRole('button', { name: 'Pause' }).isEnabled(), true);
    assert.equal(await button.textContent(), 'Installing…');
    assert.equal(await page.getByRole('alert').filter({ hasText: 'Install failed' }).count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('a store that cannot be reached', () => {
  test('a game uninstalled from its options is offered neither to play nor as installed', async () => {
    const down = { kind: 'error', message: 'Could not reach the launcher API: GET /v1/client/manifest: connection refused' };
    const installed = { app_id: 'nebula', display_name: 'Nebula Drift', installed_version: '1.0.0', exists: true, size_bytes: 7392460, install_dir: '/g/nebula' };
    const { page, problems } = await openGame({ check_for_updates: down, list_apps: [installed] });
    const button = page.getByTestId('main-button');
    await button.filter({ hasText: 'Launch' }).waitFor();
    await page.getByTestId('beside-button').filter({ hasText: 'Retry' }).waitFor();
    await page.evaluate(() => window.__FAKE__.respond('list_apps', []));
    await page.getByRole('button', { name: 'Game options' }).click();
    const dialog = page.getByRole('dialog', { name: 'Game options - Nebula Drift' });
    await dialog.getByRole('navigation', { name: 'Options sections' }).getByRole('button', { name: 'Manage install' }).click();
    await dialog.getByRole('button', { name: 'Uninstall' }).click();
    await waitFor(page, () => window.__FAKE__.callsOf('uninstall_app').length === 1);
    await page.getByTestId('status-text').filter({ hasText: "Can't reach the Orvane store to check this game." }).waitFor();
    assert.equal(await button.textContent(), 'Retry');
    assert.equal(await page.getByTestId('beside-button').count(), 0);
    await page.getByRole('button', { name: /^Downloads/ }).click();
    const row = page.getByRole('list', { name: 'Library games' }).getByTestId('row-description');
    await row.filter({ hasText: /^Can't reach the store$/ }).waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('an install that fails', () => {
  test('on a disk that filled, the page says once how much room it needs, offers to resume and to discard', async () => {
    const dir = '/home/ada/.local/share/OrvaneLibrary/nebula';
    const full = `The disk is full: installing into ${dir} needs 12.0 KiB more, and 0 B is free. Free some space, then resume the install. The files downloaded so far take 8.00 KiB: "Discard downloaded files" on the game's page gives that room back.`;
    const { page, problems } = await openPage(suite.browser.context, suite.app.url, {
      scenario: { responses: { current_session: signedIn, get_library: library, check_for_updates: available(null) } },
      // The run wrote some files before the disk filled.
      setup: (fake, message) =>
        fake.handle('install_updates', (_args, f) => {
          f.respond('check_for_updates', {
            kind: 'available', installed_version: null, available_version: '2.0.0', install_size_bytes: 40960, download_size_bytes: 20480, files_present: true, room_needed_bytes: 12288,
          });
          return Promise.reject(message);
        }),
      data: full,
    });
    const button = page.getByTestId('main-button');
    await button.filter({ hasText: 'Install' }).click();
    await page.getByRole('alert').filter({ hasText: 'Install failed: the disk is full.' }).waitFor();
    const notice = page.getByTestId('discard-notice');
    await notice.filter({ hasText: "Nebula Drift didn't finish installing" }).waitFor();
    assert.doesNotMatch(await notice.textContent(), /KiB more/, 'the status line gives the room still needed');
    await button.filter({ hasText: 'Resume install' }).waitFor();
    assert.equal(await button.isDisabled(), false);
    assert.equal(
      await page.getByTestId('status-text').textContent(),
      'The disk is full: the install still needs 12.0 KiB more. Free some space, then choose Resume install.',
    );
    assert.equal((await page.locator('body').textContent()).match(/KiB more/g).length, 1, 'one figure, said once');
    await shot(page, 'game-install-failed');
    // Room was made: the resume asks afresh, then goes on with the install.
    await page.evaluate((s) => {
      window.__FAKE__.respond('check_for_updates', s);
      window.__FAKE__.handle('install_updates', () => new Promise(() => {}));
    }, available(null, { files_present: true }));
    await button.click();
    await waitFor(page, () => window.__FAKE__.callsOf('install_updates').length === 2);
    assert.deepEqual((await callsOf(page, 'check_for_updates')).filter((c) => c.fresh).length, 1, 'the resume asked afresh');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('with its files on disk, the files can be discarded', async () => {
    const { page, problems } = await openPage(suite.browser.context, suite.app.url, {
      scenario: { responses: { current_session: signedIn, get_library: library, check_for_updates: available(null) } },
      setup: (fake) =>
        fake.handle('install_updates', (_args, f) => {
          f.respond('check_for_updates', { kind: 'available', installed_version: null, available_version: '2.0.0', install_size_bytes: 40960, download_size_bytes: 20480, files_present: true });
          return Promise.reject('The disk is full.');
        }),
    });
    const button = page.getByTestId('main-button');
    await button.filter({ hasText: 'Install' }).click();
    const notice = page.getByTestId('discard-notice');
    await notice.filter({ hasText: "Nebula Drift didn't finish installing" }).waitFor();
    await page.evaluate((s) => window.__FAKE__.respond('check_for_updates', s), available(null));
    await notice.getByRole('button', { name: 'Discard downloaded files' }).click();
    await notice.waitFor({ state: 'detached' });
    assert.deepEqual(await callsOf(page, 'discard_partial_install'), [{ gameId: 'nebula' }]);
    await button.filter({ hasText: 'Install' }).waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('the chunk map', () => {
  test('draws each chunk of a small known install in the colour of its state', async () => {
    const { page, problems } = await openGame({ check_for_updates: available(null) });
    await page.getByTestId('main-button').filter({ hasText: 'Install' }).click();
    await emit(page, twoChunksIn);
    const map = page.getByRole('region', { name: 'Chunk map install progress' });
    await map.getByTestId('chunk-map-line').filter({ hasText: '5 chunks' }).waitFor();
    // A first install's legend says what it does.
    await waitFor(page, () => document.querySelector('[aria-label="Chunk map legend"]')?.textContent.includes('Downloaded'));
    const legend = await map.getByRole('list', { name: 'Chunk map legend' }).getByRole('listitem').allTextContents();
    assert.deepEqual(legend, ['Waiting', 'Downloaded', 'Unchanged']);
    const drawn = await page.evaluate(async () => {
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const canvas = document.querySelector('[aria-label="Chunk map install progress"] canvas');
      const { data, width, height } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      const hex = (i) => '#' + [data[i], data[i + 1], data[i + 2]].map((v) => v.toString(16).padStart(2, '0')).join('').toUpperCase();
      const seen = {};
      for (let y = 0; y < height; y++) {
        for (let x = 0; x < width; x++) {
          const c = hex((y * width + x) * 4);
          seen[c] ??= { n: 0, xs: 0 };
          seen[c].n += 1;
          seen[c].xs += x;
        }
      }
      return { seen, width, height };
    });
    const of = (colour) => drawn.seen[colour] ?? { n: 0, xs: 0 };
    const downloaded = of('#E7CB72');
    const unchanged = of('#4779A8');
    const waiting = of('#A3ADB9');
    assert.ok(downloaded.n > 0, 'the downloaded chunk is drawn');
    assert.equal(unchanged.n, downloaded.n, 'blocks of one size');
    assert.ok(waiting.n > 0 && waiting.n < 3 * downloaded.n, 'three waiting chunks, outlined only');
    // Blocks run left to right in file order.
    const meanX = (c) => c.xs / c.n;
    assert.ok(meanX(downloaded) < meanX(unchanged) && meanX(unchanged) < meanX(waiting));
    // Reached from the keyboard, the map shows where the focus is.
    for (let i = 0; i < 40 && !(await page.evaluate(() => document.activeElement?.tagName === 'CANVAS')); i++) await page.keyboard.press('Tab');
    const ring = await page.evaluate(() => {
      const box = document.activeElement.parentElement;
      const cs = getComputedStyle(box);
      return { style: cs.outlineStyle, width: cs.outlineWidth };
    });
    assert.deepEqual(ring, { style: 'solid', width: '2px' });
    const known = new Set(['#E7CB72', '#4779A8', '#A3ADB9', '#080C15']);
    const stray = Object.entries(drawn.seen).filter(([c]) => !known.has(c));
    assert.deepEqual(stray, [], 'nothing but the three states on the background');
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('at the smallest window, 1100 × 720', () => {
  const screenshots = resolve(process.env.ORVANE_UI_SCREENSHOTS ?? join(work, 'screenshots'));
  const longName = 'Gypsy Quay: the Jupiter Sprawl, a Very Long Title Indeed';
  // Where a heading's glyphs reach against the box that clips them.
  const inkOf = (el) => {
    const cs = getComputedStyle(el);
    const ctx = document.createElement('canvas').getContext('2d');
    ctx.font = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
    const m = ctx.measureText(el.textContent);
    const r = el.getBoundingClientRect();
    const lineHeight = parseFloat(cs.lineHeight);
    const baseline = r.top + parseFloat(cs.paddingTop) + (lineHeight - (m.fontBoundingBoxAscent + m.fontBoundingBoxDescent)) / 2 + m.fontBoundingBoxAscent;
    return { inkTop: baseline - m.actualBoundingBoxAscent, inkBottom: baseline + m.actualBoundingBoxDescent, top: r.top, bottom: r.bottom };
  };

  test('the game page, installed apps and downloads show whole descenders, versions on one line, and whole errors', async () => {
    await mkdir(screenshots, { recursive: true });
    const statuses = { gypsy: available('0.9.0-beta.3'), comet: { kind: 'error', message: "Couldn't reach Orvane. Check your connection and try again. Please try again. Contact support if this keeps happening." } };
    const { page, problems } = await openGame(
      {
        get_library: [{ id: 'gypsy', display_name: longName }, { id: 'comet', display_name: 'Comet' }],
        get_settings: {
          default_install_dir: '/home/ada/Games',
          installed_apps: [
            { app_id: 'gypsy', display_name: longName, install_dir: '/home/ada/Games/gypsy', installed_version: '0.9.0-beta.3', last_updated_at: '2026-01-31T12:00:00+00:00', exists: true, size_bytes: 3145728 },
          ],
          bandwidth_cap_bytes_per_sec: null,
          notifications: {},
        },
        fetch_profile: { id: 'u', username: 'ada', name: 'Ada', picture: null, badges: [], tags: [] },
      },
      { setup: (fake, data) => fake.handle('check_for_updates', (a) => data[a.gameId] ?? { kind: 'custom' }), data: statuses },
    );
    await page.setViewportSize({ width: 1100, height: 720 });
    const heading = page.getByRole('heading', { level: 1 }).first();
    await page.getByTestId('status-text').filter({ hasText: 'Update available' }).waitFor();
    await page.evaluate(() => document.fonts.ready);
    const ink = await heading.evaluate(inkOf);
    assert.ok(ink.inkBottom <= ink.bottom + 0.5, `descenders reach ${ink.inkBottom}, the box ends at ${ink.bottom}`);
    assert.ok(ink.inkTop >= ink.top - 0.5, `ascenders reach ${ink.inkTop}, the box starts at ${ink.top}`);
    assert.equal(await heading.getAttribute('title'), longName, 'the cut title can be read whole');
    await page.screenshot({ path: join(screenshots, 'game-1100x720.png') });

    await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Library' }).click();
    const apps = page.getByRole('region', { name: 'Installed apps' });
    const version = apps.getByText('v0.9.0-beta.3');
    await version.waitFor();
    const lines = await version.evaluate((el) => ({ h: el.getBoundingClientRect().height, line: parseFloat(getComputedStyle(el).lineHeight) }));
    assert.ok(lines.h < lines.line * 1.5, `the version takes ${lines.h}px for a line of ${lines.line}px`);
    assert.equal(await apps.getByText(longName).getAttribute('title'), longName);
    await apps.screenshot({ path: join(screenshots, 'installed-apps-1100x720.png') });

    await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: /^Downloads/ }).click();
    const failed = page.getByTestId('row-comet').getByTestId('row-description');
    await failed.filter({ hasText: 'Update check failed:' }).waitFor();
    const cut = await failed.evaluate((el) => el.scrollWidth > el.clientWidth + 1);
    assert.equal(cut, false, 'the failed check reads whole');
    await page.screenshot({ path: join(screenshots, 'downloads-1100x720.png'), fullPage: true });
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('pause, resume and cancel', () => {
  const outcome = (patch) => ({ version: '', branch: 'main', install_dir: '/g/nebula', up_to_date_before: false, installed_version_after: null, paused: false, discarded: false, ...patch });
  const answer = (page, value) =>
    page.evaluate((v) => {
      window.__FAKE__.respond('install_updates', v);
      window.__FAKE__.release('install_updates');
      window.__FAKE__.hold('install_updates');
    }, value);

  test('send the right commands', async () => {
    const { page, problems } = await openGame({ check_for_updates: available('1.0.0') });
    const panel = page.getByRole('region', { name: 'Download' });
    await page.getByTestId('main-button').filter({ hasText: 'Update' }).click();
    await panel.waitFor();
    await emit(page, [{ kind: 'stage', stage: 'Downloading', total_files: 2, total_bytes: 100, total_chunks: 2 }]);

    // Pause: the native side is asked to stop and keep the files.
    await panel.getByRole('button', { name: 'Pause' }).click();
    await panel.getByRole('button', { name: 'Pausing…' }).waitFor();
    assert.equal(await panel.getByRole('button', { name: 'Cancel' }).isDisabled(), true);
    assert.deepEqual(await callsOf(page, 'cancel_install'), [{ discard: false }]);
    await answer(page, outcome({ paused: true }));
    await panel.getByRole('button', { name: 'Resume' }).waitFor();
    await page.getByTestId('status-text').filter({ hasText: 'Paused Nebula Drift' }).waitFor();
    await shot(page, 'game-paused');

    // Resume: the same install again.
    await panel.getByRole('button', { name: 'Resume' }).click();
    await panel.getByRole('button', { name: 'Pause' }).waitFor();
    assert.deepEqual(await callsOf(page, 'install_updates'), [
      { gameId: 'nebula', displayName: 'Nebula Drift' },
      { gameId: 'nebula', displayName: 'Nebula Drift' },
    ]);
    await panel.getByRole('button', { name: 'Pause' }).click();
    await answer(page, outcome({ paused: true }));
    await panel.getByRole('button', { name: 'Resume' }).waitFor();

    // Cancel while paused deletes through discard, without another install call.
    await panel.getByRole('button', { name: 'Cancel' }).click();
    await panel.waitFor({ state: 'detached' });
    assert.deepEqual(await callsOf(page, 'discard_partial_install'), [{ gameId: 'nebula' }]);
    assert.equal((await callsOf(page, 'install_updates')).length, 2);

    // Cancel while running asks for a discard; the answer ends the install.
    const checks = (await callsOf(page, 'check_for_updates')).length;
    await page.getByTestId('main-button').filter({ hasText: 'Update' }).click();
    await panel.getByRole('button', { name: 'Cancel' }).click();
    assert.deepEqual((await callsOf(page, 'cancel_install')).at(-1), { discard: true });
    await answer(page, outcome({ discarded: true }));
    await panel.waitFor({ state: 'detached' });
    await waitFor(page, (n) => window.__FAKE__.callsOf('check_for_updates').length > n, checks);
    assert.deepEqual(await callsOf(page, 'cancel_install'), [{ discard: false }, { discard: false }, { discard: true }]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('an install held while a game runs says so once, counts nothing before its plan, offers Cancel but no Pause, and keeps its initials', async () => {
    const { page, problems } = await openGame({ check_for_updates: available(null) });
    const panel = page.getByRole('region', { name: 'Download' });
    await page.getByTestId('main-button').filter({ hasText: 'Install' }).click();
    await panel.waitFor();
    await emit(page, [{ kind: 'held' }]);
    await panel.getByRole('heading', { name: 'Paused while a game is running' }).waitFor();
    // What the panel shows, less what only a screen reader hears.
    const seen = await panel.evaluate((el) => {
      const shown = el.cloneNode(true);
      shown.querySelectorAll('.sr-only').forEach((n) => n.remove());
      return shown.textContent;
    });
    assert.equal(seen.split('Paused while a game is running').length - 1, 1, seen);
    assert.equal(await page.getByTestId('chunk-map-line').textContent(), 'No file inventory yet');
    // Nothing is counted before the plan: no bytes, no percent, on the panel or the status line.
    assert.equal(await page.getByTestId('download-figures').textContent(), '');
    assert.equal(await panel.getByTestId('download-percent').count(), 0);
    assert.equal(await page.getByTestId('status-text').textContent(), 'Paused Nebula Drift while a game is running');
    assert.equal(await page.getByRole('progressbar', { name: 'Install progress' }).count(), 0);
    assert.equal(await panel.getByRole('button', { name: 'Pause' }).count(), 0);
    assert.equal(await panel.getByRole('button', { name: 'Cancel' }).isEnabled(), true);
    const row = page.getByRole('list', { name: 'Library' }).getByRole('button').filter({ hasText: 'Nebula Drift' });
    assert.equal(await row.getByText('ND', { exact: true }).isVisible(), true);
    assert.equal(await row.getByRole('progressbar').count(), 0);
    await shot(page, 'install-held');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a failed install says why in a toast, and its page and Downloads keep saying it until dismissed', async () => {
    const { page, problems } = await openGame({ check_for_updates: available('1.0.0') });
    await page.getByTestId('main-button').filter({ hasText: 'Update' }).click();
    await page.evaluate(() => {
      window.__FAKE__.fail('install_updates', 'fetch version manifest');
      window.__FAKE__.release('install_updates');
    });
    await page.getByRole('alert').filter({ hasText: 'Update failed: fetch version manifest' }).waitFor();
    await page.getByTestId('main-button').filter({ hasText: 'Update' }).waitFor();
    // The toast goes, as it does by itself; the game page still says why.
    await page.getByRole('region', { name: 'Notifications' }).getByRole('button', { name: 'Dismiss' }).click();
    await page.getByRole('alert').filter({ hasText: 'Update failed' }).waitFor({ state: 'detached' });
    const notice = page.getByTestId('discard-notice');
    await notice.filter({ hasText: "The update of Nebula Drift didn't finish" }).filter({ hasText: 'fetch version manifest' }).waitFor();
    await page.getByRole('button', { name: /^Downloads/ }).click();
    const failed = page.getByTestId('failure-nebula');
    await failed.filter({ hasText: "The update of Nebula Drift didn't finish" }).filter({ hasText: 'fetch version manifest' }).waitFor();
    await shot(page, 'downloads-failed');
    await failed.getByRole('button', { name: 'Dismiss' }).click();
    await failed.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Open Nebula Drift' }).click();
    await page.getByTestId('main-button').filter({ hasText: 'Update' }).waitFor();
    assert.equal(await notice.count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('the speed limit', () => {
  async function openPanel(setup) {
    const opened = await openGame({ check_for_updates: available('1.0.0') }, { setup });
    await opened.page.getByTestId('main-button').filter({ hasText: 'Update' }).click();
    const panel = opened.page.getByRole('region', { name: 'Download' });
    await panel.waitFor();
    return { ...opened, panel };
  }

  test('takes KiB/s and MiB/s and refuses less than 16 KiB/s', async () => {
    const { page, problems, panel } = await openPanel(null);
    const box = panel.getByRole('checkbox', { name: 'Speed limit' });
    const field = panel.getByRole('textbox', { name: 'Speed limit' });
    const unit = panel.getByRole('combobox', { name: 'Speed limit unit' });
    await waitFor(page, () => !document.querySelector('input[type="checkbox"]').disabled);
    assert.equal(await field.isDisabled(), true);
    assert.equal(await field.getAttribute('placeholder'), 'Unlimited');
    assert.deepEqual(await unit.locator('option').allTextContents(), ['KiB/s', 'MiB/s']);

    await box.click();
    await waitFor(page, () => window.__FAKE__.callsOf('set_bandwidth_cap').length === 1);
    assert.deepEqual(await callsOf(page, 'set_bandwidth_cap'), [{ bytesPerSec: 1048576 }]);
    await waitFor(page, () => document.querySelector('input[aria-label="Speed limit"]')?.value === '1');
    assert.equal(await unit.inputValue(), 'M');

    // The same number in the other unit: 1 KiB/s is below the minimum.
    await unit.selectOption('K');
    await panel.getByText('Minimum is 16 KiB/s.').waitFor();
    await field.fill('15');
    await field.press('Enter');
    await panel.getByText('Minimum is 16 KiB/s.').waitFor();
    await field.fill('abc');
    await field.press('Enter');
    await panel.getByText('Enter a positive number.').waitFor();
    assert.equal((await callsOf(page, 'set_bandwidth_cap')).length, 1, 'refused entries send nothing');

    await field.fill('16');
    await field.press('Enter');
    await waitFor(page, () => window.__FAKE__.callsOf('set_bandwidth_cap').length === 2);
    assert.deepEqual((await callsOf(page, 'set_bandwidth_cap')).at(-1), { bytesPerSec: 16384 });
    await field.press('Enter');
    await field.blur();
    await page.waitForTimeout(200);
    assert.equal((await callsOf(page, 'set_bandwidth_cap')).length, 2, 'an unchanged cap is not sent');
    await field.fill('2.5');
    await unit.selectOption('M');
    await waitFor(page, () => window.__FAKE__.callsOf('set_bandwidth_cap').length === 3);
    await page.waitForTimeout(200);
    assert.deepEqual((await callsOf(page, 'set_bandwidth_cap')).slice(2), [{ bytesPerSec: 2621440 }], 'sent once');
    await shot(page, 'speed-limit');

    await box.click();
    await waitFor(page, () => window.__FAKE__.callsOf('set_bandwidth_cap').length === 4);
    assert.deepEqual((await callsOf(page, 'set_bandwidth_cap')).at(-1), { bytesPerSec: null });
    await box.click();
    await waitFor(page, () => window.__FAKE__.callsOf('set_bandwidth_cap').length === 5);
    assert.deepEqual((await callsOf(page, 'set_bandwidth_cap')).at(-1), { bytesPerSec: 2621440 }, 'back to the last cap held');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("under a 300 KiB/s cap the graph's scale stops at the cap, the limiter's first burst drawn at its top", async () => {
    const cap = 300 * 1024;
    // The setup runs in the page: the cap is written out there.
    const { page, problems, panel } = await openPanel((fake) => fake.respond('get_settings', { bandwidth_cap_bytes_per_sec: 307200, notifications: {} }));
    await emit(page, [{ kind: 'stage', stage: 'Downloading', total_files: 1, total_bytes: 8 << 20, total_chunks: 2 }]);
    // The capped rate as network events every 100 ms of the page's time.
    await page.evaluate((perTick) => {
      let sent = 0;
      window.__burst = (bytes) => (sent += bytes);
      setInterval(() => window.__FAKE__.emit('update-progress', { kind: 'network', bytes_received: (sent += perTick) }), 100);
    }, cap / 10);
    const rate = panel.getByTestId('rate-download');
    await waitFor(page, () => /KiB\/s$/.test(document.querySelector('[data-testid="rate-download"]').textContent));
    // The 4 MiB the limiter lets through at once.
    await page.evaluate(() => window.__burst(4 << 20));
    await waitFor(page, () => /MiB\/s$/.test(document.querySelector('[data-testid="rate-download"]').textContent));
    await waitFor(page, () => /KiB\/s$/.test(document.querySelector('[data-testid="rate-download"]').textContent));
    const labels = () => page.evaluate(() => [...document.querySelectorAll('svg[aria-label^="Download and disk write"] text')].map((t) => t.textContent));
    assert.deepEqual((await labels()).slice(0, 4), ['100 KiB/s', '200 KiB/s', '300 KiB/s', '400 KiB/s']);
    assert.match(await rate.textContent(), /KiB\/s$/);
    await shot(page, 'download-graph-capped');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('tabbing through the field without typing saves nothing, even where it shows a rounded cap', async () => {
    // 5 MiB/s reads "5.24" MB/s: leaving the field untouched must not save 5,240,000.
    const opened = await openGame(
      { check_for_updates: available('1.0.0'), get_settings: { bandwidth_cap_bytes_per_sec: 5242880, notifications: {} } },
      { setup: () => localStorage.setItem('orvane.unitSystem', 'decimal') },
    );
    const { page, problems } = opened;
    await page.getByTestId('main-button').filter({ hasText: 'Update' }).click();
    const panel = page.getByRole('region', { name: 'Download' });
    const field = panel.getByRole('textbox', { name: 'Speed limit' });
    await waitFor(page, () => document.querySelector('input[aria-label="Speed limit"]')?.value === '5.24');
    await field.focus();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    await page.waitForTimeout(200);
    assert.deepEqual(await callsOf(page, 'set_bandwidth_cap'), []);
    // Typed text is an entry, sent as typed.
    await field.fill('5.25');
    await field.press('Tab');
    await waitFor(page, () => window.__FAKE__.callsOf('set_bandwidth_cap').length === 1);
    assert.deepEqual(await callsOf(page, 'set_bandwidth_cap'), [{ bytesPerSec: 5250000 }]);
    await page.evaluate(() => localStorage.removeItem('orvane.unitSystem'));
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('in decimal units reads KB/s and MB/s with a minimum of 16.38 KB/s', async () => {
    const { page, problems, panel } = await openPanel(() => localStorage.setItem('orvane.unitSystem', 'decimal'));
    const field = panel.getByRole('textbox', { name: 'Speed limit' });
    const unit = panel.getByRole('combobox', { name: 'Speed limit unit' });
    await waitFor(page, () => !document.querySelector('input[type="checkbox"]').disabled);
    assert.deepEqual(await unit.locator('option').allTextContents(), ['KB/s', 'MB/s']);
    await panel.getByRole('checkbox', { name: 'Speed limit' }).click();
    await waitFor(page, () => window.__FAKE__.callsOf('set_bandwidth_cap').length === 1);
    assert.deepEqual(await callsOf(page, 'set_bandwidth_cap'), [{ bytesPerSec: 1000000 }]);
    await unit.selectOption('K');
    await field.fill('16');
    await field.press('Enter');
    await panel.getByText('Minimum is 16.38 KB/s.').waitFor();
    await field.fill('17');
    await field.press('Enter');
    await waitFor(page, () => window.__FAKE__.callsOf('set_bandwidth_cap').length === 2);
    assert.deepEqual((await callsOf(page, 'set_bandwidth_cap')).at(-1), { bytesPerSec: 17000 });
    // The browser profile is shared by the tests that follow.
    await page.evaluate(() => localStorage.removeItem('orvane.unitSystem'));
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('the downloads page', () => {
  test('lists every game with its state, and two rows cannot start two installs', async () => {
    const statuses = {
      nebula: available('1.0.0'),
      comet: available(null),
      old: null,
    };
    const { page, problems } = await openGame(
      {
        get_library: [
          { id: 'nebula', display_name: 'Nebula Drift' },
          { id: 'comet', display_name: 'Comet' },
          { id: 'custom-1', display_name: 'My Game', custom: true },
          { id: 'old', display_name: 'Old Game', installed_only: true, installed_version: '0.9' },
        ],
        list_apps: [{ app_id: 'nebula', display_name: 'Nebula Drift', install_dir: '/g/nebula', installed_version: '1.0.0', exists: true, size_bytes: 3145728 }],
      },
      {
        setup: (fake, data) => {
          fake.handle('check_for_updates', (a) => data[a.gameId] ?? { kind: 'custom' });
          fake.hold('check_for_updates');
        },
        data: statuses,
      },
    );
    await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: /^Downloads/ }).click();
    await page.getByText('Nothing is downloading.').waitFor();
    await page.evaluate(() => window.__FAKE__.release('check_for_updates'));
    const row = (id) => page.getByTestId(`row-${id}`);
    await row('nebula').getByText('1.0.0 → 2.0.0 · 20.0 KiB download · 3.00 MiB on disk').waitFor();
    assert.equal(await row('comet').getByTestId('row-tag').textContent(), 'Not installed');
    assert.equal(await row('custom-1').getByTestId('row-tag').textContent(), 'Added');
    assert.equal(await row('old').getByTestId('row-description').textContent(), 'Installed 0.9 · not in your library on this server');

    // The first row starts: its fresh check is held, so the other row waits.
    await page.evaluate(() => window.__FAKE__.hold('check_for_updates'));
    await row('comet').getByRole('button', { name: 'Install' }).click();
    assert.equal(await row('nebula').getByRole('button', { name: 'Update' }).isDisabled(), true);
    await page.evaluate(() => window.__FAKE__.release('check_for_updates'));
    await waitFor(page, () => window.__FAKE__.callsOf('install_updates').length === 1);
    assert.deepEqual(await callsOf(page, 'install_updates'), [{ gameId: 'comet', displayName: 'Comet' }]);
    await page.getByRole('heading', { name: 'Downloading' }).waitFor();
    await page.getByText('Installing 2.0.0').waitFor();
    assert.equal(await row('nebula').getByRole('button', { name: 'Update' }).getAttribute('title'), 'Wait for the current download to finish, or cancel it');
    assert.equal(await page.getByTestId('view-title').textContent(), 'Downloads');
    await shot(page, 'downloads');

    await page.evaluate(() => {
      window.__FAKE__.respond('install_updates', { version: '2.0.0', branch: 'main', install_dir: '/g/comet', up_to_date_before: false, installed_version_after: '2.0.0', paused: false, discarded: false });
      window.__FAKE__.release('install_updates');
    });
    const finished = page.getByRole('region', { name: 'Finished' });
    await finished.getByText('Installed 2.0.0').waitFor();
    await page.getByRole('heading', { name: 'Recent downloads' }).waitFor();
    await page.getByText('Comet', { exact: true }).first().waitFor();
    await shot(page, 'downloads-finished');
    await finished.getByRole('button', { name: 'Close' }).click();
    await finished.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('library settings', () => {
  test('install paths show whole, broken after a separator where the line ends', async () => {
    const long = '/home/ada/.local/share/Orvane Launcher/library/pellixV7qK2mZr8Xw3NtA/and/some/more/folders/of/a/deep/library/down/to/Nebula Drift';
    const snapshot = {
      default_install_dir: long,
      installed_apps: [{ app_id: 'nebula', display_name: 'Nebula Drift', install_dir: long, installed_version: '1.0.0', exists: true, size_bytes: 1 }],
      ugc_cache_dir: long,
    };
    const { page, problems } = await openGame({ get_settings: snapshot });
    await page.setViewportSize({ width: 800, height: 600 });
    await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Library' }).click();
    await page.getByRole('region', { name: 'Installed apps' }).getByText('1 installed').waitFor();
    const paths = await page.evaluate((text) => {
      const shown = [...document.querySelectorAll('main [title]')].filter((e) => e.getAttribute('title') === text);
      return shown.map((e) => {
        // Each line of the path, as drawn: the text between two changes of its top.
        const range = document.createRange();
        const lines = [];
        let top = null;
        for (const node of [...e.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE)) {
          for (let i = 0; i < node.length; i++) {
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            const y = Math.round(range.getClientRects()[0]?.top ?? top);
            if (y !== top) lines.push('');
            top = y;
            lines[lines.length - 1] += node.data[i];
          }
        }
        return { whole: e.textContent === text && e.scrollWidth <= e.clientWidth, lines };
      });
    }, long);
    await shot(page, 'settings-library-long-paths');
    assert.equal(paths.length, 3, 'the install location, the installed game and the cache');
    for (const { whole, lines } of paths) {
      assert.ok(whole, 'nothing is cut');
      assert.ok(lines.length > 1, 'the path is longer than the line');
      assert.ok(lines.slice(0, -1).every((l) => l.endsWith('/')), lines.join('|'));
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('installed apps move with their row following, and byte units leave their sizes alone', async () => {
    const snapshot = {
      default_install_dir: '/home/ada/Games',
      installed_apps: [
        { app_id: 'nebula', display_name: 'Nebula Drift', install_dir: '/home/ada/Games/nebula', installed_version: '1.0.0', last_updated_at: '2026-01-31T12:00:00+00:00', exists: true, size_bytes: 3145728 },
        { app_id: 'gone', display_name: 'Gone Game', install_dir: '/mnt/usb/gone', installed_version: null, last_updated_at: '2026-01-02T12:00:00+00:00', exists: false, size_bytes: null },
      ],
      ugc_cache_dir: '/home/ada/.cache/pellix',
      ugc_cache_size_bytes: null,
      bandwidth_cap_bytes_per_sec: null,
      pause_during_gameplay: true,
      notifications: { update_available: true, download_complete: true },
      log_level: 'info',
    };
    const { page, problems } = await openGame(
      { get_settings: snapshot, 'plugin:dialog|open': '/mnt/games', check_for_updates: { kind: 'up_to_date', version: '1.0.0' } },
    );
    await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Library' }).click();
    const apps = page.getByRole('region', { name: 'Installed apps' });
    await apps.getByText('2 installed').waitFor();
    await apps.getByText('Not on disk').waitFor();
    assert.equal(await apps.getByText('missing', { exact: true }).count(), 1);
    const open = apps.getByRole('button', { name: 'Open' });
    assert.deepEqual([await open.nth(0).isDisabled(), await open.nth(1).isDisabled()], [false, true]);
    assert.deepEqual([await open.nth(0).getAttribute('title'), await open.nth(1).getAttribute('title')], ['Open in the file manager', 'Folder is missing']);
    const cache = page.getByRole('region', { name: 'Avatar and world cache' });
    assert.equal(await cache.getByText('Empty or not yet created').count(), 1);
    assert.equal(await cache.getByRole('button', { name: 'Clear cache' }).isDisabled(), true);

    await page.getByRole('radio', { name: 'MB' }).click();
    assert.equal(await page.getByRole('radio', { name: 'MB' }).getAttribute('aria-checked'), 'true');
    assert.equal(await page.evaluate(() => localStorage.getItem('orvane.unitSystem')), 'decimal');
    // The launcher names no locale: the date reads one way only, whatever the web view's language.
    await apps.getByText('3.00 MiB, updated 2026-01-31', { exact: true }).waitFor();
    assert.deepEqual(await page.getByRole('combobox', { name: 'Speed limit unit' }).locator('option').allTextContents(), ['KB/s', 'MB/s']);
    await page.getByRole('radio', { name: 'MiB' }).click();

    const move = apps.getByRole('button', { name: 'Change location…' });
    await move.first().click();
    await waitFor(page, () => window.__FAKE__.callsOf('relocate_installed_app').length === 1);
    assert.deepEqual(await callsOf(page, 'relocate_installed_app'), [{ appId: 'nebula', parentDir: '/mnt/games' }]);
    const dialogs = await callsOf(page, 'plugin:dialog|open');
    // The picker says the game goes into a folder of its own in the chosen one (which may be the
    // install folder, where no OrvaneLibrary folder is added), and its button says it moves it there.
    assert.equal(dialogs[0].options.title, 'Move Nebula Drift — it goes into a folder of its own inside the folder you choose');
    assert.equal(dialogs[0].options.acceptLabel, 'Move here');
    const overlay = page.getByRole('region', { name: 'Move' });
    await overlay.getByText('Moving Nebula Drift').waitFor();
    await page.evaluate(() => {
      const f = window.__FAKE__;
      f.emit('relocate-progress', { stage: 'preparing', app_id: 'nebula', total_files: 4, total_bytes: 2048 });
      f.emit('relocate-progress', { stage: 'copying', app_id: 'nebula', bytes_done: 1024, total_bytes: 2048, files_done: 2, total_files: 4, current_file: 'bin/x' });
    });
    await overlay.getByText('Copying bin/x').waitFor();
    await overlay.getByText('1.00 KiB of 2.00 KiB').waitFor();
    // The move stands in its own app's row: every row, scrolled to the window's foot, shows whole.
    for (const name of ['Nebula Drift', 'Gone Game']) {
      const row = apps.getByText(name, { exact: true });
      await row.evaluate((el) => el.scrollIntoView({ block: 'end' }));
      const seen = await row.evaluate((el) => {
        const box = el.getBoundingClientRect();
        const hit = document.elementFromPoint(box.left + box.width / 2, box.bottom - 2);
        return hit === el || el.contains(hit);
      });
      assert.equal(seen, true, `${name} is not covered`);
    }
    assert.deepEqual([await move.nth(0).isDisabled(), await move.nth(1).isDisabled()], [true, true]);
    assert.equal(await move.nth(1).getAttribute('title'), 'Another operation is in progress');
    await shot(page, 'settings-library-moving');
    const reads = (await callsOf(page, 'get_settings')).length;
    const landed = `/mnt/${'a-folder-with-a-rather-long-name-for-the-games-of-this-household/'.repeat(3)}OrvaneLibrary/nebula`;
    await page.evaluate((dir) => window.__FAKE__.emit('relocate-progress', { stage: 'done', app_id: 'nebula', new_install_dir: dir }), landed);
    await overlay.getByText('Nebula Drift moved').waitFor();
    // Where the game now is, whole.
    const said = overlay.getByText(`Moved to ${landed}`);
    await said.waitFor();
    assert.equal(await said.evaluate((el) => el.scrollWidth <= el.clientWidth), true, 'the new folder is not cut');
    await waitFor(page, (n) => window.__FAKE__.callsOf('get_settings').length > n, reads);
    assert.equal(await move.first().isDisabled(), false);
    await overlay.getByRole('button', { name: 'Dismiss' }).click();
    await overlay.waitFor({ state: 'detached' });

    await page.evaluate(() => window.__FAKE__.fail('relocate_installed_app', 'another relocation is already in progress'));
    await move.nth(1).click();
    await overlay.getByText('Gone Game — move failed').waitFor();
    await overlay.getByText('another relocation is already in progress').waitFor();
    await shot(page, 'settings-library-failed');
    // Downloads keeps saying why after the settings are left.
    await page.getByRole('button', { name: /^Downloads/ }).click();
    const failed = page.getByRole('region', { name: "Gone Game couldn't be moved" });
    await failed.getByText('another relocation is already in progress').waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });
});
