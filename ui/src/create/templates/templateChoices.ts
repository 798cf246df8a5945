// The templates a new project can start from: listed template packages first, then the built-in
// ids no listing offered yet, then the user's own templates.
import { useEffect, useState } from 'react';
import { kivApi } from '../../bridge/commands';
import { errorText } from '../../bridge/core';
import type { TrustOrigin, KivTemplatesView } from '../../bridge/types';

export const DEFAULT_TEMPLATE = 'com.pellix.template.avatar';
export const BUILTIN_TEMPLATES = [DEFAULT_TEMPLATE, 'com.pellix.template.world'] as const;

export interface TemplateChoice {
  value: string;
  label: string;
  detail: string;
  origin?: TrustOrigin;
}

export function builtinLabel(id: string): string {
  return id.endsWith('.world') ? 'Pellix world' : 'Pellix avatar';
}

export function templateChoices(view: KivTemplatesView): TemplateChoice[] {
  const choices: TemplateChoice[] = view.packages.map((p) => ({
    value: p.name,
    label: p.displayName,
    detail: `${p.name} ${p.version}${p.unity ? `, Unity ${p.unity}` : ''}`,
    ...(p.origin ? { origin: p.origin } : {}),
  }));
  for (const id of BUILTIN_TEMPLATES) {
    if (!view.packages.some((p) => p.name === id))
      choices.push({ value: id, label: builtinLabel(id), detail: `${id} (not in any listing yet)` });
  }
  for (const t of view.definitions) {
    if (!t.definition) continue;
    choices.push({ value: t.id, label: t.definition.displayName || t.id, detail: `your template, on ${t.definition.base}` });
  }
  return choices;
}

export interface TemplateChoiceList {
  choices: TemplateChoice[];
  error: string | null;
  warnings: string[];
}

/** The choices, read from kiv_templates once; the built-in ones are offered until it answers. */
export function useTemplateChoices(): TemplateChoiceList {
  const empty: KivTemplatesView = { packages: [], definitions: [], warnings: [] };
  const [list, setList] = useState<TemplateChoiceList>({ choices: templateChoices(empty), error: null, warnings: [] });
  useEffect(() => {
    let alive = true;
    kivApi.templates(false).then(
      (view) => {
        if (alive) setList({ choices: templateChoices(view), error: null, warnings: view.warnings ?? [] });
      },
      (err) => alive && setList((l) => ({ ...l, error: errorText(err) })),
    );
    return () => {
      alive = false;
    };
  }, []);
  return list;
}
