// Builds the chunk-map benchmark page, opens it in headless Chromium at pixel ratios 1 and 2 and
// prints the frame times it measured. Not a test: nothing here passes or fails.
//   node bench/chunk-map.mjs [--seconds N] [--rate EVENTS_PER_SECOND]
import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { build } from 'vite';
import { serve } from '../tests/e2e/server.mjs';

const arg = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const query = new URLSearchParams({ seconds: arg('seconds', '6'), rate: arg('rate', '20000') });

const out = await mkdtemp(join(tmpdir(), 'orvane-bench-'));
await build({
  root: new URL('./chunk-map/', import.meta.url).pathname,
  configFile: false,
  logLevel: 'warn',
  plugins: [react(), tailwindcss()],
  build: { outDir: out, emptyOutDir: true, reportCompressedSize: false, modulePreload: { polyfill: false } },
});
const server = await serve(out);
const browser = await chromium.launch({
  executablePath: process.env.ORVANE_CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
});
try {
  for (const ratio of [1, 2]) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 600 }, deviceScaleFactor: ratio });
    const page = await context.newPage();
    page.on('pageerror', (err) => console.error('page error:', err.message));
    await page.goto(`${server.url}/?${query}`);
    await page.waitForFunction(() => window.benchResult, null, { timeout: 120_000, polling: 250 });
    const result = await page.evaluate(() => window.benchResult);
    console.log(`chunk map, pixel ratio ${ratio}:`);
    console.log(JSON.stringify(result, null, 2));
    await context.close();
  }
} finally {
  await browser.close();
  await server.close();
  await rm(out, { recursive: true, force: true });
}
