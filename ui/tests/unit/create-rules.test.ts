import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApprovalItem, ChangeOp, PackageUpdateRow, ProjectPackageRow } from '../../src/bridge/types';
import {
  changeWithRepositoryChoice,
  describeChangeOutcome,
  runWithApprovals,
  sameRepositoryUrl,
  STILL_NEEDS_APPROVAL,
  STILL_NEEDS_REPOSITORY,
} from '../../src/create/changeFlow';
import { filterProjects, projectInitials, updateTarget } from '../../src/create/projectRules';
import { canAddRepository, headerPairs, type HeaderRow } from '../../src/create/repositoryRules';
import { installFakeBridge, type FakeBridge } from '../fake-bridge.js';

const item = (key: string, origin = 'third-party'): ApprovalItem => ({ name: `pkg.${key}`, origin, who: key, key });
const needs = (...items: ApprovalItem[]) => ({ status: 'needsApproval' as const, items, install: [] });
const applied = { status: 'applied' as const, installed: [], removed: [], unchanged: 2, warnings: [] };

describe('runWithApprovals', () => {
  it('stops after the fourth needsApproval answer without a fifth call', async () => {
    const call = vi.fn(async (_keys: string[]) => needs(item('repo:https://a.test')));
    const approve = vi.fn(async () => true);
    await expect(runWithApprovals(approve, call)).rejects.toBe(STILL_NEEDS_APPROVAL);
    expect(call).toHaveBeenCalledTimes(4);
    expect(approve).toHaveBeenCalledTimes(4);
  });

  it('asks once for two sources and sends both keys with the next call', async () => {
    const answers = [needs(item('repo:https://a.test'), item('publisher:p1', 'community')), applied];
    const sent: string[][] = [];
    const approve = vi.fn(async () => true);
    const answer = await runWithApprovals(approve, async (keys) => {
      sent.push(keys);
      return answers.shift()!;
    });
    expect(answer).toEqual(applied);
    expect(approve).toHaveBeenCalledTimes(1);
    expect(approve.mock.calls[0]).toEqual([[item('repo:https://a.test'), item('publisher:p1', 'community')]]);
    expect(sent).toEqual([[], ['repo:https://a.test', 'publisher:p1']]);
  });

  it('resolves to null when the user declines, with no further call', async () => {
    const call = vi.fn(async () => needs(item('repo:x')));
    expect(await runWithApprovals(async () => false, call)).toBeNull();
    expect(call).toHaveBeenCalledTimes(1);
  });
});

describe('changeWithRepositoryChoice', () => {
  let fake: FakeBridge;
  beforeEach(() => {
    fake = installFakeBridge(window);
  });
  const choice = { status: 'chooseRepository', name: 'com.x', repositories: ['https://a.test/index.json', 'https://b.test/index.json'] };
  const ops = (): unknown[] => fake.callsOf('kiv_project_change').map((a) => a.op);

  it.each<[string, ChangeOp, string | null, unknown[], unknown]>([
    [
      "an add's choice becomes its repository",
      { kind: 'add', name: 'com.x', range: null, repository: null },
      'https://b.test/index.json',
      [
        { kind: 'add', name: 'com.x', range: null, repository: null },
        { kind: 'add', name: 'com.x', range: null, repository: 'https://b.test/index.json' },
      ],
      applied,
    ],
    ["an upgrade's question comes back unchanged", { kind: 'upgrade', name: 'com.x' }, 'unused', [{ kind: 'upgrade', name: 'com.x' }], choice],
    ['a cancelled choice resolves to none', { kind: 'add', name: 'com.x' }, null, [{ kind: 'add', name: 'com.x' }], null],
  ])('%s', async (_case, op, chosen, sent, result) => {
    let first = true;
    fake.handle('kiv_project_change', () => {
      const answer = first ? choice : applied;
      first = false;
      return answer;
    });
    const choose = vi.fn(async () => chosen);
    expect(await changeWithRepositoryChoice(async () => true, choose, '/p', op)).toEqual(result);
    expect(ops()).toEqual(sent);
  });

  it('gives up after three choices, asking again for approvals in each attempt', async () => {
    fake.handle('kiv_project_change', (a: { approve: string[] }) => (a.approve.length === 0 ? needs(item('repo:r')) : choice));
    const approve = vi.fn(async () => true);
    await expect(changeWithRepositoryChoice(approve, async () => 'https://a.test/index.json', '/p', { kind: 'add', name: 'com.x' })).rejects.toBe(
      STILL_NEEDS_REPOSITORY,
    );
    expect(approve).toHaveBeenCalledTimes(3);
    expect(fake.callsOf('kiv_project_change').map((a) => a.approve)).toEqual([[], ['repo:r'], [], ['repo:r'], [], ['repo:r']]);
  });
});

