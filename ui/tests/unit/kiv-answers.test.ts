// The fake bridge answers the package-manager commands in the shapes the launcher does: its
// defaults have the members of the answers recorded from the real commands (kiv_command_tests
// checks the recording against the commands). Lists the fake leaves empty are not compared.
import { describe, expect, it } from 'vitest';
import { installFakeBridge } from '../fake-bridge.js';
import recordedText from '../fixtures/kiv-answers.json?raw';

const recorded: Record<string, unknown> = JSON.parse(recordedText);

/** Member paths of every object; an array stands for its first element. Empty arrays are listed apart. */
function shape(value: unknown, at = '', paths = new Set<string>(), empty = new Set<string>()) {
  if (Array.isArray(value)) {
    if (value.length === 0) empty.add(at);
    else shape(value[0], `${at}[]`, paths, empty);
  } else if (value && typeof value === 'object') {
    for (const [key, inner] of Object.entries(value)) {
      paths.add(`${at}.${key}`);
      shape(inner, `${at}.${key}`, paths, empty);
    }
  }
  return { paths, empty };
}

const args: Record<string, Record<string, unknown>> = {
  kiv_set_prefs: { update: {} },
  kiv_project_add: { path: '/home/ada/Unity/AvatarBase' },
  kiv_project: { path: '/home/ada/Unity/AvatarBase' },
  kiv_open_in_unity: { path: '/home/ada/Unity/AvatarBase' },
  kiv_project_delete_preview: { path: '/home/ada/Unity/AvatarBase' },
  kiv_add_repository: { url: 'https://pkgs.test/index.json', headers: [], approve: true },
  kiv_repositories: { refresh: false },
  kiv_browse: { repository: null, search: '', refresh: false },
};

describe('the fake bridge against the recorded answers', () => {
  it.each(Object.keys(recorded))('%s', async (command) => {
    const target: { __ORVANE__?: { invoke: (c: string, a: unknown) => Promise<unknown> } } = {};
    installFakeBridge(target);
    const answer = await target.__ORVANE__!.invoke(command, args[command] ?? {});
    const mine = shape(answer);
    const real = shape(recorded[command]);
    const compared = [...real.paths].filter((p) => ![...mine.empty].some((e) => p.startsWith(`${e}[]`)));
    expect([...mine.paths].sort()).toEqual(compared.sort());
  });

  it('a project row and a repository row have the members of the real ones', async () => {
    const target: { __ORVANE__?: { invoke: (c: string, a: unknown) => Promise<unknown> } } = {};
    installFakeBridge(target);
    const rows = recorded as { kiv_projects: { projects: unknown[] }; kiv_repositories: unknown[] };
    const summary = await target.__ORVANE__!.invoke('kiv_project_add', { path: '/p/A' });
    expect([...shape(summary).paths].sort()).toEqual([...shape(rows.kiv_projects.projects[0]).paths].sort());
    const added = await target.__ORVANE__!.invoke('kiv_add_repository', { url: 'https://x.test/i.json', headers: [], approve: false });
    expect([...shape(added).paths].sort()).toEqual([...shape(rows.kiv_repositories.at(-1)).paths].sort());
  });
});
