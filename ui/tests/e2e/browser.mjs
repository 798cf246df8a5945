// Debian's Chromium through playwright-core, with a fresh profile, nothing of its own on the
// network, and every request outside 127.0.0.0/8 refused and recorded.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { installFakeBridge } from '../fake-bridge.js';

const ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  // Names never resolve to anything but the loopback server.
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
];

const isLoopback = (url) => {
  try {
    const u = new URL(url);
    return u.protocol === 'data:' || u.protocol === 'blob:' || (/^127\.\d+\.\d+\.\d+$/.test(u.hostname) && u.protocol === 'http:');
  } catch {
    return false;
  }
};

export async function startBrowser() {
  const profile = await mkdtemp(join(process.env.ORVANE_UI_E2E_WORK ?? tmpdir(), 'chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.ORVANE_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ARGS,
    viewport: { width: 1280, height: 800 },
    timeout: 60_000,
  });
  const refused = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (isLoopback(url)) return route.continue();
    refused.push(url);
    return route.abort();
  });
  return {
    context,
    refused,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Opens `url` with the fake bridge in place before the page's scripts run. `setup` is a
 * function (fake, data) run in the page right after, for answers that need code.
 */
export async function openPage(context, url, { scenario = {}, setup = null, data = null } = {}) {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  page.on('console', (msg) => {
    if (/Content Security Policy|Refused to/.test(msg.text())) problems.push(msg.text());
  });
  page.on('requestfailed', (req) => problems.push(`request failed: ${req.url()}`));
  const install = `window.__FAKE__ = (${installFakeBridge})(window, ${JSON.stringify(scenario)});`;
  const configure = setup ? `(${setup})(window.__FAKE__, ${JSON.stringify(data)});` : '';
  await page.addInitScript({ content: install + configure });
  await page.goto(url);
  return { page, problems };
}
