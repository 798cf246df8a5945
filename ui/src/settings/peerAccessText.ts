import type { AccessGrant, AllowedProject, PeerAccessRequest, PeerIdentity } from '../bridge/types';
import { formatDateTime } from '../lib/dates';

// Texts a program gives about itself are shown as plain text, never as markup, and cut to a
// length that fits the screen.
export const DISPLAY_LIMIT = 160;

/** The first `limit` characters (code points, never half of one), with an ellipsis when cut. */
export function clip(text: string, limit = DISPLAY_LIMIT): string {
  const chars = Array.from(text);
  return chars.length <= limit ? text : `${chars.slice(0, limit).join('')}…`;
}

const KNOWN_CLIENTS: Record<string, string> = { 'pellix-sdk': 'Pellix SDK' };

function withoutExe(name: string): string {
  return name.replace(/\.exe$/i, '');
}

/** The program's name in the prompt: its image name without ".exe", else "process {pid}". */
export function promptProgramName(identity: PeerIdentity): string {
  return identity.imageName ? clip(withoutExe(identity.imageName)) : `process ${identity.pid}`;
}

/** The program's name in the connected apps tab: "Program" when it has no image name. */
export function tabProgramName(identity: PeerIdentity): string {
  return identity.imageName ? clip(withoutExe(identity.imageName)) : 'Program';
}

/** "Pellix SDK (Unity)" for a known client, else the program's name alone. */
export function whoText(clientName: string | null | undefined, program: string): string {
  const known = clientName ? KNOWN_CLIENTS[clientName] : undefined;
  return known ? `${known} (${program})` : program;
}

/** The last non-empty component of a path split at "/" and "\", else the path. */
export function folderName(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p.length > 0);
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

/** Equal once "\" is "/", trailing "/" are gone and letter case is ignored. */
export function samePath(a: string, b: string): boolean {
  const norm = (p: string) => p.replace(/\\/g, '/').replace(/\/+$/, '').toLowerCase();
  return norm(a) === norm(b);
}

export interface RequestProject {
  path: string;
  name: string;
  verified: boolean;
}

/** The project of a request: read from the command line, else as the program claims it. */
export function requestProject(request: PeerAccessRequest): RequestProject | null {
  const fromCommandLine = request.identity.projectPathFromCommandLine;
  const path = fromCommandLine || request.projectPathClaimed;
  if (!path) return null;
  return { path, name: request.projectNameClaimed || folderName(path), verified: Boolean(fromCommandLine) };
}

export const ALLOWED_FOR_SECS = 2592000;

/** expiresAt, else 30 days after addedAt. */
export function allowedExpiry(project: AllowedProject): number {
  return project.expiresAt ?? project.addedAt + ALLOWED_FOR_SECS;
}

/** A Unix time as a date and a time of day. */
export function formatWhen(seconds: number): string {
  return formatDateTime(new Date(seconds * 1000));
}

/** The standing grants that came in through this always-allowed project. */
export function grantsOfProject(project: AllowedProject, granted: readonly AccessGrant[]): AccessGrant[] {
  return granted.filter((g) => g.standing && g.projectPath && samePath(g.projectPath, project.projectPath));
}

export function grantKey(identity: PeerIdentity): string {
  return `${identity.pid}:${identity.startedAt}`;
}
