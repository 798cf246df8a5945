// The two scripts the launcher injects into its window, as the launcher builds them, under the
// built interface in headless Chromium. A stand-in for the native message handler answers from
// the fake bridge, so the page runs over the real invoke/reply and event delivery, and the drag
// regions decide on real presses.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { before, describe, test } from 'node:test';
import { installFakeBridge } from '../fake-bridge.js';
import { callsOf, useBrowser } from './suite.mjs';

const dump = process.env.ORVANE_BOOTSTRAP_DUMP;

const noLogin = { api: { base_url: 'https://api.orvane.test' }, app_version: '0.6.37', require_login: false };

let scripts;

const suite = useBrowser();

before(async () => {
  assert.ok(dump && existsSync(dump), 'ORVANE_BOOTSTRAP_DUMP names the script dump tool');
  scripts = { page: execFileSync(dump, ['page'], { encoding: 'utf8' }), bridge: execFileSync(dump, ['bridge'], { encoding: 'utf8' }) };
});

// The native side as the bridge script meets it: window.webkit.messageHandlers.orvane, whose
// postMessage answers the reply's JSON text. Listener ids are handed out here; everything else
// is answered by the fake bridge, which records every call.
function installNativeHandler(scenario) {
  const holder = {};
  const fake = installFakeBridge(holder, scenario);
  let nextEvent = 100;
  const messages = [];
  const postMessage = async (detail) => {
    messages.push(detail);
    const { id, cmd, args } = JSON.parse(detail);
    if (cmd === 'explode') throw new Error('the handler went away');
    if (cmd === 'plugin:event|listen') return JSON.stringify({ id, ok: true, value: nextEvent++ });
    if (cmd === 'plugin:event|unlisten') {
      fake.calls.push({ command: cmd, args });
      return JSON.stringify({ id, ok: true, value: null });
    }
    return holder.__ORVANE__.invoke(cmd, args).then(
      (value) => JSON.stringify({ id, ok: true, value: value === undefined ? null : value }),
      (error) => JSON.stringify({ id, ok: false, error }),
    );
  };
  window.webkit = { messageHandlers: { orvane: { postMessage } } };
  window.__FAKE__ = fake;
  window.__MESSAGES__ = messages;
}

// The launcher injects the halves into two script worlds, which start in no promised order.
async function openInjected(scenario, { bridgeFirst = false } = {}) {
  const page = await suite.browser.context.newPage();
  const problems = [];
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  await page.addInitScript({ content: `${installFakeBridge}\n(${installNativeHandler})(${JSON.stringify(scenario)});` });
  for (const half of bridgeFirst ? [scripts.bridge, scripts.page] : [scripts.page, scripts.bridge]) {
    await page.addInitScript({ content: half });
  }
  await page.goto(suite.app.url);
  return { page, problems };
}

