/**
 * Where a new project lands: the folder without trailing separators, the folder's own kind of
 * separator, and the trimmed name; nothing while the name is empty.
 */
export function locationPreview(folder: string, name: string): string | null {
  const trimmed = name.trim();
  if (!trimmed) return null;
  const separator = folder.includes('\\') ? '\\' : '/';
  return `${folder.replace(/[/\\]+$/, '')}${separator}${trimmed}`;
}
