// The rules of the "Add a repository" form.
import { isHttpUrl } from '../lib/httpUrl';

export interface HeaderRow {
  name: string;
  value: string;
  /** Came with a link: the name cannot be changed and the row cannot be removed. */
  fixed: boolean;
}

export function canAddRepository(url: string, trusted: boolean, headers: HeaderRow[], busy: boolean): boolean {
  return !busy && addRepositoryHint(url, trusted, headers) === null;
}

/** What the form still needs before "Add repository" can be pressed, in the form's order; null
 * when nothing. */
export function addRepositoryHint(url: string, trusted: boolean, headers: HeaderRow[]): string | null {
  if (!isHttpUrl(url.trim())) return "Enter the listing's http or https address.";
  if (headers.some((h) => h.name.trim() !== '' && h.value.trim() === '')) return 'Give each named header a value, or remove it.';
  if (!trusted) return 'Tick “I trust packages from this repository” to add it.';
  return null;
}

/** The header pairs sent: rows without a name are dropped, names are trimmed, values kept. */
export function headerPairs(headers: HeaderRow[]): [string, string][] {
  return headers.filter((h) => h.name.trim() !== '').map((h) => [h.name.trim(), h.value]);
}
