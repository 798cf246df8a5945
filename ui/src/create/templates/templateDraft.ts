// The template editor's form and the definition it sends.
import { BUILTIN_TEMPLATES, DEFAULT_TEMPLATE } from './templateChoices';
import type { KivTemplateDefinition, KivTemplatesView } from '../../bridge/types';

export interface PackageRow {
  name: string;
  range: string;
}

export interface TemplateDraft {
  id: string;
  displayName: string;
  description: string;
  base: string;
  unity: string;
  packages: PackageRow[];
  repositories: string;
  /** The definition the draft was made from, so fields the editor does not show go back as they were. */
  original: KivTemplateDefinition | null;
}

export function newTemplateDraft(): TemplateDraft {
  return { id: '', displayName: '', description: '', base: DEFAULT_TEMPLATE, unity: '', packages: [], repositories: '', original: null };
}

export function draftFromDefinition(d: KivTemplateDefinition): TemplateDraft {
  return {
    id: d.id,
    displayName: d.displayName ?? '',
    description: d.description ?? '',
    base: d.base,
    unity: d.unity ?? '',
    packages: Object.entries(d.kivDependencies ?? {}).map(([name, range]) => ({ name, range })),
    repositories: (d.repositories ?? []).join('\n'),
    original: d,
  };
}

const MAJOR_MINOR = /^\d+\.\d+$/;

/** An empty Unity value means the base's; otherwise it is "major.minor". */
export function unityValid(unity: string): boolean {
  const t = unity.trim();
  return t === '' || MAJOR_MINOR.test(t);
}

export function canSaveDraft(draft: TemplateDraft, running: boolean): boolean {
  return !running && draft.id.trim() !== '' && draft.base.trim() !== '' && unityValid(draft.unity);
}

export function definitionFromDraft(draft: TemplateDraft): KivTemplateDefinition {
  const kept: Record<string, unknown> = { ...draft.original };
  for (const key of ['displayName', 'description', 'unity']) delete kept[key];
  const out: KivTemplateDefinition = {
    ...kept,
    kivTemplate: 1,
    id: draft.id.trim(),
    base: draft.base.trim(),
    kivDependencies: {},
    repositories: draft.repositories
      .split('\n')
      .map((l) => l.trim())
      .filter(Boolean),
  };
  const optional = { displayName: draft.displayName, description: draft.description, unity: draft.unity };
  for (const [key, value] of Object.entries(optional)) if (value.trim()) out[key] = value.trim();
  for (const row of draft.packages) {
    const name = row.name.trim();
    if (name) out.kivDependencies[name] = row.range.trim() || '*';
  }
  return out;
}

/** Base suggestions: built-in ids, template packages and readable local templates, each once. */
export function baseSuggestions(view: KivTemplatesView | null, editingId: string | null): string[] {
  const ids = [
    ...BUILTIN_TEMPLATES,
    ...(view?.packages ?? []).map((p) => p.name),
    ...(view?.definitions ?? []).filter((t) => t.definition).map((t) => t.id),
  ];
  return [...new Set(ids)].filter((id) => id !== editingId);
}
