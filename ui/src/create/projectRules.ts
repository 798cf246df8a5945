// Small rules of the Projects tab and the project page.
import type { PackageUpdateRow, ProjectEditor, ProjectPackageRow, ProjectSummary } from '../bridge/types';

/**
 * Two letters for a project: pieces split before an upper-case letter that follows a lower-case
 * letter or digit, and at every run of other than ASCII letters and digits.
 */
export function projectInitials(name: string): string {
  const pieces = name
    .replace(/([a-z0-9])(?=[A-Z])/g, '$1 ')
    .split(/[^A-Za-z0-9]+/)
    .filter(Boolean);
  if (pieces.length === 0) return '?';
  const letters = pieces.length >= 2 ? pieces[0][0] + pieces[1][0] : pieces[0].slice(0, 2);
  return letters.toUpperCase();
}

/** Projects whose lower-cased name or path holds the trimmed, lower-cased search. */
export function filterProjects(projects: ProjectSummary[], search: string): ProjectSummary[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return projects;
  return projects.filter((p) => p.name.toLowerCase().includes(needle) || p.path.toLowerCase().includes(needle));
}

export interface UpdateTarget {
  version: string;
  tooltip: string | null;
}

/** The version a package row's update button offers, or null when there is none. */
export function updateTarget(row: ProjectPackageRow, updates: PackageUpdateRow[]): UpdateTarget | null {
  const u = updates.find((x) => x.name === row.name);
  if (!u) return null;
  const version = u.wanted && u.wanted !== row.locked ? u.wanted : u.latest;
  if (!version) return null;
  const tooltip = u.wanted && u.latest && u.wanted !== u.latest ? `${u.wanted} fits the range; ${u.latest} is the newest` : null;
  return { version, tooltip };
}

export type OpenInUnityPlace = 'list' | 'page' | 'exporter' | 'setup';

/** What to say when Open in Unity found no editor to start; null when it started one. */
export function openInUnityNote(editor: ProjectEditor, place: OpenInUnityPlace): string | null {
  if (editor.installed) return null;
  if (!editor.version) return 'This project names no Unity version.';
  switch (place) {
    case 'list':
      return `Unity ${editor.version} is not installed. Open the project to install it with Unity Hub.`;
    // Both show the Hub button above, with the editor's notice.
    case 'page':
    case 'setup':
      return `Unity ${editor.version} is needed to open this project: install it with Unity Hub above.`;
    case 'exporter':
      return `Unity ${editor.version} is not installed. Open the project page to install it with Unity Hub.`;
  }
}

export const plural = (n: number, one: string, many: string) => `${n.toLocaleString()} ${n === 1 ? one : many}`;
