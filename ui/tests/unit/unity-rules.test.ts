import { describe, expect, test } from 'vitest';
import {
  editorFor,
  editorServes,
  missingByEditor,
  missingModules,
  moduleInstallMessage,
  moduleShortForm,
  versionNeeds,
} from '../../src/create/unity/unityRules';
import type { ModuleInstallAnswer } from '../../src/bridge/types';

const editor = (version: string, modules: string[] = []) => ({ version, path: `/opt/unity/${version}`, modules });

describe('editor matching', () => {
  test.each([
    ['6000.5.9f1', '6000.5', true],
    ['6000.50.1f1', '6000.5', false],
    ['6000.5', '6000.5', true],
    ['6000.5.9f1', '6000.5.9f1', true],
    ['6000.5.9f2', '6000.5.9f1', false],
    ['6000.5.9f1.x', '6000.5.9f1', false],
    ['2022.3.22f1', '2022', false],
  ])('%s serves %s: %s', (installed, required, serves) => {
    expect(editorServes(installed, required)).toBe(serves);
  });

  test('the first serving editor in the given order is the one used', () => {
    const editors = [editor('2022.3.1f1'), editor('6000.5.2f1'), editor('6000.5.9f1')];
    expect(editorFor(editors, '6000.5')?.version).toBe('6000.5.2f1');
    expect(editorFor(editors, null)).toBeNull();
    expect(editorFor(editors, '6000.6')).toBeNull();
  });
});

test.each([
  ['windows-mono', 'Windows Mono'],
  ['mac-il2cpp', 'Mac IL2CPP'],
  ['linux-il2cpp', 'Linux IL2CPP'],
  ['android-arm64', 'Android arm64'],
  ['webgl', 'Webgl'],
])('module %s is shown as %s', (id, short) => {
  expect(moduleShortForm(id)).toBe(short);
});

describe('what the templates need', () => {
  test('missing modules keep the required order; with no editor nothing is missing', () => {
    expect(missingModules(editor('6000.5.9f1', ['mac-mono']), ['windows-il2cpp', 'mac-mono', 'linux-mono'])).toEqual([
      'windows-il2cpp',
      'linux-mono',
    ]);
    expect(missingModules(null, ['windows-il2cpp'])).toEqual([]);
  });

  test('versions are grouped with their modules united; an unknown version is skipped', () => {
    const needs = [
      { template: 'a', version: '6000.5.9f1', modules: ['windows-il2cpp'] },
      { template: 'b', version: null, modules: ['mac-mono'] },
      { template: 'c', version: '2022.3.22f1', modules: ['linux-mono'] },
      { template: 'd', version: '6000.5.9f1', modules: ['windows-il2cpp', 'mac-il2cpp'] },
    ];
    const editors = [editor('2022.3.22f1', [])];
    expect(versionNeeds(needs, editors)).toEqual([
      { version: '6000.5.9f1', editor: null, missing: [] },
      { version: '2022.3.22f1', editor: editors[0], missing: ['linux-mono'] },
    ]);
    const installed = [editor('6000.5.9f1', ['windows-il2cpp'])];
    expect(missingByEditor(needs, installed)).toEqual([{ version: '6000.5.9f1', missing: ['mac-il2cpp'] }]);
  });
});

test.each([
  [{ status: 'done' } as ModuleInstallAnswer, null],
  [{ status: 'missing', missing: ['mac-mono', 'webgl'] } as ModuleInstallAnswer, "Unity Hub didn't add Mac Build Support (Mono), webgl."],
  [{ status: 'busy' } as ModuleInstallAnswer, 'The launcher is already adding modules. Wait for that to finish.'],
  [{ status: 'timedOut' } as ModuleInstallAnswer, "Unity Hub hadn't finished after an hour, so the launcher stopped it."],
  [{ status: 'hubOpen' } as ModuleInstallAnswer, /^Unity Hub is open, and the launcher won't start a second copy/],
  [{ status: 'stuck' } as ModuleInstallAnswer, /^Unity Hub was waiting on an earlier install that never finished/],
])('module install answer %o', (answer, text) => {
  const message = moduleInstallMessage(answer);
  if (text instanceof RegExp) expect(message).toMatch(text);
  else expect(message).toBe(text);
});
