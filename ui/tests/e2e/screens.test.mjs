// The sign-in, account and settings screens and the acknowledgements, built, in headless
// Chromium against the fake bridge. Screenshots go to the tests' work folder.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { before, describe, test } from 'node:test';
import { openPage } from './browser.mjs';
import { callsOf, contrast, dist, faintFields, focusEscapes, focused, shot, useBrowser, waitFor } from './suite.mjs';

const signedIn = { authenticated: true, user_handle: 'ada#7' };
const signedOut = { authenticated: false, user_handle: null };

const suite = useBrowser();

before(async () => {
  assert.ok(existsSync(join(dist, 'assets/licenses.js')), 'the licence notices are a file of their own');
});

async function openSettings(page, section) {
  await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Settings' }).click();
  const tabs = page.getByRole('navigation', { name: 'Settings sections' });
  if (section) await tabs.getByRole('button', { name: section }).click();
  return tabs;
}

describe('signing in', () => {
  test('a browser that did not open leaves the link to copy', async () => {
    const url = 'https://orvane.test/v1/auth/login?client=desktop&state=Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4z';
    const { page, problems } = await openPage(suite.browser.context, suite.app.url, {
      scenario: { responses: { begin_login: { state: 'Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4z', url, opened: false } } },
    });
    await page.getByRole('button', { name: 'Log in' }).click();
    await page.getByRole('heading', { name: 'Finish in your browser' }).waitFor();
    assert.equal(await page.getByText("Your browser didn't open. Copy this link into it to sign in.").isVisible(), true);
    const field = page.getByRole('textbox', { name: 'Sign-in link' });
    assert.equal(await field.inputValue(), url);
    assert.equal(await page.locator('label', { hasText: /^Sign-in link$/ }).count(), 1);
    await field.focus();
    assert.deepEqual(
      await field.evaluate((el) => [el.selectionStart, el.selectionEnd]),
      [0, url.length],
      'focus selects the whole link',
    );
    await page.getByRole('button', { name: 'Copy' }).click();
    await page.getByRole('button', { name: 'Copied' }).waitFor();
    await page.getByRole('button', { name: 'Copy' }).waitFor({ timeout: 4000 });
    // Nothing waits on a browser that did not open: another try instead, and no spinner.
    assert.equal(await page.getByRole('button', { name: 'Try again' }).isEnabled(), true);
    assert.equal(await page.locator('svg.animate-spin').count(), 0);
    await shot(page, 'sign-in-link');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a sign-in that failed in the browser says why under the button', async () => {
    const { page, problems } = await openPage(suite.browser.context, suite.app.url);
    await page.getByRole('button', { name: 'Log in' }).click();
    await page.getByRole('heading', { name: 'Finish in your browser' }).waitFor();
    await page.evaluate(() =>
      window.__FAKE__.emit('login-finished', {
        session: { authenticated: false, user_handle: null },
        error: 'This account is not allowed to sign in',
        warning: null,
      }),
    );
    const error = page.getByText('This account is not allowed to sign in');
    await error.waitFor();
    const [button, text] = await Promise.all([page.getByRole('button', { name: 'Log in' }).boundingBox(), error.boundingBox()]);
    assert.ok(text.y > button.y + button.height - 1, 'the error is under the button');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a finished sign-in opens the main frame and reads the profile and the library', async () => {
    const { page, problems } = await openPage(suite.browser.context, suite.app.url, {
      scenario: {
        responses: {
          fetch_profile: { id: 'user-1', username: 'ada', name: 'Ada L.', picture: null, badges: ['early_supporter'], tags: ['vr_creator'] },
          get_library: [{ id: 'nebula', display_name: 'Nebula Drift' }],
        },
      },
    });
    await page.getByRole('button', { name: 'Log in' }).click();
    await page.getByRole('heading', { name: 'Finish in your browser' }).waitFor();
    assert.deepEqual(await callsOf(page, 'fetch_profile'), []);
    await page.evaluate((session) => window.__FAKE__.emit('login-finished', { session, error: null, warning: null }), signedIn);
    const nav = page.getByRole('navigation', { name: 'Main' });
    await nav.waitFor();
    await nav.getByRole('button', { name: 'Nebula Drift' }).waitFor();
    assert.equal((await callsOf(page, 'fetch_profile')).length, 1);
    assert.equal((await callsOf(page, 'get_library')).length, 1);
    await nav.getByRole('button', { name: /Ada L\./ }).click();
    await page.getByRole('heading', { name: 'Ada L.', level: 1 }).waitFor();
    await shot(page, 'profile');
    assert.deepEqual(problems, []);
    await page.close();
  });

  for (const [reason, title, button, logins] of [
    ['banned', 'This account cannot sign in', 'Close', 0],
    ['expired', 'Signed out elsewhere', 'Sign in', 1],
  ]) {
    test(`a session ended as ${reason} shows "${title}"`, async () => {
      const { page, problems } = await openPage(suite.browser.context, suite.app.url, { scenario: { responses: { current_session: signedIn } } });
      await page.getByRole('navigation', { name: 'Main' }).waitFor();
      await page.evaluate(([session, why]) => window.__FAKE__.emit('session-changed', { session, reason: why }), [signedOut, reason]);
      const dialog = page.getByRole('alertdialog', { name: title });
      await dialog.waitFor();
      const focused = await page.evaluate(() => document.activeElement?.textContent);
      assert.equal(focused, button);
      await shot(page, `session-ended-${reason}`);
      await dialog.getByRole('button', { name: button }).click();
      await dialog.waitFor({ state: 'detached' });
      await page.getByRole('heading', { name: logins ? 'Finish in your browser' : 'Sign in to play' }).waitFor();
      assert.equal((await callsOf(page, 'begin_login')).length, logins);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

describe('settings', () => {
  test('five clicks on the version unlock the Developer tab, and turning it off there goes back to General', async () => {
    const { page, problems } = await openPage(suite.browser.context, suite.app.url, {
      scenario: { responses: { current_session: signedIn } },
      setup: (fake) => {
        let devMode = false;
        const view = () => ({ ...window.__FAKE_SETTINGS__, dev_mode: devMode });
        fake.handle('get_settings', () => view());
        fake.handle('set_dev_mode', (a) => {
          devMode = a.enabled;
          return view();
        });
        window.__FAKE_SETTINGS__ = { log_dir: '/home/ada/.config/Orvane/logs', notifications: { update_available: true, download_complete: true }, log_level: 'info', dev_api_base_url: null };
      },
    });
    const tabs = await openSettings(page, 'About');
    const version = page.getByTestId('about-version');
    await page.getByText('v0.6.37').waitFor();
    const seen = [];
    for (let i = 0; i < 4; i++) {
      await version.click();
      seen.push(await version.locator('..').textContent());
    }
    assert.deepEqual(seen, ['v0.6.37', 'v0.6.37 3 more…', 'v0.6.37 2 more…', 'v0.6.37 1 more…']);
    await shot(page, 'settings-about-unlocking');
    assert.equal(await tabs.getByRole('button', { name: 'Developer' }).count(), 0);
    await version.click();
    await tabs.getByRole('button', { name: 'Developer' }).click();
    await page.getByRole('switch', { name: 'Developer mode' }).waitFor();
    await shot(page, 'settings-developer');
    await page.getByRole('switch', { name: 'Developer mode' }).click();
    await page.getByRole('heading', { name: 'Startup' }).waitFor();
    assert.equal(await tabs.getByRole('button', { name: 'Developer' }).count(), 0);
    assert.equal(await tabs.getByRole('button', { name: 'General' }).getAttribute('aria-current'), 'page');
    assert.deepEqual(await callsOf(page, 'set_dev_mode'), [{ enabled: true }, { enabled: false }]);
    await shot(page, 'settings-general');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("every field's edge stands out 3:1 from its surface in every section", async () => {
    const { page, problems } = await openPage(suite.browser.context, suite.app.url, {
      scenario: {
        responses: {
          current_session: signedIn,
          get_settings: {
            default_install_dir: '/home/ada/Games',
            log_dir: '/home/ada/.config/Orvane/logs',
            ugc_cache_dir: '/home/ada/.cache/pellix',
            bandwidth_cap_bytes_per_sec: 1048576,
            notifications: { update_available: true, download_complete: true },
            log_level: 'info',
            dev_mode: true,
            dev_api_base_url: null,
          },
        },
      },
    });
    const tabs = await openSettings(page, null);
    await tabs.getByRole('button', { name: 'Developer' }).waitFor();
    const faint = [];
    for (const name of await tabs.getByRole('button').allTextContents()) {
      await tabs.getByRole('button', { name }).click();
      await waitFor(page, (n) => document.querySelector('[aria-label="Settings sections"] [aria-current="page"]')?.textContent === n, name);
      faint.push(...(await faintFields(page)).map((f) => `${name}: ${f}`));
    }
    assert.deepEqual(faint, []);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('the licence notices are fetched only after "View", then filtered and chosen', async () => {
    const { page, problems } = await openPage(suite.browser.context, suite.app.url, { scenario: { responses: { current_session: signedIn } } });
    const fetched = [];
    page.on('request', (r) => fetched.push(new URL(r.url()).pathname));
    await openSettings(page, 'About');
    await page.getByRole('button', { name: 'View' }).waitFor();
    await page.waitForTimeout(300);
    assert.equal(fetched.includes('/assets/licenses.js'), false, 'not loaded before it is asked for');
    assert.equal(
      await page.evaluate(() => performance.getEntriesByType('resource').some((e) => e.name.endsWith('/assets/licenses.js'))),
      false,
    );

    await page.getByRole('button', { name: 'View' }).click();
    const dialog = page.getByRole('dialog', { name: 'Acknowledgements' });
    await dialog.getByText(/^\d+ bundled dependencies$/).waitFor();
    assert.equal((await focused(page)).inside, true, 'the dialog takes the focus');
    assert.equal(await focusEscapes(page, { presses: 6 }), null);
    assert.equal(fetched.filter((p) => p === '/assets/licenses.js').length, 1);
    const list = dialog.getByRole('list', { name: 'Dependencies' });
    const names = () => list.getByRole('button').evaluateAll((bs) => bs.map((b) => b.firstElementChild.textContent));
    const all = await names();
    assert.ok(all.includes('libwebkit2gtk-4.1-0') && all.includes('react') && all.includes('orvane-launcher'), all.join(' '));
    assert.ok(all.indexOf('libwebkit2gtk-4.1-0') < all.indexOf('react'), 'native entries come first');
    // Long names that share a start are read whole, never cut to the same "libdbus…".
    const cut = await list.getByRole('button').evaluateAll((bs) =>
      bs.map((b) => b.firstElementChild).filter((n) => n.scrollWidth > n.clientWidth + 1).map((n) => n.textContent),
    );
    assert.deepEqual(cut, []);
    await shot(page, 'acknowledgements');

    // "mit" in any case: every name or licence expression holding it.
    await dialog.getByRole('searchbox').fill('mit');
    const mit = await list.getByRole('button').evaluateAll((bs) => bs.length);
    assert.ok(mit > 0 && mit < all.length);
    await list.getByRole('button', { name: /^react/ }).first().click();
    await dialog.getByRole('heading', { name: 'react' }).waitFor();
    assert.match(await dialog.getByTestId('license-text').textContent(), /MIT License/);
    await shot(page, 'acknowledgements-mit');

    // The chosen entry filtered out: the first remaining one is shown without a click.
    await dialog.getByRole('searchbox').fill('libwebkit2gtk');
    await dialog.getByRole('heading', { name: 'libwebkit2gtk-4.1-0' }).waitFor();
    // The interface chip with a filter only native packages match.
    await dialog.getByRole('button', { name: 'Interface', pressed: false }).click();
    await dialog.getByText('No matches.').waitFor();
    await dialog.getByText('Select a dependency to view its license.').waitFor();
    assert.equal(await dialog.getByRole('button', { name: 'Interface' }).getAttribute('aria-pressed'), 'true');
    // Listed again, the chosen entry is shown again.
    await dialog.getByRole('searchbox').fill('');
    await dialog.getByRole('heading', { name: 'react' }).waitFor();
    // An own component: no text, no repository.
    await dialog.getByRole('searchbox').fill('orvane-launcher-ui');
    await dialog.getByText('No license text was bundled for this package.', { exact: false }).waitFor();
    assert.equal(await dialog.getByRole('button', { name: /https?:\/\// }).count(), 0);

    // A click inside keeps it open; the backdrop and Escape close it.
    await dialog.getByRole('heading', { name: 'Acknowledgements' }).click();
    assert.equal(await dialog.isVisible(), true);
    await page.mouse.click(5, 5);
    await dialog.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'View' }).click();
    await dialog.waitFor();
    assert.equal(await dialog.getByRole('searchbox').inputValue(), 'orvane-launcher-ui', 'the filter stays while the settings are open');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await page.getByRole('button', { name: 'View' }).evaluate((b) => b === document.activeElement), true, 'the focus is back on View');
    assert.equal(fetched.filter((p) => p === '/assets/licenses.js').length, 1, 'loaded once');
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('Creator settings', () => {
  test('a creator makes a key, copies it, stores it for kiv and revokes it, which closes its panel', async () => {
    const record = (id, name, extra = {}) => ({
      id, name, prefix: `ovk_${id}`, scopes: ['kiv_read'], status: 'active', created_at: '2026-01-01T00:00:00Z',
      expires_at: null, last_used_at: 'not a date', revoked_at: null, ...extra,
    });
    const { page, problems } = await openPage(suite.browser.context, suite.app.url, {
      scenario: {
        responses: {
          current_session: signedIn,
          fetch_profile: { id: 'u', username: 'ada', tags: ['member'], staff: false },
          list_api_keys: [record('old', 'Laptop', { status: 'expired' })],
          create_api_key: { key: 'ovk_abcdefgh_full_secret', api_key: record('new', 'CI') },
          revoke_api_key: record('new', 'CI', { status: 'revoked' }),
          kiv_prefs: {
            projectsDir: '/home/ada/Unity', prerelease: false, setupComplete: true, devRegistryUrl: '', registryUrl: 'https://registry.test',
            kivHome: '/home/ada/.kiv', approvedPublishers: ['ada'], approvedRepositories: ['https://ada.test/index.json'], cliKeyStored: true,
          },
        },
      },
    });
    await openSettings(page, 'Creator');
    const sources = page.getByRole('region', { name: 'Approved sources' });
    await sources.getByText('https://ada.test/index.json').waitFor();
    await page.getByText('An API key for kiv is stored on this computer.', { exact: false }).waitFor();
    const card = page.getByRole('region', { name: 'API keys' });
    await card.getByText(/last used not a date/).waitFor();
    await card.getByRole('button', { name: 'New key' }).click();
    assert.equal(await card.getByRole('checkbox', { name: /Read packages/ }).isChecked(), true);
    await card.getByRole('textbox', { name: 'Name' }).fill('CI');
    await card.getByRole('radio', { name: '90 days' }).click();
    await card.getByRole('button', { name: 'Create key' }).click();
    const key = card.getByRole('textbox', { name: 'New API key' });
    await key.waitFor();
    await key.focus();
    assert.deepEqual(await key.evaluate((el) => [el.selectionStart, el.selectionEnd]), [0, 'ovk_abcdefgh_full_secret'.length]);
    await card.getByRole('button', { name: 'Copy' }).click();
    await card.getByRole('button', { name: 'Copied' }).waitFor();
    await card.getByRole('button', { name: 'Use this key for kiv on this computer' }).click();
    await card.getByText('kiv on this computer uses ovk_abcd...').waitFor();
    await shot(page, 'settings-creator-new-key');
    const [sent] = await callsOf(page, 'create_api_key');
    const days = (Date.parse(sent.expiresAt) - Date.now()) / 86_400_000;
    assert.ok(days > 89.9 && days <= 90, String(days));
    // The expired key has no Revoke; the new one's asks first.
    assert.equal(await card.getByRole('button', { name: 'Revoke' }).count(), 1);
    await card.getByRole('button', { name: 'Revoke' }).click();
    await card.getByRole('button', { name: 'Keep' }).waitFor();
    await card.getByRole('button', { name: 'Revoke' }).click();
    await key.waitFor({ state: 'detached' });
    assert.deepEqual(await callsOf(page, 'revoke_api_key'), [{ id: 'new' }]);
    await shot(page, 'settings-creator-revoked');
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('the launcher update', () => {
  test('"Update launcher" reads at a contrast of at least 4.5:1', async () => {
    const offer = { available: true, current_version: '0.6.37', latest_version: '0.7.0', notes: null, ready: true, error: null };
    const { page, problems } = await openPage(suite.browser.context, suite.app.url, {
      scenario: {
        responses: { current_session: signedIn, check_self_update: offer },
        errors: { apply_self_update: 'Close any active games, then update.' },
      },
    });
    const button = page.locator('header').getByRole('button', { name: 'Update launcher' });
    await button.waitFor();
    const [color, background] = await button.evaluate((el) => {
      const style = getComputedStyle(el);
      return [style.color, style.backgroundColor];
    });
    const ratio = contrast(color, background);
    assert.ok(ratio >= 4.5, `${color} on ${background} is ${ratio.toFixed(2)}:1`);
    await shot(page, 'launcher-update-button');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a build that failed its signature check is not offered; the title bar says why and when it is tried again', async () => {
    const offer = { available: true, current_version: '0.6.37', latest_version: '9.9.9', notes: null, ready: false, error: null };
    const reason =
      'Launcher 9.9.9 failed its signature check and will be tried again after 14:35: Invalid encoding in minisign data.';
    const heldBack = { ...offer, available: false, latest_version: null, error: reason, held_back_version: '9.9.9' };
    const { page, problems } = await openPage(suite.browser.context, suite.app.url, {
      scenario: { responses: { current_session: signedIn, check_self_update: offer, apply_self_update: heldBack } },
    });
    const shown = page.locator('header').getByRole('alert');
    await shown.waitFor();
    assert.equal(await shown.getAttribute('title'), reason);
    assert.equal(await page.getByRole('button', { name: 'Update launcher' }).count(), 0);
    assert.equal(await page.getByRole('alertdialog').count(), 0);
    await shot(page, 'launcher-update-held-back');
    await openSettings(page, 'About');
    const about = page.getByRole('main');
    await about.getByText(reason, { exact: true }).waitFor();
    await about.getByText('9.9.9 failed its signature check', { exact: true }).waitFor();
    await shot(page, 'launcher-update-held-back-about');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('an update found at start raises the overlay at once; progress without a length pulses', async () => {
    const offer = { available: true, current_version: '0.6.37', latest_version: '0.7.0', notes: null, ready: false, error: null };
    const { page, problems } = await openPage(suite.browser.context, suite.app.url, {
      scenario: { responses: { check_self_update: offer }, held: ['apply_self_update'] },
    });
    const overlay = page.getByRole('alertdialog', { name: 'Updating launcher' });
    await overlay.waitFor();
    assert.equal(await overlay.getByRole('heading').innerText(), 'UPDATING LAUNCHER TO 0.7.0…');
    assert.equal((await callsOf(page, 'apply_self_update')).length, 1);
    const bar = overlay.getByRole('progressbar', { name: 'Launcher update progress' });
    await waitFor(page, () => window.__FAKE__.listenersOf('self-update-progress').some((l) => l.active));
    await page.evaluate(() =>
      window.__FAKE__.emit('self-update-progress', { kind: 'progress', downloaded: 5 * 1024 * 1024, content_length: null }),
    );
    await overlay.getByText('5.00 MiB', { exact: true }).waitFor();
    assert.equal(await bar.getAttribute('aria-valuenow'), null);
    // Above everything else, and it keeps the keyboard to itself.
    assert.equal(await focusEscapes(page, { presses: 3, surface: true }), null);
    const box = await overlay.boundingBox();
    const viewport = page.viewportSize();
    assert.deepEqual([box.width, box.height], [viewport.width, viewport.height]);
    await shot(page, 'launcher-update-overlay');
    assert.deepEqual(problems, []);
    await page.close();
  });
});
