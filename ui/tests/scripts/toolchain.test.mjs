// The interface's npm packages against the Node that a stock Debian 12 has: every package the
// lock installs runs on the oldest Node that package.json admits, which Debian's own is, and
// every package comes from the npm registry.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

// npm's own range rules, from Debian's node-semver.
const semver = createRequire(import.meta.url)('/usr/share/nodejs/semver');

const ui = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const manifest = JSON.parse(readFileSync(join(ui, 'package.json'), 'utf8'));
const lock = JSON.parse(readFileSync(join(ui, 'package-lock.json'), 'utf8'));
/** Debian 12's nodejs (bookworm and its security updates). */
const DEBIAN_NODE = ['18.19.0', '18.20.4'];

const nodeRange = (entry) => (entry.engines && typeof entry.engines.node === 'string' ? entry.engines.node : null);
const installed = Object.entries(lock.packages).filter(([path]) => path !== '');

describe('the interface toolchain', () => {
  it('admits the Node of Debian 12', () => {
    const range = nodeRange(manifest);
    assert.ok(range, 'package.json names the Node it needs');
    for (const version of DEBIAN_NODE) assert.ok(semver.satisfies(version, range), `${version} in ${range}`);
  });

  it('locks only packages that run on the oldest Node admitted', () => {
    const oldest = semver.minVersion(nodeRange(manifest) ?? '*').version;
    const refused = installed
      .filter(([, entry]) => nodeRange(entry) && !semver.satisfies(oldest, nodeRange(entry)))
      .map(([path, entry]) => `${path}@${entry.version} needs Node ${nodeRange(entry)}`);
    assert.deepEqual(refused, []);
  });

  it('locks what package.json asks for', () => {
    const root = lock.packages[''];
    assert.deepEqual(root.engines, manifest.engines);
    for (const kind of ['dependencies', 'devDependencies']) {
      assert.deepEqual(root[kind], manifest[kind], kind);
      for (const [name, range] of Object.entries(manifest[kind])) {
        const entry = lock.packages[`node_modules/${name}`];
        assert.ok(entry && semver.satisfies(entry.version, range), `${name}@${entry?.version} in ${range}`);
      }
    }
  });

  it('takes every package from the npm registry', () => {
    const foreign = installed
      .filter(([, entry]) => entry.link || !semver.valid(entry.version) || (entry.resolved && !entry.resolved.startsWith('https://registry.npmjs.org/')))
      .map(([path, entry]) => `${path}: ${entry.resolved ?? entry.version}`);
    assert.deepEqual(foreign, []);
  });
});
