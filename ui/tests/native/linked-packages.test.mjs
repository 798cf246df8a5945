// The Debian packages whose notices the acknowledgements carry are those that own the shared
// libraries the built launcher links.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { test } from 'node:test';
import { LINKED_LIST, readList } from '../../scripts/licenses/collect.mjs';
import { linkedPackages } from '../../scripts/licenses/linked-packages.mjs';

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
