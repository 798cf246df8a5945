// The rules of the "Add a repository" form.
import { isHttpUrl } from '../lib/httpUrl';

export interface HeaderRow {
  name: string;
  value: string;
  /** Came with a link: the name cannot be changed and the row cannot be removed. */
  fixed: boolean;
}

export function canAddRepository(url: string, trusted: boolean, headers: HeaderRow[], busy: boolean): boolean {
  if (busy || !trusted || !isHttpUrl(url.trim())) return false;
  return !headers.some((h) => h.name.trim() !== '' && h.value.trim() === '');
}

/** The header pairs sent: rows without a name are dropped, names are trimmed, values kept. */
export function headerPairs(headers: HeaderRow[]): [string, string][] {
  return headers.filter((h) => h.name.trim() !== '').map((h) => [h.name.trim(), h.value]);
}
