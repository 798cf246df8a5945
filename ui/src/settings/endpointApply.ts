// The developer endpoint of the Developer section: what "Apply & restart" would set, and when
// it may.

export interface EndpointDraft {
  /** "Use a custom endpoint" is on. */
  custom: boolean;
  text: string;
}

/** The override to set: the trimmed text while the custom switch is on, else none (the default endpoint). */
export function applyTarget(draft: EndpointDraft): string | null {
  return draft.custom ? draft.text.trim() : null;
}

export function canApply(draft: EndpointDraft, saved: string | null | undefined, busy: boolean): boolean {
  if (busy) return false;
  if (draft.custom && draft.text.trim() === '') return false;
  return applyTarget(draft) !== (saved ?? null);
}

export function applyQuestion(target: string | null): string {
  const first = target ? `Point this launcher at ${target}?` : 'Return this launcher to its default endpoint?';
  return `${first}\n\nThe launcher will restart. Each endpoint keeps its own sign-in.`;
}

/** A saved override that the launcher does not use yet: it takes effect at the next start. */
export function overridePending(saved: string | null | undefined, inUse: string | null | undefined): boolean {
  if (!saved || !inUse) return false;
  return saved.trim().replace(/\/+$/, '') !== inUse.replace(/\/+$/, '');
}
