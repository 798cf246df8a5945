// The Accelerator rules the screens share: the status summary, whether projects can connect, the
// dashboard password, address checks, storage figures and what a cache clearing sends.
import type { AcceleratorClearScope, AcceleratorView } from '../../bridge/types';

export type SummaryTone = 'muted' | 'info' | 'attention';

export interface StatusSummary {
  tone: SummaryTone;
  title: string;
  detail: string;
}

export function statusSummary(view: AcceleratorView | null): StatusSummary {
  if (!view) return { tone: 'muted', title: 'Checking', detail: 'Looking for Unity Accelerator on this PC.' };
  if (!view.local && view.endpoint) {
    return view.running
      ? { tone: 'info', title: `Using ${view.endpoint}`, detail: 'An Accelerator on another machine answers.' }
      : {
          tone: 'attention',
          title: `${view.endpoint} is not answering`,
          detail: 'Projects point at an Accelerator elsewhere that could not be reached.',
        };
  }
  if (!view.installed) return { tone: 'muted', title: 'Not installed', detail: 'Unity Accelerator was not found on this PC.' };
  const ver = view.version ? ` v${view.version.split('+')[0]}` : '';
  if (view.running) return { tone: 'info', title: `Running${ver}`, detail: `Listening on ${view.endpoint ?? ''}.` };
  const state = view.service?.state;
  return {
    tone: 'attention',
    title: state === 'pending' ? `Starting or stopping${ver}` : `Installed, not running${ver}`,
    detail:
      state === 'stopped'
        ? 'The service is stopped. Projects fall back to importing locally until it starts.'
        : 'Nothing answers on its port. Start the service, or check the dashboard.',
  };
}

export const canConnect = (view: AcceleratorView | null) => !!view && (view.installed || (!view.local && !!view.endpoint));

export const isWindows = (view: AcceleratorView | null) => view?.platform === 'windows';

/** Set up is offered while nothing is installed on this PC and no remote one is in use. */
export const offersSetup = (view: AcceleratorView | null) => !!view && !view.installed && !!view.local;

/** Start and stop are offered only for a local Windows service. */
export const controlsService = (view: AcceleratorView | null) =>
  !!view && view.installed && !!view.local && !!view.service && isWindows(view);

export const PASSWORD_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789';

/**
 * A 20-character dashboard password from the platform's cryptographic source. Bytes at or above
 * the largest multiple of the alphabet's length are drawn again, so every character is equally
 * likely (a plain byte % 57 would favour the first 28 characters).
 */
export function generatePassword(length = 20, fill: (bytes: Uint8Array) => void = (b) => crypto.getRandomValues(b)): string {
  const n = PASSWORD_ALPHABET.length;
  const limit = 256 - (256 % n);
  let out = '';
  const bytes = new Uint8Array(length * 2);
  while (out.length < length) {
    fill(bytes);
    for (const b of bytes) {
      if (b >= limit) continue;
      out += PASSWORD_ALPHABET[b % n];
      if (out.length === length) break;
    }
  }
  return out;
}

/** Empty, or host:port with a host free of white space, "/" and ":" and a port of 1 to 5 digits. */
export const validEndpoint = (text: string) => text === '' || /^[^\s/:]+:\d{1,5}$/.test(text);

export function percentOf(value: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.max(0, (value / total) * 100));
}

export function hitRate(hits: number, misses: number): number | null {
  return hits + misses > 0 ? Math.round((hits / (hits + misses)) * 100) : null;
}

export interface CacheName {
  prefix: string;
  projects: string[];
}

/** Projects with a cache name, grouped by it in first-seen order. */
export function cacheNames(view: AcceleratorView): CacheName[] {
  const out: CacheName[] = [];
  for (const p of view.projects) {
    if (!p.namespacePrefix) continue;
    let group = out.find((g) => g.prefix === p.namespacePrefix);
    if (!group) out.push((group = { prefix: p.namespacePrefix, projects: [] }));
    group.projects.push(p.name);
  }
  return out;
}

/** Clearing goes through the running Accelerator except everything on a Windows service. */
export const clearNeedsRunning = (view: AcceleratorView, scope: AcceleratorClearScope) =>
  !(scope === 'everything' && !!view.service && isWindows(view));

/** The prefixes to send: null (all) for everything or when every name is ticked. */
export function clearPrefixes(scope: AcceleratorClearScope, names: CacheName[], ticked: Set<string>): string[] | null {
  if (scope === 'everything' || names.every((n) => ticked.has(n.prefix))) return null;
  return names.filter((n) => ticked.has(n.prefix)).map((n) => n.prefix);
}

/** Quotes a path for a shell: inside double quotes only ", $, ` and \\ need escaping. */
const shellQuoted = (text: string) => `"${text.replace(/["$`\\]/g, '\\$&')}"`;

/**
 * The command the user runs on a system where the launcher cannot run the installer, for the
 * installer downloaded to `installer` (the status's path, else this visit's download); null
 * before the download, when no command can run.
 */
export function manualInstallCommand(view: AcceleratorView, installer: string | null | undefined): string | null {
  if (!installer) return null;
  if (view.platform === 'macos') {
    const fileName = view.release?.fileName ?? '';
    return `sudo ${shellQuoted(`/Volumes/Unity Accelerator/${fileName.replace(/\.dmg$/, '.app')}/Contents/MacOS/installbuilder.sh`)} --mode text`;
  }
  return `sudo ${shellQuoted(installer)} --mode text`;
}

/** "{linked} of {count} projects connected", with " to {endpoint}" when one is set. */
export function linkedText(view: AcceleratorView, noun = 'projects connected'): string {
  const to = view.endpoint ? ` to ${view.endpoint}` : '';
  return `${view.linkedCount} of ${view.projects.length} ${noun}${to}`;
}
