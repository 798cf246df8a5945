// The Debian packages that own the shared libraries a binary links, and those it loads at run
// time (native-loaded.txt) with what they link, found with ldd, ldconfig and dpkg.
//   node scripts/licenses/linked-packages.mjs <binary>           prints how the list differs
//   node scripts/licenses/linked-packages.mjs <binary> --write   rewrites native-linked.txt
// The list is kept in the repository rather than read from the binary at build time, because
// the binary embeds the interface that carries the list.
import { execFileSync } from 'node:child_process';
import { existsSync, realpathSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { LINKED_LIST, readList } from './collect.mjs';

/** Sonames the launcher loads with dlopen. */
export const LOADED_LIST = join(dirname(fileURLToPath(import.meta.url)), 'native-loaded.txt');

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

/** The loader cache of `ldconfig -p` ("\tname (libc6,x86-64) => /path") as soname -> path. */
export function ldconfigPaths(output) {
  const paths = new Map();
  for (const line of output.split('\n')) {
    const m = line.match(/^\s*(\S+)\s+\(([^)]*)\)\s+=>\s+(\/\S+)/);
    // The launcher is built for x86-64 only.
    if (m && m[2].includes('x86-64') && !paths.has(m[1])) paths.set(m[1], m[3]);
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

const ldd = (file) => lddPaths(execFileSync('ldd', [file], { encoding: 'utf8' }));

/**
 * Package names (without architecture) owning the libraries of `binary` and the libraries
 * `loaded` at run time with theirs, sorted.
 */
export function linkedPackages(binary, loaded = readList(LOADED_LIST)) {
  const paths = ldd(binary);
  if (loaded.length) {
    // Not on the PATH of a user without sbin in it.
    const ldconfig = existsSync('/sbin/ldconfig') ? '/sbin/ldconfig' : 'ldconfig';
    const cache = ldconfigPaths(execFileSync(ldconfig, ['-p'], { encoding: 'utf8' }));
    for (const soname of loaded) {
      const path = cache.get(soname);
      if (!path) throw new Error(`${soname}, which the launcher loads at run time, is not installed`);
      paths.push(path, ...ldd(path));
    }
  }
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
    const head =
      '# The Debian packages that own the shared libraries the launcher binary links or loads at run\n' +
      '# time (native-loaded.txt); a test compares this list with ldd. Rewrite it with\n' +
      '# scripts/licenses/linked-packages.mjs --write.\n';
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
