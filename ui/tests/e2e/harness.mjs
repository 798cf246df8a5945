// Builds the harness page with the same plugins as the interface, into the tests' work folder.
import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { build } from 'vite';

export async function buildHarness(outDir, page = 'harness') {
  await build({
    root: new URL(`./${page}/`, import.meta.url).pathname,
    configFile: false,
    logLevel: 'warn',
    plugins: [react(), tailwindcss()],
    build: { outDir, emptyOutDir: true, reportCompressedSize: false, modulePreload: { polyfill: false } },
  });
  return outDir;
}
