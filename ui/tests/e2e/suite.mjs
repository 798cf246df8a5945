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

/**
 * The control that has the focus, by its label or text, and whether it is inside the top modal
 * dialog (`surface`: the dialog itself counts as inside).
 */
export const focused = (page, { surface = false } = {}) =>
  page.evaluate((surface) => {
    const el = document.activeElement;
    const dialogs = document.querySelectorAll('[aria-modal="true"]');
    const dialog = dialogs[dialogs.length - 1];
    const name =
      el?.getAttribute('aria-label') || el?.labels?.[0]?.textContent?.trim() || el?.textContent?.trim().slice(0, 40) || el?.tagName || 'nothing';
    return { name, inside: !!dialog && !!el && dialog.contains(el) && (surface || el !== dialog) };
  }, surface);

/** Presses Tab, then Shift+Tab, `presses` times each: the first press that took the focus out of the top dialog, or null. */
export async function focusEscapes(page, { presses = 25, surface = false } = {}) {
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let i = 0; i < presses; i++) {
      await page.keyboard.press(key);
      const now = await focused(page, { surface });
      if (!now.inside) return `${key} ${i + 1} took the focus to ${now.name}`;
    }
  }
  return null;
}

/**
 * Shift+Tab as WebKitGTK on X sends it (key "Unidentified", code "Tab") on the top dialog's
 * first control: null when it takes the focus where a Shift+Tab does (round to the last
 * control), else where it went. The first control is found with Tab: the stop after the one
 * where the focus goes back up the page.
 */
export async function unidentifiedShiftTab(page, { presses = 25 } = {}) {
  await page.evaluate(() => (window.__stop = document.activeElement));
  for (let i = 0; i < presses; i++) {
    await page.keyboard.press('Tab');
    const round = await page.evaluate(() => {
      const before = window.__stop;
      const now = document.activeElement;
      window.__stop = now;
      // A dialog with one control keeps the focus on it.
      return before === now || !!(now.compareDocumentPosition(before) & Node.DOCUMENT_POSITION_FOLLOWING);
    });
    if (round) break;
  }
  await page.keyboard.press('Shift+Tab');
  await page.evaluate(() => {
    window.__last = document.activeElement;
    window.__stop.focus();
  });
  return page.evaluate(() => {
    document.activeElement.dispatchEvent(
      new KeyboardEvent('keydown', { key: 'Unidentified', code: 'Tab', shiftKey: true, bubbles: true, cancelable: true }),
    );
    const el = document.activeElement;
    const name = (e) => e?.getAttribute('aria-label') || e?.textContent?.trim().slice(0, 40) || e?.tagName || 'nothing';
    return el === window.__last ? null : `it went to ${name(el)}, not to ${name(window.__last)}`;
  });
}

/** The contrast ratio of two CSS colours given as rgb(…) or rgba(…), as WCAG defines it. */
export function contrast(foreground, background) {
  const luminance = (css) => {
    const [r, g, b] = css.match(/[\d.]+/g).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(foreground), luminance(background)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
}

/**
 * Every enabled text box, list box and text area shown on the page whose edge stands out less
 * than 3:1 from the surface around it, as "name: edge on surface, ratio"; none when all do.
 * Colours are read through a canvas, so any colour syntax and any translucent layer count.
 */
export async function faintFields(page) {
  const found = await page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = 1;
    canvas.height = 1;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    const rgba = (css) => {
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = '#000';
      ctx.fillStyle = css;
      ctx.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
      return [r, g, b, a / 255];
    };
    const over = ([r, g, b, a], [R, G, B]) => [r * a + R * (1 - a), g * a + G * (1 - a), b * a + B * (1 - a), 1];
    // The surface behind an element: its ancestors' backgrounds, laid over one another.
    const surface = (el) => {
      const layers = [];
      for (let e = el.parentElement; e; e = e.parentElement) {
        const c = rgba(getComputedStyle(e).backgroundColor);
        if (c[3] === 0) continue;
        layers.push(c);
        if (c[3] === 1) break;
      }
      return layers.reduceRight((below, top) => over(top, below), [0, 0, 0, 1]);
    };
    const css = ([r, g, b]) => `rgb(${Math.round(r)}, ${Math.round(g)}, ${Math.round(b)})`;
    const fields = document.querySelectorAll('input:not([type="checkbox"]):not([type="radio"]):not([type="hidden"]), select, textarea');
    const out = [];
    for (const el of fields) {
      const r = el.getBoundingClientRect();
      if (el.disabled || r.width <= 1 || r.height <= 1 || el.closest('[aria-hidden="true"]')) continue;
      const style = getComputedStyle(el);
      if (style.visibility === 'hidden' || parseFloat(style.borderTopWidth) === 0) continue;
      const back = surface(el);
      out.push({
        name: el.getAttribute('aria-label') || el.getAttribute('placeholder') || el.id || el.tagName,
        edge: css(over(rgba(style.borderTopColor), back)),
        back: css(back),
      });
    }
    return out;
  });
  return found
    .map((f) => ({ ...f, ratio: contrast(f.edge, f.back) }))
    .filter((f) => f.ratio < 3)
    .map((f) => `${f.name}: ${f.edge} on ${f.back}, ${f.ratio.toFixed(2)}:1`);
}
