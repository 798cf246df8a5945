import { LOCAL_DEV_API_BASE_URL } from '../lib/endpoints';

export type EndpointChoice = 'production' | 'local' | 'custom';

export interface EndpointForm {
  choice: EndpointChoice;
  custom: string;
}

/** The form as a saved override puts it: none is production, the local stack is local. */
export function formFromOverride(saved: string | null | undefined): EndpointForm {
  if (!saved) return { choice: 'production', custom: '' };
  if (saved === LOCAL_DEV_API_BASE_URL) return { choice: 'local', custom: '' };
  return { choice: 'custom', custom: saved };
}

/** What "Switch endpoint" would send: none for production. */
export function overrideFor(form: EndpointForm): string | null {
  if (form.choice === 'production') return null;
  if (form.choice === 'local') return LOCAL_DEV_API_BASE_URL;
  return form.custom.trim() || null;
}

export function canSwitch(form: EndpointForm, saved: string | null | undefined): boolean {
  if (form.choice === 'custom' && form.custom.trim() === '') return false;
  return overrideFor(form) !== (saved || null);
}
