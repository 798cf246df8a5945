// Runs end-to-end files under node's test runner one after another, never side by side: the
// files of one run share a work folder. Node's own switch for this is missing from Node 18.
//   node tests/e2e/one-by-one.mjs <file>...
import { spawnSync } from 'node:child_process';

let failed = 0;
for (const file of process.argv.slice(2)) {
  const run = spawnSync(process.execPath, ['--test', file], { stdio: 'inherit' });
  if (run.status !== 0) {
    console.error(`${file}: ${run.signal ? `ended by ${run.signal}` : `failed (exit ${run.status})`}`);
    failed += 1;
  }
}
process.exit(failed ? 1 : 0);
