// Module names, editor matching and the texts of a module install: the rules every Unity screen
// shares.
import type { ModuleInstallAnswer, UnityEditor } from '../../bridge/types';

export const MODULE_LABELS: Record<string, string> = {
  'windows-mono': 'Windows Build Support (Mono)',
  'windows-il2cpp': 'Windows Build Support (IL2CPP)',
  'mac-mono': 'Mac Build Support (Mono)',
  'mac-il2cpp': 'Mac Build Support (IL2CPP)',
  'linux-mono': 'Linux Build Support (Mono)',
  'linux-il2cpp': 'Linux Build Support (IL2CPP)',
};

export const TEMPLATE_LABELS: Record<string, string> = {
  'com.pellix.template.avatar': 'Avatar template',
  'com.pellix.template.world': 'World template',
};

export const HUB_URL = 'unityhub://';

export const moduleLabel = (id: string) => MODULE_LABELS[id] ?? id;
export const moduleLabels = (ids: string[]) => ids.map(moduleLabel).join(', ');

/** "mac-il2cpp" gives "Mac IL2CPP", "linux-mono" "Linux Mono". */
export function moduleShortForm(id: string): string {
  const dash = id.indexOf('-');
  const platform = dash < 0 ? id : id.slice(0, dash);
  const rest = dash < 0 ? '' : id.slice(dash + 1);
  const head = platform.charAt(0).toUpperCase() + platform.slice(1);
  const tail = rest === 'il2cpp' ? 'IL2CPP' : rest === 'mono' ? 'Mono' : rest;
  return tail ? `${head} ${tail}` : head;
}

/** An installed version serves a required one when equal, or within a required "major.minor". */
export function editorServes(installed: string, required: string): boolean {
  if (installed === required) return true;
  return /^\d+\.\d+$/.test(required) && installed.startsWith(`${required}.`);
}

export function editorFor(editors: UnityEditor[], required: string | null): UnityEditor | null {
  if (!required) return null;
  return editors.find((e) => editorServes(e.version, required)) ?? null;
}

export function missingModules(editor: UnityEditor | null, required: string[]): string[] {
  if (!editor) return [];
  return required.filter((id) => !editor.modules.includes(id));
}

export interface TemplateNeed {
  template: string;
  version: string | null;
  modules: string[];
}

export interface VersionNeed {
  version: string;
  editor: UnityEditor | null;
  missing: string[];
}

/** The templates' needs grouped by version (unknown versions skipped), modules united. */
export function versionNeeds(needs: TemplateNeed[], editors: UnityEditor[]): VersionNeed[] {
  const byVersion = new Map<string, string[]>();
  for (const need of needs) {
    if (!need.version) continue;
    const modules = byVersion.get(need.version) ?? [];
    for (const id of need.modules) if (!modules.includes(id)) modules.push(id);
    byVersion.set(need.version, modules);
  }
  return [...byVersion].map(([version, modules]) => {
    const editor = editorFor(editors, version);
    return { version, editor, missing: missingModules(editor, modules) };
  });
}

/** Missing modules per installed editor version, each module once over all templates. */
export function missingByEditor(needs: TemplateNeed[], editors: UnityEditor[]): { version: string; missing: string[] }[] {
  const out: { version: string; missing: string[] }[] = [];
  for (const need of needs) {
    const editor = editorFor(editors, need.version);
    const missing = missingModules(editor, need.modules);
    if (!editor || missing.length === 0) continue;
    let row = out.find((r) => r.version === editor.version);
    if (!row) out.push((row = { version: editor.version, missing: [] }));
    for (const id of missing) if (!row.missing.includes(id)) row.missing.push(id);
  }
  return out;
}

/** The card's message after an install answer; null when there is nothing to say. */
export function moduleInstallMessage(answer: ModuleInstallAnswer): string | null {
  switch (answer.status) {
    case 'done':
      return null;
    case 'missing':
      return `Unity Hub didn't add ${moduleLabels(answer.missing ?? [])}.`;
    case 'hubOpen':
      return "Unity Hub is open, and the launcher won't start a second copy of it beside the first. Close Unity Hub (if no Hub window is showing, end Unity Hub in your system monitor) and try again, or add the modules in it yourself.";
    case 'busy':
      return 'The launcher is already adding modules. Wait for that to finish.';
    case 'stuck':
      return 'Unity Hub was waiting on an earlier install that never finished, so the launcher stopped it. Restart your computer (or end every Unity Hub in your system monitor) and try again, or add the modules in Unity Hub yourself.';
    case 'timedOut':
      return "Unity Hub hadn't finished after an hour, so the launcher stopped it.";
    default:
      return null;
  }
}
