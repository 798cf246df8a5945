// One library game on the downloads page: its description, tag and button, first match wins.
import type { AppListEntry, LibraryGame, UpdateCheckResult } from '../../bridge/types';
import { formatBytes, type ByteUnits } from '../../lib/format';
import { isStoreUnreachable } from '../../lib/storeReach';

export type RowButton = 'install' | 'update' | 'rollback' | 'retry' | null;

export interface LibraryRowState {
  description: string;
  /** A tag text, 'spinner' while the game is checked, or null. */
  tag: string | null;
  button: RowButton;
  /** The whole text behind a short description, for its tooltip. */
  detail?: string;
}

export interface LibraryRowInput {
  game: LibraryGame;
  status: UpdateCheckResult | undefined;
  app: AppListEntry | undefined;
  checking: boolean;
  signedIn: boolean;
  units: ByteUnits;
  /** This row's game is the install's game. */
  install: { paused: boolean; indeterminate: boolean; percent: number } | null;
  /** The store did not answer the page's last ask: a check answered before says nothing now. */
  storeUnreachable?: boolean;
  /** The library could not be read: the page lists what is on this PC. */
  libraryUnavailable?: boolean;
}

const BUTTON_LABELS: Record<Exclude<RowButton, null>, string> = {
  install: 'Install',
  update: 'Update',
  rollback: 'Roll back',
  retry: 'Retry',
};
export const rowButtonLabel = (b: Exclude<RowButton, null>) => BUTTON_LABELS[b];

/** The version on disk as the row knows it. */
export function rowVersion(i: LibraryRowInput): string | null {
  const s = i.status;
  if (s?.kind === 'available' && s.installed_version) return s.installed_version;
  if (s?.kind === 'up_to_date' && s.version) return s.version;
  return i.app?.installed_version || i.game.installed_version || null;
}

function base(i: LibraryRowInput): LibraryRowState {
  const s = i.status;
  const size = (n: number | null | undefined) => formatBytes(n ?? 0, i.units);
  const onDisk = i.app && i.app.size_bytes !== null && i.app.size_bytes !== undefined ? `${size(i.app.size_bytes)} on disk` : null;
  const v = rowVersion(i);
  const installedV = v ? `Installed ${v}` : null;
  const join = (...parts: (string | null)[]) => parts.filter((p): p is string => !!p).join(' · ');

  if (i.game.custom || s?.kind === 'custom') {
    return { description: 'Added game · not downloaded or updated by the launcher', tag: 'Added', button: null };
  }
  if (i.game.installed_only && i.libraryUnavailable) {
    // Nothing says whether the store still lists it: the library could not be read.
    return i.storeUnreachable
      ? { description: join(installedV, onDisk, "can't reach the store to check it"), tag: 'Offline', button: null }
      : { description: join(installedV, onDisk, 'the library could not be read'), tag: 'Installed', button: null };
  }
  if (i.game.installed_only) {
    return { description: join(installedV, onDisk, 'not in your library on this server'), tag: 'Installed', button: null };
  }
  if (s?.kind === 'available' && !s.installed_version) {
    return { description: join(`${s.available_version} available`, `${size(s.download_size_bytes)} download`), tag: 'Not installed', button: 'install' };
  }
  if (s?.kind === 'available') {
    return {
      description: join(`${s.installed_version} → ${s.available_version}`, `${size(s.download_size_bytes)} download`, onDisk),
      tag: s.older ? 'Older version on channel' : 'Update available',
      button: s.older ? 'rollback' : 'update',
    };
  }
  if (s?.kind === 'up_to_date' && i.storeUnreachable) {
    // Up to date as of a check before the store went away; nothing could be checked since.
    return { description: join("Can't reach the store", `Installed ${s.version}`, onDisk), tag: 'Offline', button: 'retry' };
  }
  if (s?.kind === 'up_to_date') return { description: join(`Installed ${s.version}`, onDisk), tag: 'Up to date', button: null };
  if (s?.kind === 'not_signed_in' || !i.signedIn) {
    return { description: join(installedV, onDisk, 'sign in to check for updates'), tag: null, button: null };
  }
  if (s?.kind === 'error' && isStoreUnreachable(s.message)) {
    // Every row would repeat the same cause; the page says it once above them.
    return { description: join("Can't reach the store", installedV, onDisk), tag: 'Offline', button: 'retry', detail: s.message };
  }
  if (s?.kind === 'error') return { description: `Update check failed: ${s.message}`, tag: 'Check failed', button: 'retry' };
  return { description: installedV ? join(installedV, onDisk) : 'Checking…', tag: i.checking ? 'spinner' : null, button: null };
}

export function libraryRow(i: LibraryRowInput): LibraryRowState {
  const row = base(i);
  if (!i.install) return row;
  const tag = i.install.paused ? 'Paused' : i.install.indeterminate ? 'Downloading' : `Downloading ${i.install.percent}%`;
  return { ...row, tag, button: null };
}
