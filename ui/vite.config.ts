/// <reference types="vitest/config" />
import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';
import { licensesPlugin } from './scripts/licenses/plugin.mjs';
import { inlineStylesheetPlugin } from './scripts/page/inline-stylesheet.mjs';

// The page is embedded in the launcher and served by its own scheme, so file names carry no
// content hash: a stable list of files keeps the embedding step from reconfiguring the build.
export default defineConfig({
  plugins: [react(), tailwindcss(), licensesPlugin(), inlineStylesheetPlugin()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Fonts must stay files: the page's security policy allows data: only for images. The logos
    // are files of the asset set too (an explicit ?inline import still inlines).
    assetsInlineLimit: (file) => (file.endsWith('.woff2') || file.endsWith('.svg') ? false : undefined),
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    // The main script stays far below this; the lazily loaded licence notices are about 4 MB.
    chunkSizeWarningLimit: 6144,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/[name].js',
        // The licence notices are one lazily loaded module of their own.
        chunkFileNames: (chunk) => (chunk.moduleIds.some((id) => id.includes('orvane-licenses')) ? 'assets/licenses.js' : 'assets/[name].js'),
        assetFileNames: 'assets/[name][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.{ts,tsx}'],
    setupFiles: ['tests/unit/setup.ts'],
    css: false,
    // A time limit only against hangs: on a busy machine the first screen test of a file
    // (rendering the whole application) can take seconds.
    testTimeout: 60_000,
  },
});
