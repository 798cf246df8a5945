// The Debian packages that own the shared libraries a binary links, found with ldd and dpkg.
//   node scripts/licenses/linked-packages.mjs <binary>           prints how the list differs
//   node scripts/licenses/linked-packages.mjs <binary> --write   rewrites native-linked.txt
// The list is kept in the repository rather than read from the binary at build time, because
// the binary embeds the interface that carries the list.
import { execFileSync } from 'node:child_process';
import { realpathSync, writeFileSync } from 'node:fs';
import { LINKED_LIST, readList } from './collect.mjs';

/** The library paths of ldd's answer: "name => /path (0x...)" and the dynamic loader's own line. */
export function lddPaths(output) {
  const paths = [];
  for (const line of output.split('\n')) {
    const linked = line.match(/=>\s+(\/\S+)/);
    const loader = line.match(/^\s*(\/\S+)\s+\(0x/);
    if (linked) paths.push(linked[1]);
    else if (loader) paths.push(loader[1]);
  }
  return paths;
}

// dpkg knows a file under the path it was installed at, which with a merged /usr may be the
// /lib or the /usr/lib spelling, of the link or of its target.
function spellings(path) {
  const forms = new Set([path]);
  try {
    forms.add(realpathSync(path));
  } catch {
    // a library ldd names exists; a vanished one is reported as unowned below
  }
  for (const p of [...forms]) forms.add(p.startsWith('/usr/') ? p.slice(4) : `/usr${p}`);
  return [...forms];
}

/** Package names (without architecture) owning the libraries of `binary`, sorted. */
export function linkedPackages(binary) {
  const paths = lddPaths(execFileSync('ldd', [binary], { encoding: 'utf8' }));
  const owners = new Map();
  const all = [...new Set(paths.flatMap(spellings))];
  let answer = '';
  try {
    answer = execFileSync('dpkg-query', ['-S', ...all], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch (err) {
    // dpkg-query fails when any one path is unowned; what it found is still on its output.
    answer = err.stdout?.toString() ?? '';
  }
  for (const line of answer.split('\n')) {
    const at = line.lastIndexOf(': /');
    if (at < 0) continue;
    owners.set(line.slice(at + 2), line.slice(0, at).split(',').map((p) => p.trim().replace(/:.*$/, '')));
  }
  const packages = new Set();
  const unowned = [];
  for (const path of paths) {
    const found = spellings(path).map((p) => owners.get(p)).find(Boolean);
    if (found) found.forEach((p) => packages.add(p));
    else unowned.push(path);
  }
  if (unowned.length) throw new Error(`no Debian package owns ${unowned.join(', ')}`);
  return [...packages].sort();
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const binary = process.argv[2];
  if (!binary) {
    console.error('usage: linked-packages.mjs <binary> [--write]');
    process.exit(2);
  }
  const found = linkedPackages(binary);
  if (process.argv.includes('--write')) {
    const head = '# The Debian packages that own the shared libraries the launcher binary links; a test\n# compares this list with ldd. Rewrite it with scripts/licenses/linked-packages.mjs --write.\n';
    writeFileSync(LINKED_LIST, head + found.join('\n') + '\n');
    console.log(`wrote ${found.length} packages to ${LINKED_LIST}`);
  } else {
    const listed = readList(LINKED_LIST);
    const missing = found.filter((p) => !listed.includes(p));
    const extra = listed.filter((p) => !found.includes(p));
    console.log(JSON.stringify({ missing, extra }, null, 2));
    process.exit(missing.length || extra.length ? 1 : 0);
  }
}
