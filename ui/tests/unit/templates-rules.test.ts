import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createWithApprovals } from '../../src/create/templates/createWithApprovals';
import { locationPreview } from '../../src/create/templates/locationPreview';
import { templateChoices } from '../../src/create/templates/templateChoices';
import { canSaveDraft, definitionFromDraft, draftFromDefinition, newTemplateDraft } from '../../src/create/templates/templateDraft';
import type { ApprovalItem, KivTemplatesView } from '../../src/bridge/types';
import { installFakeBridge, type FakeBridge } from '../fake-bridge.js';

describe('location preview', () => {
  it.each([
    ['/home/ada/Unity', 'My Avatar', '/home/ada/Unity/My Avatar'],
    ['/home/ada/Unity/', '  My Avatar ', '/home/ada/Unity/My Avatar'],
    ['/home/ada/Unity//', 'A', '/home/ada/Unity/A'],
    ['C:\\Users\\ada\\Unity\\', 'A', 'C:\\Users\\ada\\Unity\\A'],
    ['C:\\Users/ada', 'A', 'C:\\Users/ada\\A'],
    ['/home/ada', '   ', null],
  ])('%j + %j', (folder, name, expected) => {
    expect(locationPreview(folder, name)).toBe(expected);
  });
});

describe('template editor', () => {
  it.each([
    ['', true],
    ['6000.5', true],
    [' 2022.3 ', true],
    ['6000', false],
    ['6000.5.1', false],
    ['6000.x', false],
  ])('unity %j allows saving: %s', (unity, ok) => {
    expect(canSaveDraft({ ...newTemplateDraft(), id: 'com.ada.t', unity }, false)).toBe(ok);
  });

  it('needs an id and a base, and nothing running', () => {
    const draft = { ...newTemplateDraft(), id: 'com.ada.t' };
    expect(canSaveDraft({ ...draft, id: '  ' }, false)).toBe(false);
    expect(canSaveDraft({ ...draft, base: ' ' }, false)).toBe(false);
    expect(canSaveDraft(draft, true)).toBe(false);
  });

  it('sends trimmed fields, "*" for an empty range, and keeps fields it does not show', () => {
    const draft = draftFromDefinition({
      kivTemplate: 1,
      id: 'com.ada.t',
      displayName: 'Old',
      base: 'com.pellix.template.avatar',
      unity: '6000.5',
      kivDependencies: { 'com.a': '^1.0.0' },
      repositories: [],
      files: ['Assets/Scene.unity'],
    });
    draft.id = ' com.ada.t2 ';
    draft.displayName = '  ';
    draft.unity = '';
    draft.description = ' Mine ';
    draft.packages = [{ name: ' com.a ', range: ' ' }, { name: '  ', range: '^2' }, { name: 'com.b', range: ' ~1.2 ' }];
    draft.repositories = ' https://a.test/index.json \n\n  https://b.test/index.json  \n';
    expect(definitionFromDraft(draft)).toEqual({
      kivTemplate: 1,
      id: 'com.ada.t2',
      description: 'Mine',
      base: 'com.pellix.template.avatar',
      kivDependencies: { 'com.a': '*', 'com.b': '~1.2' },
      repositories: ['https://a.test/index.json', 'https://b.test/index.json'],
      files: ['Assets/Scene.unity'],
    });
  });
});

