// The launch options editor's rules: the fields' normal form, the preview's masking and where a
// browsed executable is written relative to the install folder.
import type { LaunchOptions } from '../../bridge/types';

export interface EnvRow {
  name: string;
  value: string;
}

export interface LaunchFields {
  executable: string;
  /** One argument per line. */
  args: string;
  env: EnvRow[];
  workingDir: string;
}

export const CUSTOM_PROFILE = 'custom';

export function fieldsFrom(options: LaunchOptions): LaunchFields {
  return {
    executable: options.executable ?? '',
    args: (options.args ?? []).join('\n'),
    env: Object.entries(options.env ?? {}).map(([name, value]) => ({ name, value })),
    workingDir: options.working_dir ?? '',
  };
}

/** Lines trimmed, blank ones dropped. */
export const argLines = (text: string) =>
  text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter(Boolean);

export function normalForm(fields: LaunchFields): LaunchOptions {
  const env: Record<string, string> = {};
  for (const row of fields.env) {
    const name = row.name.trim();
    // The first row of a name wins.
    if (name && !Object.prototype.hasOwnProperty.call(env, name)) env[name] = row.value;
  }
  return {
    executable: fields.executable.trim() || null,
    args: argLines(fields.args),
    env,
    working_dir: fields.workingDir.trim() || null,
  };
}

export const sameOptions = (a: LaunchOptions | null, b: LaunchOptions | null) => JSON.stringify(a) === JSON.stringify(b);

const SECRET = /token|secret|password/i;

/** "NAME=value" with a name that holds token, secret or password shows as "NAME=••••". */
export function masked(entry: string): string {
  const at = entry.indexOf('=');
  if (at <= 0) return entry;
  const name = entry.slice(0, at);
  return SECRET.test(name) ? `${name}=••••` : entry;
}

/** A chosen file inside the install folder, relative to it; any other file whole. */
export function relativeToInstall(chosen: string, installDir: string | null | undefined): string {
  if (!installDir) return chosen;
  const sep = chosen.includes('\\') || installDir.includes('\\') ? '\\' : '/';
  const prefix = installDir.replace(/[\\/]+$/, '') + sep;
  if (prefix.length > 1 && chosen.length > prefix.length && chosen.toLowerCase().startsWith(prefix.toLowerCase())) {
    return chosen.slice(prefix.length);
  }
  return chosen;
}

/** The file filter of an executable dialog: programs on Windows, anything elsewhere. */
export function programFilters(): { name: string; extensions: string[] }[] | undefined {
  const windows = typeof navigator !== 'undefined' && /Windows/i.test(navigator.userAgent);
  return windows ? [{ name: 'Programs', extensions: ['exe'] }] : undefined;
}
