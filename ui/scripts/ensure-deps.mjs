// Installs the interface's npm packages when package-lock.json changed since the last install.
// Same stamp as scripts/install-deps, so either one notices what the other did.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

export function ensureDeps(uiDir) {
  const lock = join(uiDir, 'package-lock.json');
  const stamp = join(uiDir, 'node_modules', '.orvane-lock-stamp');
  const sum = createHash('sha256').update(readFileSync(lock)).digest('hex');
  if (existsSync(stamp) && readFileSync(stamp, 'utf8').trim() === sum) return;
  console.log('ui: installing npm packages (npm ci)');
  execFileSync('npm', ['ci', '--no-audit', '--no-fund'], { cwd: uiDir, stdio: 'inherit' });
  writeFileSync(stamp, `${sum}\n`);
}
