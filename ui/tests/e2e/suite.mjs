// What every end-to-end file shares: the built interface (and a harness page when the file asks
// for one) served on loopback, one headless browser for the file's tests, and the helpers they
// call on their pages. Afterwards it closes all of it and fails the file when a page asked for
// anything outside the loopback range.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before } from 'node:test';
import { startBrowser } from './browser.mjs';
import { buildHarness } from './harness.mjs';
import { serve } from './server.mjs';

const here = new URL('.', import.meta.url).pathname;
export const dist = resolve(process.env.ORVANE_UI_DIST ?? join(here, '../../dist'));
export const work = resolve(process.env.ORVANE_UI_E2E_WORK ?? join(tmpdir(), 'orvane-ui-e2e'));

/**
 * Registers the file's before and after hooks; the returned object has `browser`, `app` (the
 * built interface, unless `app` is false) and `harness` (the page named by `harness`) once the
 * tests run. `ready` runs last in the same hook, with the browser up (top-level hooks of one
 * file are not promised to run one after another).
 */
export function useBrowser({ app = true, harness = null, ready = null } = {}) {
  const suite = {};
  before(async () => {
    if (app) assert.ok(existsSync(join(dist, 'index.html')), `no built interface in ${dist}`);
    await mkdir(work, { recursive: true });
    if (app) suite.app = await serve(dist);
    if (harness) suite.harness = await serve(await buildHarness(join(work, harness), harness));
    suite.browser = await startBrowser();
    await ready?.(suite);
  });
  after(async () => {
    await suite.browser?.close();
    await suite.app?.close();
    await suite.harness?.close();
    assert.deepEqual(suite.browser?.refused ?? [], [], 'requests outside the loopback range');
  });
  return suite;
}

export const waitFor = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 10_000 });
export const shot = (page, name) => page.screenshot({ path: join(work, `${name}.png`) });
export const callsOf = (page, command) => page.evaluate((c) => window.__FAKE__.callsOf(c), command);
