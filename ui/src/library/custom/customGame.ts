// The added-game dialog's rules: what it sends and where its file dialogs start.
import type { CustomGame, CustomGameInput } from '../../bridge/types';
import { argLines } from '../options/launchOptions';

export interface CustomGameFields {
  name: string;
  executable: string;
  args: string;
  workingDir: string;
}

export const customFields = (game: CustomGame | null): CustomGameFields => ({
  name: game?.name ?? '',
  executable: game?.executable ?? '',
  args: (game?.args ?? []).join('\n'),
  workingDir: game?.working_dir ?? '',
});

/** What is sent; an edited game keeps its environment. */
export const customInput = (fields: CustomGameFields, game: CustomGame | null): CustomGameInput => ({
  name: fields.name.trim(),
  executable: fields.executable.trim(),
  args: argLines(fields.args),
  working_dir: fields.workingDir.trim() || null,
  env: { ...(game?.env ?? {}) },
});

/** The folder of a typed path: up to its last separator, the whole text without one past its first character. */
export function folderOf(path: string): string | undefined {
  const at = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  const folder = at > 0 ? path.slice(0, at) : path;
  return folder || undefined;
}

/** The file name without its last extension. */
export function nameFromFile(path: string): string {
  const base = path.split(/[\\/]/).pop() ?? '';
  const dot = base.lastIndexOf('.');
  return dot > 0 ? base.slice(0, dot) : base;
}