describe('the injected bridge', () => {
  test('carries calls and their answers, failures as text, and survives stray replies', async () => {
    const { page, problems } = await openInjected({ responses: { get_config: noLogin } });
    // The whole start-up runs over it.
    await page.getByRole('navigation', { name: 'Main' }).waitFor();
    const outcome = await page.evaluate(async () => {
      const { invoke } = window.__ORVANE__;
      const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
      const late = invoke('get_library');
      // Replies that are not JSON, or for no call, are ignored; the call still gets its own.
      document.dispatchEvent(new CustomEvent('orvane:reply', { detail: 'not json' }));
      document.dispatchEvent(new CustomEvent('orvane:reply', { detail: JSON.stringify({ id: 99999, ok: true, value: 'stray' }) }));
      return {
        config: await settle(invoke('get_config')),
        args: await settle(invoke('set_log_level', { level: 'debug' })),
        missing: await settle(invoke('no_such_command')),
        unserialisable: await settle(invoke('set_log_level', { level: 1n })),
        handlerGone: await settle(invoke('explode')),
        late: await settle(late),
        frozen: Object.isFrozen(window.__ORVANE__),
      };
    });
    assert.equal(outcome.config.value.require_login, false);
    assert.equal(outcome.args.value.log_level, 'debug');
    assert.deepEqual(await callsOf(page, 'set_log_level'), [{ level: 'debug' }]);
    assert.deepEqual(outcome.missing, { error: 'Command no_such_command not found' });
    assert.equal(typeof outcome.unserialisable.error, 'string');
    assert.deepEqual(outcome.handlerGone, { error: 'the handler went away' });
    assert.deepEqual(outcome.late, { value: [] });
    assert.equal(outcome.frozen, true);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('delivers events to their listeners until released, past a listener that throws', async () => {
    const { page, problems } = await openInjected({ responses: { get_config: noLogin } });
    await page.getByRole('navigation', { name: 'Main' }).waitFor();
    const seen = await page.evaluate(async () => {
      const got = [];
      const errors = [];
      const log = console.error;
      console.error = (e) => errors.push(String(e));
      const first = await window.__ORVANE__.listen('probe', () => {
        throw new Error('listener failed');
      });
      const second = await window.__ORVANE__.listen('probe', (e) => got.push([e.event, e.payload]));
      window.__ORVANE_DELIVER__('probe', JSON.stringify({ n: 1 }));
      window.__ORVANE_DELIVER__('other', JSON.stringify({ n: 0 }));
      second();
      window.__ORVANE_DELIVER__('probe', JSON.stringify({ n: 2 }));
      first();
      console.error = log;
      return { got, errors };
    });
    assert.deepEqual(seen.got, [['probe', { n: 1 }]]);
    assert.equal(seen.errors.length, 2, 'each throwing delivery is logged');
    assert.equal((await callsOf(page, 'plugin:event|unlisten')).filter((a) => a.event === 'probe').length, 2);
    // The store's own listener: a session that ended elsewhere opens its dialog.
    await page.evaluate(() =>
      window.__ORVANE_DELIVER__('session-changed', JSON.stringify({ session: { authenticated: false, user_handle: null }, reason: 'expired' })),
    );
    await page.getByRole('alertdialog', { name: 'Signed out elsewhere' }).waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });

  for (const bridgeFirst of [false, true]) {
    test(`desktop notifications go through the launcher with the permission it reports (${bridgeFirst ? 'bridge' : 'page'} half first)`, async () => {
      const { page, problems } = await openInjected(
        { responses: { get_config: noLogin, 'plugin:notification|is_permission_granted': true } },
        { bridgeFirst },
      );
      await page.getByRole('navigation', { name: 'Main' }).waitFor();
      assert.equal(await page.evaluate(() => Notification.permission), 'granted');
      await page.evaluate(() => new Notification('Download complete', { body: 'Nebula 2.0 is installed.' }));
      await page.waitForFunction(() => window.__FAKE__.callsOf('plugin:notification|notify').length === 1);
      assert.deepEqual(await callsOf(page, 'plugin:notification|notify'), [{ options: { body: 'Nebula 2.0 is installed.', title: 'Download complete' } }]);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

describe('drag regions', () => {
  test('a press on a passive part of the title bar moves the window once the pointer goes, a double press maximises it, a button never', async () => {
    const { page, problems } = await openInjected({ responses: { get_config: noLogin } });
    const bar = page.locator('header').first();
    await page.getByRole('navigation', { name: 'Main' }).waitFor();
    const drags = async () => (await callsOf(page, 'plugin:window|start_dragging')).length;
    const maximises = async () => (await callsOf(page, 'plugin:window|internal_toggle_maximize')).length;

    const label = await bar.getByText('Launcher', { exact: true }).boundingBox();
    const [x, y] = [label.x + label.width / 2, label.y + label.height / 2];
    // A click that does not move is no move of the window...
    await page.mouse.click(x, y);
    // ...a press and a move of the pointer is.
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 12, y + 6, { steps: 3 });
    await page.mouse.up();
    await page.waitForFunction(() => window.__FAKE__.callsOf('plugin:window|start_dragging').length === 1);
    await page.getByTestId('view-title').dblclick();
    await page.waitForFunction(() => window.__FAKE__.callsOf('plugin:window|internal_toggle_maximize').length === 1);
    await bar.getByText('Launcher', { exact: true }).click({ button: 'right' });
    await page.getByRole('button', { name: 'Hide to system tray' }).click();
    await page.waitForFunction(() => window.__FAKE__.callsOf('plugin:window|close').length === 1);
    // A sidebar game row is a button inside the sidebar's drag region.
    await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('heading', { name: 'Settings', level: 1 }).waitFor();
    assert.deepEqual([await drags(), await maximises()], [1, 1], 'only the press that moved moved the window; the double press maximised it');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('the decision, element by element', async () => {
    const { page, problems } = await openInjected({ responses: { get_config: noLogin } });
    await page.getByRole('navigation', { name: 'Main' }).waitFor();
    const decided = await page.evaluate(() => {
      const fixture = document.createElement('div');
      fixture.innerHTML = `
        <div data-orvane-drag-region="deep" id="deep">
          <span id="deep-child">text</span>
          <button id="deep-button"><span id="in-button">label</span></button>
          <a id="deep-link" href="#">link</a>
          <div tabindex="-1" id="deep-untabbable">not a tab stop</div>
          <div tabindex="0" id="deep-tabbable">tab stop</div>
          <div role="switch" id="deep-switch">switch</div>
          <div contenteditable="true" id="deep-editable">edit</div>
          <div data-orvane-drag-region="false"><span id="deep-off">off</span></div>
        </div>
        <div data-orvane-drag-region id="plain"><span id="plain-child">child</span></div>
        <div data-orvane-drag-region="true" id="plain-true"></div>
        <div data-orvane-drag-region="sideways" id="unknown"></div>
        <div id="outside">no region</div>`;
      document.body.append(fixture);
      const results = {};
      const sent = (since, cmd) => window.__MESSAGES__.slice(since).some((m) => JSON.parse(m).cmd === cmd);
      // A press, the pointer moved by (dx, 0) with the button held or not, and the release.
      const press = (el, { dx = 10, detail = 1, held = true, releaseFirst = false } = {}) => {
        const at = { bubbles: true, cancelable: true, screenX: 100, screenY: 100 };
        el.dispatchEvent(new MouseEvent('mousedown', { ...at, button: 0, detail }));
        if (releaseFirst) el.dispatchEvent(new MouseEvent('mouseup', { ...at, button: 0 }));
        el.dispatchEvent(new MouseEvent('mousemove', { ...at, screenX: 100 + dx, buttons: held ? 1 : 0 }));
        el.dispatchEvent(new MouseEvent('mouseup', { ...at, button: 0 }));
      };
      for (const el of fixture.querySelectorAll('[id]')) {
        const before = window.__MESSAGES__.length;
        press(el);
        results[el.id] = sent(before, 'plugin:window|start_dragging');
      }
      const plain = document.getElementById('plain');
      const moved = (options) => {
        const before = window.__MESSAGES__.length;
        press(plain, options);
        return sent(before, 'plugin:window|start_dragging');
      };
      // The pointer has to go a few pixels, with the button still held.
      results.barelyMoved = moved({ dx: 2 });
      results.movedAfterRelease = moved({ releaseFirst: true });
      results.movedWithoutButton = moved({ held: false });
      // A double press maximises and moves nothing.
      const second = window.__MESSAGES__.length;
      press(plain, { detail: 2 });
      results.doublePress = [sent(second, 'plugin:window|internal_toggle_maximize'), sent(second, 'plugin:window|start_dragging')];
      // Only the main button's single and double presses count.
      const third = window.__MESSAGES__.length;
      plain.dispatchEvent(new MouseEvent('mousedown', { button: 0, detail: 3, bubbles: true }));
      plain.dispatchEvent(new MouseEvent('mousedown', { button: 1, detail: 1, bubbles: true }));
      results.otherPresses = window.__MESSAGES__.length > third;
      return results;
    });
    assert.deepEqual(decided, {
      deep: true,
      'deep-child': true,
      'deep-button': false,
      'in-button': false,
      'deep-link': false,
      'deep-untabbable': true,
      'deep-tabbable': false,
      'deep-switch': false,
      'deep-editable': false,
      'deep-off': false,
      plain: true,
      'plain-child': false,
      'plain-true': true,
      unknown: false,
      outside: false,
      barelyMoved: false,
      movedAfterRelease: false,
      movedWithoutButton: false,
      doublePress: [true, false],
      otherPresses: false,
    });
    assert.deepEqual(problems, []);
    await page.close();
  });
});
