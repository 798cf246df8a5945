// The interface build that the launcher's CMake build runs: npm packages when the lock changed,
// the Vite build into the given folder, and the size report.
//   node scripts/build.mjs --out <folder>
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ensureDeps } from './ensure-deps.mjs';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const at = process.argv.indexOf('--out');
const outDir = resolve(at > 0 ? process.argv[at + 1] : resolve(ui, 'dist'));

ensureDeps(ui);
// Imported only now: on a fresh clone the packages exist only after ensureDeps.
const { build } = await import('vite');
const { sizeReport } = await import('./size-report.mjs');
await build({ root: ui, logLevel: 'warn', build: { outDir, emptyOutDir: true } });
console.log(`ui: built into ${outDir}\n${sizeReport(outDir)}`);
