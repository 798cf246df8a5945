// Launching, the game options dialog, added games and the Steam notice, built, in headless
// Chromium against the fake bridge. Screenshots go to the tests' work folder.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { installFakeBridge } from '../fake-bridge.js';
import { openPage } from './browser.mjs';
import { callsOf, shot, useBrowser, waitFor } from './suite.mjs';

const signedIn = { authenticated: true, user_handle: 'ada#7' };
const PELLIX = 'pellixV7qK2mZr8Xw3NtA';
const library = [{ id: 'nebula', display_name: 'Nebula Drift' }];
const upToDate = { kind: 'up_to_date', version: '2.0.0' };

const suite = useBrowser();

const mainButton = (page) => page.getByTestId('main-button');

function openGame(responses = {}, extra = {}) {
  return openPage(suite.browser.context, suite.app.url, {
    scenario: { responses: { current_session: signedIn, get_library: library, check_for_updates: upToDate, ...responses }, ...extra },
  });
}

describe('launching from the game page', () => {
  test('Launch starts the chosen mode, shows Running while the poll lists the game, and idles again after', async () => {
    const profiles = [
      { id: 'desk', name: 'Desktop' },
      { id: 'openxr', name: 'OpenXR' },
      { id: 'steamvr', name: 'SteamVR' },
    ];
    const { page, problems } = await openGame({ launch_profiles: profiles, get_selected_profile: 'gone' });
    await mainButton(page).filter({ hasText: 'Launch' }).waitFor();
    const playIn = page.getByRole('radiogroup', { name: 'Play in' });
    await playIn.waitFor();
    assert.equal(await playIn.getByRole('radio', { name: 'Desktop' }).getAttribute('aria-checked'), 'true', 'an unknown stored mode falls back to the first');
    assert.equal(await page.getByRole('radiogroup', { name: 'VR runtime' }).count(), 0);
    await playIn.getByRole('radio', { name: 'VR' }).click();
    const runtime = page.getByRole('radiogroup', { name: 'VR runtime' });
    await runtime.getByRole('radio', { name: 'SteamVR' }).click();
    assert.deepEqual(await callsOf(page, 'set_selected_profile'), [
      { appId: 'nebula', profileId: 'openxr' },
      { appId: 'nebula', profileId: 'steamvr' },
    ]);

    await page.evaluate(() => window.__FAKE__.hold('launch_game'));
    await mainButton(page).click();
    await waitFor(page, () => window.__FAKE__.callsOf('launch_game').length === 1);
    assert.equal(await mainButton(page).isDisabled(), true, 'one launch at a time');
    assert.equal(await page.getByRole('button', { name: 'Game options' }).isDisabled(), true);
    assert.deepEqual(await callsOf(page, 'launch_game'), [{ gameId: 'nebula', req: { profile_id: 'steamvr', extra_args: [] } }]);
    await page.evaluate(() => {
      window.__FAKE__.respond('running_games', ['nebula']);
      window.__FAKE__.release('launch_game');
    });
    await mainButton(page).filter({ hasText: 'Running' }).waitFor();
    assert.equal(await mainButton(page).getAttribute('title'), 'Close Nebula Drift to update, repair or launch it again');
    await shot(page, 'game-running');
    await page.evaluate(() => window.__FAKE__.respond('running_games', []));
    await mainButton(page).filter({ hasText: 'Launch' }).waitFor({ timeout: 8000 });
    assert.equal(await mainButton(page).isDisabled(), false);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a launch that does not start says why; a failed one shows the native text', async () => {
    const { page, problems } = await openGame({ launch_game: { spawned: false, executable: null, args: [], env: {}, working_dir: null, note: null } });
    await mainButton(page).filter({ hasText: 'Launch' }).click();
    await page.getByTestId('status-text').filter({ hasText: 'Game not installed.' }).waitFor();
    assert.equal(await page.getByRole('radiogroup', { name: 'Launch mode' }).count(), 0, 'one mode offers no picker');
    const text = "The game isn't fully installed - its last install or update didn't finish. Open its page in the launcher and choose Resume install.";
    await page.evaluate((t) => window.__FAKE__.fail('launch_game', t), text);
    await mainButton(page).click();
    await page.getByRole('alert').filter({ hasText: text }).waitFor();
    assert.equal(await mainButton(page).isDisabled(), false);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a game that ends with an error soon after its launch is said to, with its exit status', async () => {
    const { page, problems } = await openGame();
    await mainButton(page).filter({ hasText: 'Launch' }).click();
    await waitFor(page, () => window.__FAKE__.callsOf('launch_game').length === 1);
    await page.evaluate(() => window.__FAKE__.emit('game-exited', { exit_code: 1, crashed: true }));
    await page.getByTestId('status-text').filter({ hasText: 'Nebula Drift ended with an error soon after it started (exit status 1).' }).waitFor();
    await mainButton(page).filter({ hasText: 'Launch' }).waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('this game\'s paused install shows one "Resume", like the panel\'s', async () => {
    const available = { kind: 'available', installed_version: '1.0.0', available_version: '2.0.0', download_size_bytes: 10 };
    const outcome = { version: '', branch: 'main', install_dir: '/g', up_to_date_before: false, installed_version_after: null, paused: true, discarded: false };
    const { page, problems } = await openGame({ check_for_updates: available, install_updates: outcome });
    await mainButton(page).filter({ hasText: 'Update' }).click();
    await mainButton(page).filter({ hasText: 'Resume' }).waitFor();
    await page.getByRole('region', { name: 'Download' }).getByRole('button', { name: 'Resume' }).waitFor();
    await page.evaluate(() => window.__FAKE__.hold('install_updates'));
    await mainButton(page).click();
    await waitFor(page, () => window.__FAKE__.callsOf('install_updates').length === 2);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('the game options dialog', () => {
  const options = (values, customized = false) => ({
    values,
    defaults: { executable: 'bin/game', args: ['--fast'], env: {}, working_dir: null },
    customized,
  });
  const defaults = { executable: 'bin/game', args: ['--fast'], env: {}, working_dir: null };

  test('saves the normal form of the launch options, masks the preview, and resets', async () => {
    const { page, problems } = await openGame(
      {
        get_launch_options: options(defaults),
        list_apps: [{ app_id: 'nebula', display_name: 'Nebula Drift', install_dir: '/home/ada/Games/Nebula/', exists: true }],
        'plugin:dialog|open': '/home/ada/games/nebula/bin/game-debug',
        list_branches: [
          { branch: 'main', build_version: '2.0.0', description: 'Stable', access: 'public' },
          { branch: 'beta', build_version: '2.1.0', description: '', access: 'testers' },
        ],
        dry_run_launch: {
          spawned: false, executable: '/home/ada/Games/Nebula/bin/game-debug', args: ['--password=hunter2', '--fast'],
          env: { API_TOKEN: 'abc', LANG: 'C' }, working_dir: null, note: 'dry-run: no process spawned',
        },
      },
    );
    await page.evaluate((d) => window.__FAKE__.handle('set_launch_options', (a) => ({ values: a.options, defaults: d, customized: true })), defaults);
    await page.getByRole('button', { name: 'Game options' }).click();
    const dialog = page.getByRole('dialog', { name: 'Game options - Nebula Drift' });
    const sections = dialog.getByRole('navigation', { name: 'Options sections' });
    assert.deepEqual(await sections.getByRole('button').allTextContents(), ['Channel', 'Launch options', 'Manage install']);
    // Where the dialog stands and how high it is, which its sections do not change.
    const place = async () => Object.values(await dialog.boundingBox()).map(Math.round);
    const placed = await place();
    await dialog.getByRole('radio', { name: /beta/ }).click();
    await waitFor(page, () => window.__FAKE__.callsOf('set_selected_branch').length === 1);
    assert.deepEqual(await callsOf(page, 'set_selected_branch'), [{ appId: 'nebula', branch: 'beta' }]);
    assert.equal(await dialog.getByRole('radio', { name: /beta/ }).getAttribute('aria-checked'), 'true');

    await sections.getByRole('button', { name: 'Launch options' }).click();
    assert.deepEqual(await place(), placed, 'the launch options keep the dialog in place');
    await dialog.getByRole('button', { name: 'Edit launch options' }).click();
    assert.deepEqual(await place(), placed, 'so does the editor');
    const status = dialog.getByRole('status');
    const reset = dialog.getByRole('button', { name: 'Reset to defaults' });
    assert.equal(await reset.isDisabled(), true, 'never customized and unchanged');
    await dialog.getByRole('button', { name: 'Browse', exact: true }).click();
    await waitFor(page, () => document.querySelector('[placeholder="The game\'s executable"]')?.value === 'bin/game-debug');
    await dialog.getByLabel('Arguments').fill(' --password=hunter2 \n\n--fast');
    for (const [name, value] of [['API_TOKEN', 'abc'], ['API_TOKEN', 'later'], ['', 'nameless'], ['LANG', 'C']]) {
      await dialog.getByRole('button', { name: 'Add variable' }).click();
      await dialog.getByLabel('Variable name').last().fill(name);
      await dialog.getByLabel('Variable value').last().fill(value);
    }
    await dialog.getByText('Save to update this preview').waitFor();
    assert.equal(await status.textContent(), '');
    await dialog.getByRole('button', { name: 'Save', exact: true }).click();
    await waitFor(page, () => window.__FAKE__.callsOf('set_launch_options').length === 1);
    await status.filter({ hasText: 'Launch options saved.' }).waitFor();
    assert.deepEqual(await callsOf(page, 'set_launch_options'), [{
      gameId: 'nebula', profileId: 'default',
      options: { executable: 'bin/game-debug', args: ['--password=hunter2', '--fast'], env: { API_TOKEN: 'abc', LANG: 'C' }, working_dir: null },
    }]);
    const preview = dialog.getByTestId('launch-preview');
    await waitFor(page, () => !document.body.textContent.includes('Save to update this preview'));
    assert.equal(
      await preview.textContent(),
      'exe /home/ada/Games/Nebula/bin/game-debug\nargs --password=•••• --fast\ncwd (install folder)\nenv API_TOKEN=•••• LANG=C',
    );
    await shot(page, 'game-options');
    await reset.click();
    await waitFor(page, () => window.__FAKE__.callsOf('set_launch_options').length === 2);
    assert.deepEqual((await callsOf(page, 'set_launch_options'))[1].options, defaults);
    await status.filter({ hasText: "Reset to the game's own launch options." }).waitFor();
    await dialog.getByLabel('Arguments').fill('--slow');
    assert.equal(await status.textContent(), '', 'a change makes the last save old news');
    await sections.getByRole('button', { name: 'Manage install' }).click();
    assert.deepEqual(await place(), placed, 'and so does managing the install');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('uninstall waits while the game runs, a refusal shows the native text, then it uninstalls', async () => {
    const running = 'Nebula Drift is still running (nebula, PID 4242). Close it, or end it in your system monitor if it has stopped responding, then try again.';
    const { page, problems } = await openGame({ 'plugin:dialog|message': true, running_games: ['nebula'] });
    await mainButton(page).filter({ hasText: 'Running' }).waitFor();
    const manage = async () => {
      await page.getByRole('button', { name: 'Game options' }).click();
      const dialog = page.getByRole('dialog', { name: 'Game options - Nebula Drift' });
      await dialog.getByRole('navigation', { name: 'Options sections' }).getByRole('button', { name: 'Manage install' }).click();
      return dialog;
    };
    const uninstall = async () => {
      const dialog = await manage();
      await dialog.getByRole('button', { name: 'Uninstall' }).click();
      await dialog.waitFor({ state: 'detached' });
    };
    // While it runs, neither Repair nor Uninstall can be chosen, and the dialog says why.
    const dialog = await manage();
    assert.equal(await dialog.getByRole('button', { name: 'Uninstall' }).isDisabled(), true);
    await dialog.getByText('Close Nebula Drift first to repair or uninstall it.').waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    // The game started again between the poll and the click: the launcher's refusal is shown.
    await page.evaluate((t) => {
      window.__FAKE__.respond('running_games', []);
      window.__FAKE__.fail('uninstall_app', t);
    }, running);
    await mainButton(page).filter({ hasText: 'Launch' }).waitFor({ timeout: 8000 });
    await uninstall();
    await page.getByRole('alert').filter({ hasText: running }).waitFor();
    const asked = await callsOf(page, 'plugin:dialog|message');
    assert.equal(asked[0].title, 'Uninstall Nebula Drift');
    assert.deepEqual([asked[0].okLabel, asked[0].cancelLabel], ['Uninstall', 'Cancel']);
    await page.evaluate(() => window.__FAKE__.respond('uninstall_app', []));
    await uninstall();
    await waitFor(page, () => window.__FAKE__.callsOf('uninstall_app').length === 2);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('an added game offers only its own section, edits and removes', async () => {
    const game = { id: 'custom-1', name: 'My Game', executable: '/g/run', args: ['-x'], working_dir: null, env: { KEEP: '1' } };
    const { page, problems } = await openGame({
      get_library: [{ id: 'custom-1', display_name: 'My Game', custom: true }],
      check_for_updates: { kind: 'custom' },
      list_custom_games: [game],
      'plugin:dialog|message': true,
    });
    await page.getByRole('button', { name: 'Game options' }).click();
    const dialog = page.getByRole('dialog', { name: 'Game options - My Game' });
    await dialog.getByText('Added game', { exact: true }).waitFor();
    assert.equal(await dialog.getByRole('navigation', { name: 'Options sections' }).count(), 0);
    await dialog.getByRole('button', { name: 'Edit name, executable and arguments' }).click();
    const edit = page.getByRole('dialog', { name: 'Edit game' });
    await edit.getByLabel('Arguments').fill('-x\n  -y  ');
    await edit.getByRole('button', { name: 'Save' }).click();
    await edit.waitFor({ state: 'detached' });
    assert.deepEqual(await callsOf(page, 'update_custom_game'), [
      { id: 'custom-1', game: { name: 'My Game', executable: '/g/run', args: ['-x', '-y'], working_dir: null, env: { KEEP: '1' } } },
    ]);
    await page.getByRole('button', { name: 'Game options' }).click();
    await page.getByRole('button', { name: 'Remove from library' }).click();
    await waitFor(page, () => window.__FAKE__.callsOf('remove_custom_game').length === 1);
    assert.deepEqual(await callsOf(page, 'remove_custom_game'), [{ id: 'custom-1' }]);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('library settings', () => {
  const openSettings = async (page, tab) => {
    await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Settings' }).click();
    if (tab) await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: tab }).click();
  };

  test('adding a game: a blank executable keeps it disabled, a name comes from the file unless typed, and the native refusal shows', async () => {
    const { page, problems } = await openGame({ 'plugin:dialog|open': '/home/ada/Games/Star.Hopper.x86_64' });
    await openSettings(page, 'Library');
    await page.getByRole('button', { name: 'Add a game…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Add a game' });
    const add = dialog.getByRole('button', { name: 'Add to library' });
    assert.equal(await add.isDisabled(), true);
    await dialog.getByLabel('Executable').fill('   ');
    assert.equal(await add.isDisabled(), true, 'blank is no executable');
    const browse = dialog.getByRole('button', { name: 'Browse' }).first();
    await browse.click();
    await waitFor(page, () => document.querySelector('[placeholder="Shown in the library"]')?.value === 'Star.Hopper');
    await dialog.getByLabel('Name').fill('Typed');
    await browse.click();
    await waitFor(page, () => window.__FAKE__.callsOf('plugin:dialog|open').length === 2);
    assert.equal(await dialog.getByLabel('Name').inputValue(), 'Typed', 'a typed name stays');
    assert.equal((await callsOf(page, 'plugin:dialog|open'))[1].options.defaultPath, '/home/ada/Games');
    await dialog.getByLabel('Executable').fill('games/run');
    await page.evaluate(() => window.__FAKE__.fail('add_custom_game', 'games/run is not an absolute path'));
    await add.click();
    await dialog.getByRole('alert').filter({ hasText: 'games/run is not an absolute path' }).waitFor();
    await dialog.getByLabel('Executable').fill('/home/ada/Games/Star.Hopper.x86_64');
    await page.evaluate(() => window.__FAKE__.handle('add_custom_game', (a) => ({ id: 'custom-2', ...a.game })));
    await add.click();
    await dialog.waitFor({ state: 'detached' });
    const added = await callsOf(page, 'add_custom_game');
    assert.deepEqual(added.at(-1), { game: { name: 'Typed', executable: '/home/ada/Games/Star.Hopper.x86_64', args: [], working_dir: null, env: {} } });
    assert.ok((await callsOf(page, 'list_custom_games')).length >= 2, 'the list is read again');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('launch setup saves only the executable of the mode it edits', async () => {
    const snapshot = {
      default_install_dir: '/home/ada/Games',
      installed_apps: [{ app_id: 'nebula', display_name: 'Nebula Drift', install_dir: '/home/ada/Games/nebula', installed_version: '1.0.0', exists: true, size_bytes: 1 }],
      notifications: { update_available: true, download_complete: true },
    };
    const values = { executable: null, args: ['--fast'], env: { A: '1' }, working_dir: 'bin' };
    const { page, problems } = await openGame({
      get_settings: snapshot,
      launch_profiles: [{ id: 'custom', name: 'Custom executable' }],
      get_launch_options: { values, defaults: { executable: null, args: [], env: {}, working_dir: null }, customized: false },
      'plugin:dialog|open': '/home/ada/Games/nebula/bin/start.sh',
    });
    await openSettings(page, 'Library');
    await page.getByRole('button', { name: 'Launch setup' }).click();
    const setup = page.getByTestId('launch-setup');
    await setup.getByText('This game has no built-in launch mode. Choose the executable to launch so the Launch button works.').waitFor();
    assert.equal(await setup.getByRole('button', { name: 'Use default' }).count(), 0);
    await setup.getByRole('button', { name: 'Browse' }).click();
    await waitFor(page, () => document.querySelector('[data-testid="launch-setup"] input')?.value === 'bin/start.sh');
    await setup.getByRole('button', { name: 'Save' }).click();
    await waitFor(page, () => window.__FAKE__.callsOf('set_launch_options').length === 1);
    assert.deepEqual(await callsOf(page, 'set_launch_options'), [{ gameId: 'nebula', profileId: 'custom', options: { ...values, executable: 'bin/start.sh' } }]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('the Steam and shortcut switches send the opposite value, and a pending change offers Restart Steam', async () => {
    const { page, problems } = await openGame({ 'plugin:autostart|is_enabled': false });
    await openSettings(page, null);
    await page.getByLabel('Show PELLIX in Steam').click();
    await page.getByLabel('Desktop shortcuts').click();
    await page.getByLabel('Applications menu shortcuts').click();
    await waitFor(page, () => window.__FAKE__.callsOf('set_start_menu_shortcuts').length === 1);
    assert.deepEqual(await callsOf(page, 'set_steamvr_library'), [{ enabled: true }]);
    assert.deepEqual(await callsOf(page, 'set_desktop_shortcuts'), [{ enabled: true }]);
    assert.deepEqual(await callsOf(page, 'set_start_menu_shortcuts'), [{ enabled: true }]);
    assert.equal(await page.getByTestId('steam-restart-notice').count(), 0, 'nothing waits yet');
    await page.evaluate(() => {
      window.__FAKE__.respond('steam_shortcut_status', { pending: true, restart_blocked: 'Close SteamVR and any Steam games first.' });
      window.__FAKE__.respond('restart_steam', { pending: null, restart_blocked: null });
    });
    await page.getByLabel('Show PELLIX in Steam').click();
    const notice = page.getByTestId('steam-restart-notice');
    await notice.getByText('To add PELLIX to your Steam library, Steam needs to restart.').waitFor();
    await notice.getByText('Close SteamVR and any Steam games first.').waitFor();
    const restart = notice.getByRole('button', { name: 'Restart Steam' });
    assert.equal(await restart.isDisabled(), true);
    assert.equal(await restart.getAttribute('title'), 'Close SteamVR and any Steam games first.');
    assert.equal(await notice.getByRole('button', { name: 'Dismiss' }).count(), 0, 'the inline form cannot be dismissed');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('Restart Steam says what happened, and a failure shows the native text', async () => {
    const { page, problems } = await openGame({
      get_library: [{ id: PELLIX, display_name: 'PELLIX' }],
      steam_shortcut_status: { pending: false, restart_blocked: null },
    });
    const notice = page.getByTestId('steam-restart-notice');
    await notice.getByText('To take PELLIX out of your Steam library, Steam needs to restart.').waitFor();
    await page.evaluate(() => window.__FAKE__.fail('restart_steam', "Steam didn't close within 30 seconds. The change applies once Steam exits."));
    await notice.getByRole('button', { name: 'Restart Steam' }).click();
    await page.getByRole('alert').filter({ hasText: "Steam didn't close within 30 seconds." }).waitFor();
    await page.evaluate(() => window.__FAKE__.respond('restart_steam', { pending: null, restart_blocked: null }));
    await notice.getByRole('button', { name: 'Restart Steam' }).click();
    await page.getByText('Steam restarted. PELLIX is out of your Steam library.').waitFor();
    await notice.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('the Steam status poll', () => {
  test('runs every 10 seconds only while a notice is on screen, and a dismissed banner stays hidden', async () => {
    // The clock goes in before the page's first script, so that every timer of the page is on it.
    const p = await suite.browser.context.newPage();
    await p.clock.install();
    const problems = [];
    p.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
    const scenario = {
      responses: {
        current_session: signedIn,
        get_library: [{ id: PELLIX, display_name: 'PELLIX' }, ...library],
        check_for_updates: upToDate,
        steam_shortcut_status: { pending: true, restart_blocked: null },
      },
    };
    await p.addInitScript({ content: `window.__FAKE__ = (${installFakeBridge})(window, ${JSON.stringify(scenario)});` });
    await p.goto(suite.app.url);
    const polls = () => callsOf(p, 'steam_shortcut_status').then((c) => c.length);
    const notice = p.getByTestId('steam-restart-notice');
    await notice.waitFor();
    const first = await polls();
    assert.equal(first, 1, 'once when the banner appears');
    await p.clock.runFor(30_000);
    assert.equal(await polls(), first + 3);
    await notice.getByRole('button', { name: 'Dismiss' }).click();
    await notice.waitFor({ state: 'detached' });
    await p.clock.runFor(10_000);
    assert.equal(await notice.count(), 0, 'still pending: the banner stays dismissed');
    await p.getByRole('list', { name: 'Library' }).getByRole('button', { name: 'Nebula Drift' }).click();
    await p.getByRole('heading', { name: 'Nebula Drift', level: 1 }).waitFor();
    const left = await polls();
    await p.clock.runFor(60_000);
    assert.equal(await polls(), left, 'no notice, no poll');
    assert.deepEqual(problems, []);
    await p.close();
  });
});
