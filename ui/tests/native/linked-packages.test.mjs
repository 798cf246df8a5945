// The Debian packages whose notices the acknowledgements carry are those that own the shared
// libraries the built launcher links or loads at run time.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { test } from 'node:test';
import { LINKED_LIST, readList } from '../../scripts/licenses/collect.mjs';
import { linkedPackages, LOADED_LIST } from '../../scripts/licenses/linked-packages.mjs';

const binary = process.env.ORVANE_LAUNCHER_PATH;

test('the list of linked Debian packages matches the built launcher', { skip: !binary && 'ORVANE_LAUNCHER_PATH is not set' }, () => {
  assert.ok(existsSync(binary), `no launcher at ${binary}`);
  const found = linkedPackages(binary);
  const listed = readList(LINKED_LIST);
  const missing = found.filter((p) => !listed.includes(p));
  const extra = listed.filter((p) => !found.includes(p));
  assert.deepEqual(
    { missing, extra },
    { missing: [], extra: [] },
    'update scripts/licenses/native-linked.txt with: node scripts/licenses/linked-packages.mjs <launcher> --write',
  );
  assert.deepEqual(listed, [...listed].sort(), 'the list is sorted');
});

test('the libraries loaded at run time are named by the built launcher', { skip: !binary && 'ORVANE_LAUNCHER_PATH is not set' }, () => {
  const image = readFileSync(binary);
  for (const soname of readList(LOADED_LIST)) {
    assert.ok(image.includes(Buffer.from(`${soname}\0`)), `the launcher does not load ${soname}: update native-loaded.txt`);
  }
});
