import { beforeEach, describe, expect, it, vi } from 'vitest';
import { acceleratorApi, apiKeysApi, chatApi, kivApi, launcherApi, selfUpdateApi } from '../../src/bridge/commands';
import { errorText, invoke, ListenerGroup, NO_BRIDGE, subscribe } from '../../src/bridge/core';
import { EVENT_NAMES } from '../../src/bridge/events';
import { installFakeBridge, type FakeBridge } from '../fake-bridge.js';

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge(window);
});

const groups = { launcherApi, selfUpdateApi, chatApi, kivApi, acceleratorApi, apiKeysApi };

// Calls every wrapper with placeholder arguments and answers the command names it invoked.
async function invokeEveryWrapper(): Promise<string[]> {
  for (const group of Object.values(groups)) {
    for (const wrapper of Object.values(group) as ((...a: unknown[]) => Promise<unknown>)[]) {
      const args = Array.from({ length: wrapper.length }, () => 'x');
      await wrapper(...args).catch(() => undefined);
    }
  }
  return fake.calls.map((c) => c.command);
}

describe('command wrappers', () => {
  it('reach 119 distinct snake_case commands, each answered by the fake bridge', async () => {
    const names = await invokeEveryWrapper();
    expect(new Set(names).size).toBe(119);
    expect(names.filter((n) => !/^[a-z][a-z0-9_]*$/.test(n))).toEqual([]);
    expect(names.filter((n) => !fake.commands().includes(n))).toEqual([]);
  });

  it.each([
    ['check_for_updates', () => launcherApi.checkForUpdates('g'), { gameId: 'g', fresh: false }],
    ['join_instance', () => launcherApi.joinInstance('i'), { instanceId: 'i', label: null }],
    ['kiv_project_change', () => kivApi.projectChange('/p', { kind: 'resolve' }), { path: '/p', op: { kind: 'resolve' }, approve: null }],
    ['kiv_browse', () => kivApi.browse(null, 'sdk'), { repository: null, search: 'sdk', refresh: false }],
    ['kiv_repositories', () => kivApi.repositories(), { refresh: false }],
    ['kiv_templates', () => kivApi.templates(), { refresh: false }],
    ['kiv_template_save', () => kivApi.templateSave({ kivTemplate: 1, id: 't', base: 'b', kivDependencies: {}, repositories: [] }), { definition: { kivTemplate: 1, id: 't', base: 'b', kivDependencies: {}, repositories: [] }, originalId: null }],
    ['kiv_template_from_project', () => kivApi.templateFromProject('/p', 't'), { path: '/p', id: 't', displayName: null, description: null, base: null }],
    ['accelerator_status', () => acceleratorApi.status(), { light: false }],
    ['accelerator_link', () => acceleratorApi.link(), { path: null }],
    ['accelerator_clear', () => acceleratorApi.clear('shaders'), { request: { scope: 'shaders', prefixes: null } }],
    ['chat_show_in_game', () => chatApi.chatShowInGame({ userId: 'u' }), { conversationId: null, userId: 'u' }],
    ['set_dev_endpoint', () => launcherApi.setDevEndpoint(null), { baseUrl: null }],
    ['get_config', () => launcherApi.getConfig(), {}],
  ] as [string, () => Promise<unknown>, Record<string, unknown>][])('%s gets its defaulted arguments', async (command, call, args) => {
    await call();
    expect(fake.calls).toEqual([{ command, args }]);
  });
});

describe('invoke', () => {
  it('rejects with the error text of the command', async () => {
    fake.fail('get_library', 'Could not reach the launcher API: timed out');
    await expect(launcherApi.getLibrary()).rejects.toBe('Could not reach the launcher API: timed out');
    await expect(invoke('no_such_command')).rejects.toBe('Command no_such_command not found');
  });

  it('rejects without a bridge', async () => {
    delete (window as { __ORVANE__?: unknown }).__ORVANE__;
    await expect(invoke('get_config')).rejects.toBe(NO_BRIDGE);
  });

  it.each([
    ['text', 'Update failed', 'Update failed'],
    ['Error', new Error('boom'), 'boom'],
    ['chat record', { code: 'UNAVAILABLE', reason: null, message: 'could not reach Pellix' }, 'could not reach Pellix'],
    ['anything else', 42, '42'],
  ])('errorText of %s', (_name, err, text) => {
    expect(errorText(err)).toBe(text);
  });
});

describe('listeners', () => {
  it('covers the nineteen events of the page', () => {
    expect(new Set(EVENT_NAMES).size).toBe(19);
  });

  it('delivers payloads and is released once at tear-down', async () => {
    const seen: unknown[] = [];
    const group = new ListenerGroup();
    expect(await group.listen('peers-changed', (p) => seen.push(p))).toBe(true);
    fake.emit('peers-changed', { n: 1 });
    group.tearDown();
    group.tearDown();
    fake.emit('peers-changed', { n: 2 });
    expect(seen).toEqual([{ n: 1 }]);
    expect(fake.listenersOf('peers-changed')).toEqual([{ id: 1, active: false, releases: 1 }]);
  });

  it('releases exactly once a registration that completes after its owner went away', async () => {
    fake.holdListens('kiv-deep-link');
    const handler = vi.fn();
    const release = subscribe('kiv-deep-link', handler);
    release();
    release();
    expect(fake.listenersOf('kiv-deep-link')).toEqual([{ id: 1, active: false, releases: 0 }]);
    fake.releaseListens('kiv-deep-link');
    await vi.waitFor(() => expect(fake.listenersOf('kiv-deep-link')[0].releases).toBe(1));
    fake.emit('kiv-deep-link');
    await new Promise((r) => setTimeout(r, 10));
    expect(fake.listenersOf('kiv-deep-link')[0].releases).toBe(1);
    expect(handler).not.toHaveBeenCalled();
  });
});