describe('template choices', () => {
  it('offers listed packages, the built-in ids no listing has, then local templates', () => {
    const view: KivTemplatesView = {
      packages: [
        { name: 'com.pellix.template.avatar', displayName: 'Pellix avatar', version: '1.2.0', origin: 'official', unity: '6000.5' },
        { name: 'com.ada.t', displayName: 'Ada listed', version: '0.1.0', origin: 'community', unity: null },
      ],
      definitions: [
        { id: 'com.ada.t', path: '/k/templates/com.ada.t', definition: { kivTemplate: 1, id: 'com.ada.t', displayName: '', base: 'com.pellix.template.world', kivDependencies: {}, repositories: [] } },
        { id: 'com.ada.broken', path: '/k/templates/com.ada.broken', definition: null, error: 'template.kivtemplate: bad' },
      ],
      warnings: [],
    };
    expect(templateChoices(view)).toEqual([
      { value: 'com.pellix.template.avatar', label: 'Pellix avatar', detail: 'com.pellix.template.avatar 1.2.0, Unity 6000.5', origin: 'official' },
      { value: 'com.ada.t', label: 'Ada listed', detail: 'com.ada.t 0.1.0', origin: 'community' },
      { value: 'com.pellix.template.world', label: 'Pellix world', detail: 'com.pellix.template.world (not in any listing yet)' },
      { value: 'com.ada.t', label: 'com.ada.t', detail: 'your template, on com.pellix.template.world' },
    ]);
  });
});

describe('createWithApprovals', () => {
  let fake: FakeBridge;
  const item = (key: string): ApprovalItem => ({ name: 'com.ada.pkg', origin: 'third-party', who: 'https://ada.test/index.json', key });
  const request = { template: 'com.ada.t', parentDir: '/home/ada/Unity', name: 'New', unity: null };
  const applied = { status: 'applied', installed: [['com.ada.pkg', '1.0.0']], removed: [], unchanged: 0, warnings: [] };
  const created = (resolve: unknown) => ({
    status: 'created', path: '/home/ada/Unity/New', template: 'com.ada.t', templateVersion: '0.1.0', imports: [], warnings: [], editor: null, resolve,
  });

  beforeEach(() => {
    fake = installFakeBridge(window);
  });

  it('an unapproved template asks once and sends its key', async () => {
    fake.handle('kiv_create_project', (a: { request: { approve: string[] } }) =>
      a.request.approve.length ? created(applied) : { status: 'needsApproval', items: [item('repo:https://ada.test/index.json')] },
    );
    const approve = vi.fn(async () => true);
    const answer = await createWithApprovals(approve, request);
    expect(approve).toHaveBeenCalledTimes(1);
    expect(fake.callsOf('kiv_create_project').map((a) => a.request.approve)).toEqual([[], ['repo:https://ada.test/index.json']]);
    expect(answer?.resolve).toEqual(applied);
  });

  it('declining the template creates nothing and answers null', async () => {
    fake.respond('kiv_create_project', { status: 'needsApproval', items: [item('repo:x')] });
    expect(await createWithApprovals(async () => false, request)).toBeNull();
    expect(fake.callsOf('kiv_create_project')).toHaveLength(1);
  });

  it("settles the template's packages through a resolve of the new project", async () => {
    const needs = { status: 'needsApproval', items: [item('publisher:ada')] };
    fake.respond('kiv_create_project', created(needs));
    fake.respond('kiv_project_change', applied);
    const approve = vi.fn(async () => true);
    const answer = await createWithApprovals(approve, request);
    expect(approve).toHaveBeenCalledWith(needs.items);
    expect(fake.callsOf('kiv_project_change')).toEqual([{ path: '/home/ada/Unity/New', op: { kind: 'resolve' }, approve: ['publisher:ada'] }]);
    expect(answer?.resolve).toEqual(applied);
  });

  it("declining the template's packages still answers the created project", async () => {
    const needs = { status: 'needsApproval', items: [item('publisher:ada')] };
    fake.respond('kiv_create_project', created(needs));
    const answer = await createWithApprovals(async () => false, request);
    expect(answer?.path).toBe('/home/ada/Unity/New');
    expect(answer?.resolve).toEqual(needs);
    expect(fake.callsOf('kiv_project_change')).toEqual([]);
  });

  it('gives up after four answers that still need approval', async () => {
    fake.respond('kiv_create_project', { status: 'needsApproval', items: [item('repo:x')] });
    await expect(createWithApprovals(async () => true, request)).rejects.toThrow('the packages still need approval after asking');
    expect(fake.callsOf('kiv_create_project')).toHaveLength(4);
  });
});
