// The Unity tools and what each built-in template needs, loaded together. A failed template
// read counts as an unknown version and no modules; a failed tools read is the error.
import { useCallback, useEffect, useRef, useState } from 'react';
import { kivApi } from '../../bridge/commands';
import { errorText } from '../../bridge/core';
import type { UnityTools } from '../../bridge/types';
import { BUILTIN_TEMPLATES } from '../templates/templateChoices';
import type { TemplateNeed } from './unityRules';

export function readTemplateNeed(template: string): Promise<TemplateNeed> {
  return Promise.all([
    kivApi.requiredEditor(template).catch(() => null),
    kivApi.requiredModules(template).catch(() => [] as string[]),
  ]).then(([version, modules]) => ({ template, version: version ?? null, modules: modules ?? [] }));
}

export interface TemplateNeeds {
  tools: UnityTools | null;
  needs: TemplateNeed[] | null;
  error: string | null;
  loading: boolean;
  reload: () => void;
}

export function useTemplateNeeds(): TemplateNeeds {
  const [state, setState] = useState<Omit<TemplateNeeds, 'reload'>>({ tools: null, needs: null, error: null, loading: true });
  const generation = useRef(0);
  const reload = useCallback(() => {
    const mine = ++generation.current;
    setState((s) => ({ ...s, loading: true }));
    void Promise.all([
      kivApi.unity().then(
        (tools) => ({ tools, error: null }),
        (err: unknown) => ({ tools: null, error: errorText(err) }),
      ),
      Promise.all(BUILTIN_TEMPLATES.map(readTemplateNeed)),
    ]).then(([read, needs]) => {
      if (mine !== generation.current) return;
      setState((s) => ({ tools: read.tools ?? s.tools, needs, error: read.error, loading: false }));
    });
  }, []);
  useEffect(() => {
    reload();
    return () => {
      generation.current++;
    };
  }, [reload]);
  return { ...state, reload };
}