describe('the outcome summary', () => {
  it.each([
    [{ installed: [], removed: [], unchanged: 3 }, 'Up to date (3 packages)'],
    [{ installed: [['com.a', '1.0.0'], ['com.b', '2.1.0']], removed: [], unchanged: 0 }, 'Installed com.a 1.0.0, com.b 2.1.0'],
    [{ installed: [['com.a', '1.0.0']], removed: ['com.c', 'com.d'], unchanged: 1 }, 'Installed com.a 1.0.0; removed com.c, com.d'],
    [{ installed: [], removed: ['com.c'], unchanged: 4 }, 'Removed com.c'],
  ] as const)('%j reads "%s"', (outcome, text) => {
    expect(describeChangeOutcome(outcome as never)).toBe(text);
  });
});

describe('project rules', () => {
  it.each([
    ['MyCoolProject', 'MC'],
    ['my-project_2', 'MP'],
    ['Pellix', 'PE'],
    ['avatar2Test', 'AT'],
    ['HTMLParser', 'HT'],
    ['über', 'BE'],
    ['über welt', 'BW'],
    ['   ', '?'],
    ['', '?'],
    ['x', 'X'],
  ])('the initials of "%s" are %s', (name, initials) => {
    expect(projectInitials(name)).toBe(initials);
  });

  const row = (locked: string | null): ProjectPackageRow => ({
    name: 'com.x',
    displayName: null,
    requested: '^1.0.0',
    locked,
    installed: locked,
    repository: null,
  });
  const update = (wanted: string | null, latest: string | null): PackageUpdateRow[] => [{ name: 'com.x', wanted, latest }];
  it.each<[string, string | null, PackageUpdateRow[], { version: string; tooltip: string | null } | null]>([
    ['wanted differs from the lock', '1.0.0', update('1.2.0', '2.0.0'), { version: '1.2.0', tooltip: '1.2.0 fits the range; 2.0.0 is the newest' }],
    ['wanted is the lock: the newest', '1.2.0', update('1.2.0', '2.0.0'), { version: '2.0.0', tooltip: '1.2.0 fits the range; 2.0.0 is the newest' }],
    ['wanted and latest agree', '1.0.0', update('1.2.0', '1.2.0'), { version: '1.2.0', tooltip: null }],
    ['only a newest', '1.0.0', update(null, '2.0.0'), { version: '2.0.0', tooltip: null }],
    ['no values', '1.0.0', update(null, null), null],
    ['no row', '1.0.0', [], null],
  ])('update target: %s', (_case, locked, updates, target) => {
    expect(updateTarget(row(locked), updates)).toEqual(target);
  });

  it('filters projects by trimmed, lower-cased name or path', () => {
    const p = (name: string, path: string) => ({ name, path }) as never;
    const list = [p('Avatar', '/home/a/Unity/Avatar'), p('World', '/data/PROJECTS/w')];
    expect(filterProjects(list, '  AVA ')).toEqual([list[0]]);
    expect(filterProjects(list, 'projects')).toEqual([list[1]]);
    expect(filterProjects(list, '')).toEqual(list);
  });
});

describe('repository rules', () => {
  it.each([
    ['https://a.test/index.json', 'HTTPS://A.TEST/index.json//', true],
    ['  https://a.test/x/ ', 'https://a.test/x', true],
    ['https://a.test/x', 'https://a.test/y', false],
  ])('%s and %s are the same repository: %s', (a, b, same) => {
    expect(sameRepositoryUrl(a, b)).toBe(same);
  });

  const h = (name: string, value: string): HeaderRow => ({ name, value, fixed: false });
  it.each<[string, string, boolean, HeaderRow[], boolean, boolean]>([
    ['a listing, trusted', ' https://a.test/index.json ', true, [], false, true],
    ['the trust box unticked', 'https://a.test/index.json', false, [], false, false],
    ['not http(s)', 'ftp://a.test/index.json', true, [], false, false],
    ['white space inside', 'https://a.test/my index.json', true, [], false, false],
    ['a header with a name and no value', 'https://a.test/i.json', true, [h('X-Key', '  ')], false, false],
    ['a header row with neither', 'https://a.test/i.json', true, [h(' ', '')], false, true],
    ['while running', 'https://a.test/i.json', true, [], true, false],
  ])('Add repository with %s: %s', (_case, url, trusted, headers, busy, enabled) => {
    expect(canAddRepository(url, trusted, headers, busy)).toBe(enabled);
  });

  it('sends named rows only, with trimmed names and values as typed', () => {
    expect(headerPairs([h(' X-Key ', ' v '), h('', 'lost'), h('Other', 'w')])).toEqual([
      ['X-Key', ' v '],
      ['Other', 'w'],
    ]);
  });
});
